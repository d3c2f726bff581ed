// The settings window's frame: four tabs ("settings", "market", "agent",
// "phone") whose sections their own scripts fill, the folder pickers of the
// notes and the media library, 退出 and ✕. The tab to open on is read once
// after loading (get_settings_view); an open window is switched by the
// program through window.__showView.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, applyTheme } = window.__page;
  const VIEWS = ['settings', 'market', 'agent', 'phone'];
  const status = (text, error) => {
    $('settings-status').textContent = text ? String(text) : '';
    $('settings-status').classList.toggle('error', !!error);
  };

  // A section that re-reads its state when shown joins
  // window.__settingsViewShown: each hook gets the view and whether this is
  // the page's start-up (once, with the view it opens on).
  function showView(view, startup) {
    if (!VIEWS.includes(view)) return;
    for (const tab of document.querySelectorAll('.tab')) tab.setAttribute('aria-selected', String(tab.dataset.view === view));
    for (const s of document.querySelectorAll('[data-section]')) s.hidden = s.dataset.section !== view;
    document.body.dataset.view = view;
    for (const shown of window.__settingsViewShown || []) shown(view, startup === true);
  }
  window.__showView = (view) => showView(view);

  // Every preferences save of every section goes through this one queue.
  // A save reads the stored record afresh, changes its own keys and writes
  // the whole record back; two saves in flight would read the same record,
  // and the later write would undo the earlier change (a box left for a
  // switch: blur, then click). The answer is the record as written with the
  // changes still waiting in the queue laid over it, which is what the page
  // should show meanwhile.
  let saving = Promise.resolve();
  const waiting = [];
  const withWaiting = (p) => {
    if (!waiting.length || !p || typeof p !== 'object') return p;
    const shown = structuredClone(p);
    for (const change of waiting) change(shown);
    return shown;
  };
  function savePrefs(change) {
    waiting.push(change);
    const run = saving.then(async () => {
      try {
        const fresh = await call('get_prefs');
        const p = fresh && typeof fresh === 'object' ? fresh : {};
        // A change that finds nothing to do writes nothing.
        // The second argument tells the stored record from a painted copy.
        if (change(p, true) !== false) await call('save_prefs', { prefs: p });
        waiting.splice(waiting.indexOf(change), 1);
        return withWaiting(p);
      } finally {
        const at = waiting.indexOf(change);
        if (at >= 0) waiting.splice(at, 1);
      }
    });
    saving = run.catch(() => {});
    return run;
  }
  window.__settingsSavePrefs = savePrefs;

  function paintPrefs(p) {
    p = withWaiting(p);
    $('notebook-dir').textContent = p && typeof p.notebookDir === 'string' ? p.notebookDir : '';
    for (const paint of window.__settingsPrefsPainters || []) paint(p);
  }
  const reloadPrefs = () => call('get_prefs').then(paintPrefs, () => {});
  window.__settingsReloadPrefs = reloadPrefs;

  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showView(tab.dataset.view));

  $('pick-notebook').addEventListener('click', async () => {
    try {
      const dir = await call('pick_notebook_dir');
      if (typeof dir !== 'string') return;  // cancelled
      await call('set_notebook_dir', { dir });
      status('');
      reloadPrefs();
    } catch (e) {
      status(e, true);
    }
  });

  // The program's key of a media folder: trailing "/" go, letter case stays
  // (two folders whose names differ in case are two folders), and so does a
  // trailing backslash, which is part of a folder's name.
  const mediaRootKey = (path) => path.replace(/\/+$/, '');

  // What 添加目录 found shows in the folder list's own status line, until the
  // list is drawn again.
  const dirsStatus = (text) => {
    $('media-dirs-status').textContent = String(text);
    $('media-dirs-status').classList.add('error');
  };
  window.__settingsDirsStatus = dirsStatus;

  $('pick-media').addEventListener('click', async () => {
    try {
      const dir = await call('pick_media_dir');
      if (typeof dir !== 'string') return;
      const name = dir.split('/').filter((s) => s).pop() || dir;
      let duplicate = false;
      await savePrefs((prefs, stored) => {
        const roots = Array.isArray(prefs.mediaRoots) ? prefs.mediaRoots : [];
        const key = mediaRootKey(dir);
        const known = roots.some((r) => r && typeof r.path === 'string' && mediaRootKey(r.path) === key);
        if (stored) duplicate = known;
        if (known) return false;
        prefs.mediaRoots = roots.concat([{ name, path: dir }]);
        return true;
      });
      await reloadPrefs();
      if (duplicate) dirsStatus(t('这个目录已经在列表里了'));
    } catch (e) {
      dirsStatus(e && e.message || e);
    }
  });

  $('quit').addEventListener('click', () => call('quit').catch((e) => status(e, true)));
  $('close').addEventListener('click', () => call('close_window', { label: 'settings' }).catch(() => {}));
  if (window.__panelDrag) window.__panelDrag(document.querySelector('.title-strip'), '');
  window.__applyPrefs = () => {
    applyTheme();
    reloadPrefs();
  };

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    document.title = t('设置');
    const view = await call('get_settings_view').catch(() => '');
    showView(typeof view === 'string' && VIEWS.includes(view) ? view : document.body.dataset.view || 'settings', true);
    reloadPrefs();
  })();
})();
