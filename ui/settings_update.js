// The settings page's 更新 and 关于 groups: the 软件更新 row (the running
// version, 检查更新, the result line with its action, a red line for the
// last failure) and the about rows (name, version, site, the running
// program's location). Like the dock's strip, the update row paints the last
// status the program sent (window.__update, get_update once at load); the
// about rows are read with about_info whenever the page is shown. Versions,
// release notes, paths and errors are set as text.
(() => {
  'use strict';
  const { t, call, whenBridge } = window.__page;
  const el = (tag, props, ...kids) => {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    e.append(...kids);
    return e;
  };
  const button = (id, text) => el('button', { id, type: 'button', className: 'btn', textContent: t(text) });

  // 更新
  const sub = el('span', { id: 'upd-current', textContent: t('当前版本 —') });
  const checkBtn = button('upd-check', '检查更新');
  const result = el('div', { id: 'upd-result', className: 'status-line upd-result', textContent: t('尚未检查') });
  const action = el('button', { id: 'upd-action', type: 'button', className: 'btn primary', hidden: true });
  const failure = el('div', { id: 'upd-error', className: 'status error', hidden: true });
  const updateGroup = el('div', { className: 'group' },
    el('h3', { textContent: t('更新') }),
    el('div', { className: 'field' }, el('span', { textContent: t('软件更新') }), sub,
      el('div', { className: 'actions' }, checkBtn, action), result, failure));
  updateGroup.dataset.group = 'update';

  // 关于
  const aboutName = el('span', { id: 'about-name', textContent: 'TavixDock' });
  const aboutVersion = el('span', { id: 'about-version', className: 'note', textContent: t('版本 —') });
  const aboutSite = el('code', { id: 'about-site' });
  const homeBtn = button('about-home', '访问官网');
  const exePath = el('code', { id: 'about-exe', className: 'about-exe', textContent: '—' });
  const revealBtn = button('about-reveal', '打开所在目录');
  const aboutGroup = el('div', { className: 'group' },
    el('h3', { textContent: t('关于') }),
    el('div', { className: 'field' }, aboutName, aboutVersion,
      el('div', { className: 'actions' }, aboutSite, homeBtn)),
    el('div', { className: 'field' }, el('span', { textContent: t('程序位置') }),
      el('span', { className: 'note', textContent: t('正在运行的就是这一份') }),
      el('div', { className: 'actions' }, exePath, revealBtn)));
  aboutGroup.dataset.group = 'about';
  for (const e of [aboutVersion, aboutSite, exePath, sub, result, failure]) e.setAttribute('data-i18n-off', '');

  const anchor = document.getElementById('settings-status');
  anchor.parentNode.insertBefore(updateGroup, anchor);
  anchor.parentNode.insertBefore(aboutGroup, anchor);

  const kindOf = (dev) => t(dev ? '开发版' : '发行版');
  let status = null;
  let about = null;

  // The result line: [text, accent, action text, action command].
  function resultOf(s) {
    const pct = Number(s.progress) || 0;
    const v = s.info ? String(s.info.version || '') : '';
    if (s.downloading) return [pct > 0 ? t('正在下载 {pct}%', { pct }) : t('正在下载…'), true, '', ''];
    if (s.path && s.info) return [t('已下载 {v}，可以安装了', { v }), true, t('重启安装'), 'run_update'];
    if (s.info) {
      const notes = String(s.info.notes || '');
      return [t('发现新版本 {v}', { v }) + (notes ? '\n' + notes : ''), true, t('下载 {v}', { v }), 'download_update'];
    }
    if (s.checking) return [t('正在检查…'), false, '', ''];
    if (s.latest) return [t('已是最新版本（{v}）', { v: String(s.latest) }), false, '', ''];
    if (Number(s.checkedAt)) return [t('服务器上还没有发布版本'), false, '', ''];
    return [t('尚未检查'), false, '', ''];
  }

  function paint() {
    const s = status;
    if (!s) return;
    sub.textContent = t('当前版本 {v}（{kind}）', { v: s.current ? String(s.current) : '—', kind: kindOf(s.devBuild) });
    checkBtn.disabled = !!(s.checking || s.downloading);
    const [text, accent, actionText, command] = resultOf(s);
    result.textContent = text;
    result.classList.toggle('accent', accent);
    action.hidden = !command;
    action.textContent = actionText;
    action.dataset.cmd = command;
    const error = s.error ? String(s.error) : '';
    failure.hidden = !error;
    failure.textContent = error ? t('检查失败：') + error : '';
  }

  function paintAbout() {
    const a = about;
    if (!a) return;
    aboutName.textContent = a.name ? String(a.name) : 'TavixDock';
    aboutVersion.textContent = t('版本 {v}（{kind}）', { v: a.version ? String(a.version) : '—', kind: kindOf(a.devBuild) });
    aboutSite.textContent = String(a.site || '');
    exePath.textContent = a.exe ? String(a.exe) : '—';
    exePath.title = a.exe ? String(a.exe) : '';
  }

  const logged = (e) => console.error(e);
  checkBtn.addEventListener('click', () => call('check_update').catch(logged));
  action.addEventListener('click', () => {
    if (action.dataset.cmd) call(action.dataset.cmd).catch(logged);
  });
  homeBtn.addEventListener('click', () => call('open_home').catch(logged));
  revealBtn.addEventListener('click', () => {
    if (about && about.exe) call('reveal_path', { path: String(about.exe) }).catch(logged);
  });

  window.__update = (s) => {
    if (!s || typeof s !== 'object') return;
    status = s;
    paint();
  };
  const loadAbout = () => call('about_info').then((a) => {
    if (a && typeof a === 'object') {
      about = a;
      paintAbout();
    }
  }).catch(logged);
  const shown = window.__onShow;
  window.__onShow = (...args) => {
    if (typeof shown === 'function') shown(...args);
    loadAbout();
  };

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    const s = await call('get_update').catch(() => null);
    if (s && !status) window.__update(s);
    loadAbout();
  })();
})();
