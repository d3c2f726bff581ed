// The settings page's media-library rows: the dock button switch, the
// folder list (rename, remove; adding is settings.js's 添加目录), the web
// access switch and port, its address and state, and the web password.
// Every change is one save through the page's save queue; a save is what
// restarts or stops the web server.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge } = window.__page;
  const save = (change) => window.__settingsSavePrefs(change);
  const REFRESH_AFTER_MS = 400;
  const ARM_MS = 4000;

  const failureText = (e) => String(e && e.message || e);

  let lastUrl = '';
  let lastRoots = null;

  // The last piece of the path, split at every run of "\" and "/".
  const mediaBaseName = (path) => String(path).split(/[\\/]+/).filter((s) => s).pop() || String(path);

  function refreshMediaWeb() {
    return call('media_web_status').then((s) => {
      s = s && typeof s === 'object' ? s : {};
      lastUrl = typeof s.url === 'string' ? s.url : '';
      $('mw-url').textContent = lastUrl || t('未开启');
      let state;
      if (!s.enabled) state = t('未开启');
      else if (!s.hasPassword) state = t('已开启，但还没有设置密码，网页不会启动');
      else if (s.running) state = t('正在运行，端口 {p}', { p: Number(s.port) || 0 });
      else state = t('没有在运行');
      if (typeof s.error === 'string' && s.error) state += ' · ' + s.error;
      showState(state, false);
      $('mw-pwline').textContent = s.hasPassword
        ? t('已设置密码，{n} 个目录，{t} 个文件', { n: Number(s.rootCount) || 0, t: Number(s.total) || 0 })
        : t('还没有设置密码');
      if (document.activeElement !== $('mw-enabled')) $('mw-enabled').checked = s.enabled === true;
    }, (e) => showState(failureText(e), true));
  }
  const refreshLater = () => setTimeout(refreshMediaWeb, REFRESH_AFTER_MS);
  function showState(text, error) {
    $('mw-state').textContent = text;
    $('mw-state').classList.toggle('err', !!error);
  }

  // A save that failed: the rows show the stored record again, then the
  // failure's text, so no unsaved value passes for a saved one. Folder and
  // dock switch failures go to the folder list's status line, the web
  // access's to its state line. The paint's focus rule (a value being typed
  // is not overwritten) does not hold then: the focused value is the one
  // that failed.
  let repaintingAfterFailure = false;
  const repaint = () => {
    repaintingAfterFailure = true;
    return window.__settingsReloadPrefs().finally(() => { repaintingAfterFailure = false; });
  };
  const typing = (el) => !repaintingAfterFailure && document.activeElement === el;
  const dirsFailed = (e) => repaint().then(() => window.__settingsDirsStatus(failureText(e)));
  const webFailed = (e) => repaint().then(() => showState(failureText(e), true));

  function renderMediaDirs(roots) {
    const list = $('media-dirs');
    list.textContent = '';
    $('media-dirs-status').textContent = roots.length ? t('{n} 个目录', { n: roots.length }) : t('还没有添加目录');
    $('media-dirs-status').classList.remove('error');
    if (!roots.length) {
      const none = document.createElement('div');
      none.className = 'note';
      none.textContent = t('还没有添加目录');
      list.appendChild(none);
      return;
    }
    roots.forEach((r, i) => {
      const path = String(r && r.path || '');
      const row = document.createElement('div');
      row.className = 'media-dir';
      const name = document.createElement('input');
      name.type = 'text';
      name.value = String(r && r.name || '') || mediaBaseName(path);
      name.addEventListener('change', () => {
        const next = name.value.trim() || mediaBaseName(path);
        name.value = next;
        save((p) => {
          const rs = Array.isArray(p.mediaRoots) ? p.mediaRoots : [];
          if (!rs[i] || rs[i].path !== path) return false;  // the list changed meanwhile
          rs[i].name = next;
          return true;
        }).catch(dirsFailed);
      });
      name.addEventListener('keydown', (e) => { if (e.key === 'Enter') name.blur(); });
      const where = document.createElement('code');
      where.textContent = path;
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'btn';
      remove.textContent = t('移除');
      remove.addEventListener('click', async () => {
        try {
          const p = await save((x) => {
            const rs = Array.isArray(x.mediaRoots) ? x.mediaRoots : [];
            const at = rs.findIndex((q) => q && q.path === path);
            if (at < 0) return false;
            rs.splice(at, 1);
            return true;
          });
          paint(p);
          refreshMediaWeb();
        } catch (e) {
          dirsFailed(e);
        }
      });
      row.append(name, where, remove);
      list.appendChild(row);
    });
  }

  function paint(p) {
    if (!p || typeof p !== 'object') return;
    $('media-dock').checked = p.dockMediaLib !== false;
    if (!typing($('mw-enabled'))) $('mw-enabled').checked = p.mediaWebEnabled === true;
    if (!typing($('mw-port'))) $('mw-port').value = String(Number(p.mediaWebPort) || 0);
    const roots = Array.isArray(p.mediaRoots) ? p.mediaRoots : [];
    const key = JSON.stringify(roots.map((r) => r && r.path));
    if (lastRoots !== null && key !== lastRoots) refreshLater();  // a folder added or removed
    lastRoots = key;
    renderMediaDirs(roots);
  }
  (window.__settingsPrefsPainters ||= []).push(paint);

  $('media-dock').addEventListener('change', () => {
    const on = $('media-dock').checked;
    save((p) => { p.dockMediaLib = on; }).catch(dirsFailed);
  });
  $('mw-enabled').addEventListener('change', () => {
    const on = $('mw-enabled').checked;
    save((p) => { p.mediaWebEnabled = on; }).then(refreshLater, webFailed);
  });
  $('mw-port').addEventListener('change', () => {
    let n = parseInt($('mw-port').value, 10);
    if (!Number.isFinite(n) || n < 0) n = 0;
    if (n > 65535) n = 65535;
    $('mw-port').value = String(n);
    save((p) => { p.mediaWebPort = n; }).then(refreshLater, webFailed);
  });
  $('mw-copy').addEventListener('click', () => {
    if (!lastUrl) return;
    call('copy_text', { text: lastUrl }).catch(() => {});
  });
  $('mw-open').addEventListener('click', () => {
    call('open_media_web').catch((e) => showState(failureText(e), true));
  });
  $('mw-refresh').addEventListener('click', refreshMediaWeb);

  const pwStatus = (text, error) => {
    $('mw-pw-status').textContent = text;
    $('mw-pw-status').classList.toggle('err', !!error);
  };
  $('mw-pw-save').addEventListener('click', async () => {
    const password = $('mw-pw').value;
    if ([...password].length < 4) {
      pwStatus(t('密码至少 4 个字符'), true);
      return;
    }
    try {
      await call('set_media_password', { password });
      $('mw-pw').value = '';
      pwStatus(t('密码已保存'), false);
      refreshMediaWeb();
    } catch (e) {
      pwStatus(failureText(e), true);
    }
  });

  // Clearing takes two presses within ARM_MS.
  let armedAt = 0;
  let disarm = null;
  const clearBtn = $('mw-pw-clear');
  const setArmed = (on) => {
    clearBtn.classList.toggle('armed', on);
    clearBtn.textContent = on ? t('确定清除？') : t('清除密码');
    if (!on) armedAt = 0;
  };
  clearBtn.addEventListener('click', async () => {
    const now = Date.now();
    if (!armedAt || now - armedAt > ARM_MS) {
      armedAt = now;
      setArmed(true);
      clearTimeout(disarm);
      disarm = setTimeout(() => setArmed(false), ARM_MS);
      return;
    }
    clearTimeout(disarm);
    setArmed(false);
    try {
      await call('clear_media_password');
      pwStatus(t('密码已清除'), false);
    } catch (e) {
      pwStatus(failureText(e), true);
    }
    refreshMediaWeb();
  });

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    refreshMediaWeb();
  })();
})();
