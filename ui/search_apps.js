// The search panel's installed applications: listed again on every show
// (newly installed programs appear), painted with letter tiles at once and
// their icons filled in as app_icons answers and as late icons arrive
// through window.__applyAppIconUpdate. A click starts the application.
(() => {
  'use strict';
  const content = document.getElementById('content');
  if (!content) return;
  const { t, call, whenBridge } = window.__page;

  const style = document.createElement('style');
  style.textContent = `
    #apps { display: grid; grid-template-columns: repeat(auto-fill, minmax(84px, 1fr)); gap: 6px; overflow-y: auto; }
    #apps .section { grid-column: 1 / -1; margin: 8px 0 2px; font-size: 12px; opacity: 0.7; }
    #apps .app { display: flex; flex-direction: column; align-items: center; gap: 4px; padding: 6px 2px;
                 border: 0; border-radius: 8px; background: transparent; color: inherit; cursor: pointer; }
    #apps .app:hover { background: var(--hover); }
    #apps .app:disabled { opacity: 0.5; cursor: progress; }
    #apps .app img, #apps .app .letter { width: 32px; height: 32px; }
    #apps .app .letter { display: grid; place-items: center; border-radius: 8px; background: var(--line);
                         font-weight: 600; }
    #apps .app .name { font-size: 12px; max-width: 80px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    #apps [hidden] { display: none !important; }
    .apps-status { color: #e5534b; min-height: 1em; }`;
  document.head.append(style);
  const box = document.createElement('div');
  box.id = 'apps';
  const status = document.createElement('div');
  status.className = 'apps-status';
  content.append(status, box);

  // The search box (search.js) matches the same list.
  const shared = (window.__searchApps ||= { list: [], onList: [] });

  const icons = new Map();  // path -> data URL received so far
  const tiles = new Map();  // path -> tile
  let listSeq = 0;

  const paintIcon = (tile, data) => {
    const img = tile.querySelector('img');
    const letter = tile.querySelector('.letter');
    img.onload = () => { img.hidden = false; letter.hidden = true; };
    img.onerror = () => { img.hidden = true; letter.hidden = false; };
    img.src = data;
  };

  const launch = async (tile, app) => {
    tile.disabled = true;
    status.textContent = '';
    try {
      await call('launch_app', { path: app.path });
      const hide = document.body.dataset.hide;
      if (hide) call(hide, {}).catch(() => {});
    } catch (e) {
      status.textContent = t('启动失败：') + String(e);
      tile.disabled = false;
    }
  };

  const tileFor = (app) => {
    const tile = document.createElement('button');
    tile.type = 'button';
    tile.className = 'app';
    tile.title = app.path;
    tile.dataset.path = app.path;
    const img = document.createElement('img');
    img.alt = '';
    img.hidden = true;
    const letter = document.createElement('span');
    letter.className = 'letter';
    letter.textContent = Array.from(app.name)[0] || '?';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = app.name;
    tile.append(img, letter, name);
    tile.addEventListener('click', () => launch(tile, app));
    tile.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      call('open_app_menu', { path: app.path }).catch(() => {});
    });
    return tile;
  };

  const paint = (apps) => {
    box.textContent = '';
    tiles.clear();
    let section = null;
    for (const app of apps) {
      if (app.section !== section) {
        section = app.section;
        const h = document.createElement('h3');
        h.className = 'section';
        h.textContent = section;
        box.append(h);
      }
      const tile = tileFor(app);
      tiles.set(app.path, tile);
      if (icons.has(app.path)) paintIcon(tile, icons.get(app.path));
      box.append(tile);
    }
  };

  const reload = async () => {
    const seq = ++listSeq;
    let apps = [];
    try { apps = await call('list_apps', {}); } catch (_) { apps = []; }
    if (seq !== listSeq) return;
    paint(apps || []);
    shared.list = apps || [];
    for (const f of shared.onList) f(shared.list);
    call('app_icons', { paths: (apps || []).map((a) => a.path) }).then((found) => {
      for (const [path, data] of Object.entries(found || {})) window.__applyAppIconUpdate({ path, data });
    }, () => {});
  };

  window.__applyAppIconUpdate = (u) => {
    if (!u || !u.path || !u.data) return;
    icons.set(u.path, u.data);
    const tile = tiles.get(u.path);
    if (tile) paintIcon(tile, u.data);
  };

  if (window.__panel) window.__panel.onShow.push(reload);
  whenBridge().then(reload);
})();
