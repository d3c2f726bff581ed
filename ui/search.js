// The search panel's keyword box and what it finds: the dock's icons and the
// installed applications (the grid's list, search_apps.js) whose names, or
// their pinyin, hold the keyword, as rows in one keyboard order; and when
// nothing matches, the no-match view with a web tile per usable engine.
// A tile sends only the keyword and its engine's id, never an address.
//
// The box keeps the focus: arrows move the selection through the rows (or
// the tiles), Enter runs the selected one (the first tile in the no-match
// view), Alt+→ opens the selected or focused tile's menu under it. Esc is
// the panel frame's (panel.js). Every name from outside is set as text.
(() => {
  'use strict';
  const content = document.getElementById('content');
  const box = document.getElementById('q');
  if (!content || !box) return;
  const { t, call, whenBridge, errText } = window.__page;

  const style = document.createElement('style');
  style.textContent = `
    #content { display: flex; flex-direction: column; gap: 8px; }
    #q { box-sizing: border-box; width: 100%; padding: 8px 10px; border: 1px solid var(--line); border-radius: 8px;
         background: transparent; color: inherit; font: inherit; outline: none; }
    #q:focus { border-color: var(--on); }
    #results { flex: 1; overflow-y: auto; display: flex; flex-direction: column; gap: 2px; }
    #results[hidden], #apps[hidden] { display: none !important; }
    #results .search-status { color: #e5534b; }
    #results .search-status:empty { display: none; }
    #results .hit { display: flex; align-items: center; gap: 8px; padding: 6px 8px; border: 0; border-radius: 6px;
                    background: transparent; color: inherit; font: inherit; text-align: left; cursor: pointer; }
    #results .hit .kind { margin-left: auto; font-size: 12px; opacity: 0.6; }
    #results .hit:hover, #results .sel { background: var(--hover); }
    #results .sel { outline: 1px solid var(--on); }
    #results .none { padding: 6px 8px; opacity: 0.7; }
    #results .web-head { margin: 8px 0 2px; font-size: 12px; opacity: 0.7; }
    #results .web-tiles { display: flex; flex-wrap: wrap; gap: 6px; }
    #results .web-tile { padding: 6px 12px; border: 1px solid var(--line); border-radius: 8px; background: transparent;
                         color: inherit; font: inherit; cursor: pointer; }`;
  document.head.append(style);

  const results = document.createElement('div');
  results.id = 'results';
  results.hidden = true;
  box.after(results);

  let items = [];    // the dock's icons (hidden ones are not on the dock)
  let engines = [];  // [{id, name}] as web_search_engines answered
  const keys = new Map();  // name -> {py, initials}
  let order = [];    // the rows or tiles, in keyboard order
  let sel = 0;
  let statusText = '';

  const shared = (window.__searchApps ||= { list: [], onList: [] });
  const apps = () => (Array.isArray(shared.list) ? shared.list : []);

  // A keyword that is a site address, an npx command or a file path is
  // something to open rather than to search the web for.
  const isAddress = (q) =>
    /^[a-z][a-z0-9+.-]*:\/\/\S/i.test(q) ||
    /^(localhost|\d{1,3}(\.\d{1,3}){3}|[^\s/]+\.[a-z]{2,})(:\d+)?([/?#]\S*)?$/i.test(q);
  const isNpx = (q) => /^npx\s+\S/i.test(q);
  const isPath = (q) => /^(\/|~\/|\.{1,2}\/|[a-z]:[\\/]|\\\\)/i.test(q);
  const webTilesFor = (q) => !isAddress(q) && !isNpx(q) && !isPath(q);

  const matches = (name, q) => {
    if (typeof name !== 'string') return false;
    if (name.toLowerCase().includes(q)) return true;
    const k = keys.get(name);
    if (!k || !/^[a-z0-9]+$/.test(q)) return false;
    return [...(k.py || []), ...(k.initials || [])].some((s) => typeof s === 'string' && s.includes(q));
  };

  const hide = () => {
    const cmd = document.body.dataset.hide;
    if (cmd) call(cmd, {}).catch(() => {});
  };
  const showStatus = (text) => {
    statusText = text;
    const s = results.querySelector('.search-status');
    if (s) s.textContent = text;
  };

  const runRow = async (row) => {
    showStatus('');
    try {
      if (row.kind === 'item') await call('open_item', { id: row.id });
      else await call('launch_app', { path: row.path });
      hide();
    } catch (e) {
      showStatus(row.kind === 'item' ? t('打开失败：{e}', { e: errText(e) }) : t('启动失败：') + errText(e));
    }
  };

  const runTile = async (engine) => {
    showStatus('');
    try {
      await call('open_web_search', { query: box.value, engine: engine.id });
      hide();
    } catch (e) {
      showStatus(t('搜索失败：') + errText(e));
    }
  };

  const tileMenu = (engine, tile) => {
    const args = { query: box.value, engine: engine.id };
    if (tile) {
      const r = tile.getBoundingClientRect();
      Object.assign(args, { x: r.left, y: r.bottom, dpr: window.devicePixelRatio || 1 });
    }
    call('open_web_search_menu', args).catch((e) => console.error('open_web_search_menu:', e));
  };

  const paintSel = () => {
    order.forEach((el, i) => {
      el.classList.toggle('sel', i === sel);
      el.setAttribute('aria-selected', String(i === sel));
    });
  };

  const hitFor = (row) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'hit';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = row.name;
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = row.kind === 'item' ? t('图标') : t('应用');
    b.append(name, kind);
    b.addEventListener('click', () => runRow(row));
    return b;
  };

  const tileFor = (engine, q) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'web-tile';
    b.textContent = engine.name;
    b.title = t('在 {engine} 中搜索「{q}」', { engine: engine.name, q });
    b.addEventListener('click', () => runTile(engine));
    b.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      tileMenu(engine, null);
    });
    b.__engine = engine;
    return b;
  };

  const render = () => {
    const q = box.value.trim();
    const grid = document.getElementById('apps');
    results.textContent = '';
    order = [];
    sel = 0;
    if (!q) {
      results.hidden = true;
      if (grid) grid.hidden = false;
      statusText = '';
      return;
    }
    results.hidden = false;
    if (grid) grid.hidden = true;
    const status = document.createElement('div');
    status.className = 'search-status';
    status.textContent = statusText;
    results.append(status);

    const lq = q.toLowerCase();
    const rows = [
      ...items.filter((it) => matches(it.name, lq)).map((it) => ({ kind: 'item', id: it.id, name: it.name })),
      ...apps().filter((a) => a && matches(a.name, lq)).map((a) => ({ kind: 'app', path: a.path, name: a.name })),
    ];
    for (const row of rows) {
      const el = hitFor(row);
      order.push(el);
      results.append(el);
    }
    if (!rows.length) {
      const none = document.createElement('div');
      none.className = 'none';
      none.textContent = t('没有匹配的图标或应用');
      results.append(none);
      if (engines.length && webTilesFor(q)) {
        const head = document.createElement('div');
        head.className = 'web-head';
        head.textContent = t('网页搜索');
        const tiles = document.createElement('div');
        tiles.className = 'web-tiles';
        for (const engine of engines) {
          const el = tileFor(engine, q);
          order.push(el);
          tiles.append(el);
        }
        results.append(head, tiles);
      }
    }
    paintSel();
  };

  box.addEventListener('input', () => {
    statusText = '';
    render();
  });

  document.addEventListener('keydown', (e) => {
    const active = document.activeElement;
    const inList = order.includes(active);
    if (e.key === 'ArrowRight' && e.altKey) {
      const tile = inList ? active : active === box ? order[sel] : null;
      if (tile && tile.__engine) {
        e.preventDefault();
        tileMenu(tile.__engine, tile);
      }
      return;
    }
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && order.length && (active === box || inList)) {
      e.preventDefault();
      if (inList) sel = order.indexOf(active);
      sel = Math.max(0, Math.min(order.length - 1, sel + (e.key === 'ArrowDown' ? 1 : -1)));
      paintSel();
      if (inList) order[sel].focus();
      return;
    }
    if (e.key === 'Enter' && active === box && !e.isComposing) {
      e.preventDefault();
      if (order[sel]) order[sel].click();
    }
  });

  // The frame focuses the content on show; the box takes it.
  content.addEventListener('focus', () => box.focus());

  const reload = async () => {
    const [list, found] = await Promise.all([
      call('list_items', {}).catch(() => []),
      call('web_search_engines', {}).catch(() => []),
    ]);
    items = Array.isArray(list) ? list.filter((it) => it && !it.hidden && typeof it.name === 'string') : [];
    engines = Array.isArray(found)
      ? found.filter((e) => e && typeof e.id === 'string' && typeof e.name === 'string')
      : [];
    await readKeys();
    render();
  };

  // The pinyin of every name not asked for yet.
  const readKeys = async () => {
    const names = [...new Set([...items.map((i) => i.name), ...apps().map((a) => a && a.name)])]
      .filter((n) => typeof n === 'string' && !keys.has(n) && /[^\x00-\x7f]/.test(n));
    if (!names.length) return;
    try {
      const got = await call('search_keys', { names });
      if (Array.isArray(got)) names.forEach((n, i) => keys.set(n, got[i] || {}));
    } catch (_) { /* names still match as written */ }
  };

  // A selection captured as the panel opened is the keyword to start from.
  const takeContext = async () => {
    const text = await call('search_context', {}).catch(() => null);
    if (typeof text !== 'string' || !text.trim()) return;
    box.value = text;
    box.select();
    render();
  };

  shared.onList.push(() => readKeys().then(render));
  if (window.__panel) {
    window.__panel.onHide.push(() => {
      box.value = '';
      statusText = '';
      render();
    });
    window.__panel.onShow.push(() => {
      box.focus();
      reload();
      takeContext();
    });
  }
  whenBridge().then(reload);
  // The page stays hidden until its texts are in its language, and a hidden
  // box takes no focus.
  whenBridge().then(() => window.__i18nReady).then(() => box.focus(), () => box.focus());
})();
