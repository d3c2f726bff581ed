// The dock strip page: the magnifier on top, one tile per visible item (icon
// and name) with run-state dots, then the feature icons the preferences
// switch on and the media button. A click on a tile opens the item, a
// right-click opens its menu (or, elsewhere, the dock's own menu); the
// magnifier and the icons open their panels, each click a toggle. The list is re-read at start, on
// window.__dockRefresh and on the "items-changed" event; a refresh that
// hands the new list (window.__dockRefresh(list)) is drawn without reading
// it back. The page reports
// its content height after every render so the centre style can size the
// window.
//
// Outside text (item names, colours, error texts) goes in through
// textContent and checked style values only.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { call } = window.__page;

  const COLOR_RE = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
  const ICON_MIN = 16;
  const ICON_MAX = 96;
  const STATE_POLL_MS = 1500;
  const INDICATOR_GREY = '#8b949e';

  let items = [];
  let states = {}; // item id -> its run state record
  let lastHeight = -1;
  let loading = null;

  // Site icons. Pictures come only from native answers (data URLs) or an
  // http(s) address that site_icon answered; nothing else reaches an <img>.
  const PHONE_PX = 128;
  const iconCache = new Map();   // key -> {data, hash} (cached_icons and updates)
  const applied = new Map();     // key -> {from: 'cache' | 'net', hash}
  const siteAnswers = new Map(); // key -> Promise of an address or null, once per page life
  const phoneSent = new Map();   // key -> hash handed to the phones
  let phoneWalk = null;
  let phoneAgain = false;

  const safeColor = (c) => (typeof c === 'string' && COLOR_RE.test(c.trim()) ? c.trim() : '');
  const isDataPicture = (s) => typeof s === 'string' && /^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=]*$/i.test(s);
  const isWebAddress = (s) => typeof s === 'string' && /^https?:\/\//i.test(s);
  const isLocalIconRef = (s) => {
    const t = String(s || '').trim();
    return t.startsWith('icons\\') || t.startsWith('icons/') || (t.length > 5 && /^file:/i.test(t)) ||
      /^[A-Za-z]:[\\/]/.test(t) || t.startsWith('\\\\') || t.startsWith('/');
  };
  // The address a tile's icon is known by: the address its run detected
  // (the site the running program serves), else its own.
  const iconKey = (item) => {
    const st = states[String(item.id)];
    if (st && typeof st === 'object' && typeof st.url === 'string' && st.url) return st.url;
    if (item.url) return String(item.url);
    const icon = typeof item.icon === 'string' ? item.icon : '';
    if (isLocalIconRef(icon) || icon.startsWith('data:image/')) return icon;
    return '';
  };
  const firstLetter = (name) => {
    const chars = Array.from(String(name || '').trim());
    return chars.length ? chars[0].toUpperCase() : '?';
  };

  function applyPrefs(p) {
    const size = Number(p && p.iconSize);
    const icon = Number.isFinite(size) ? Math.min(ICON_MAX, Math.max(ICON_MIN, Math.round(size))) : 34;
    const root = document.documentElement.style;
    root.setProperty('--icon', icon + 'px');
    const t = Number(p && p.dockTransparency);
    const veil = Number.isFinite(t) ? Math.min(1, Math.max(0, 1 - t / 100)) : 1;
    root.setProperty('--dock-veil', String(veil));
    document.body.classList.toggle('no-labels', !!p && p.showLabels === false);
    document.body.classList.toggle('mono-unopened', !!p && p.monoUnopenedIcons === true);
    document.body.classList.toggle('center', !!p && p.dockStyle === 'center');
    const theme = window.__themeNow || (p && p.theme === 'light' ? 'light' : 'dark');
    document.body.classList.toggle('light', theme === 'light');
    // Each feature icon is on unless its preference is false.
    for (const b of document.querySelectorAll('.feature')) b.hidden = !!p && p[b.dataset.pref] === false;
  }

  // A tile's tooltip is kept in data-tip and shown through title, except
  // while the dock menu is open: the desktop draws a tooltip above every
  // window, so the strip's would cover the menu's rows. The tips come back
  // with the next press on the strip (which closes the menu) or when the
  // pointer comes back to the strip.
  let tipsOff = false;
  function setTip(el, tip) {
    el.dataset.tip = tip;
    el.title = tipsOff ? '' : tip;
  }
  function showTips(on) {
    if (tipsOff === !on) return;
    tipsOff = !on;
    for (const el of document.querySelectorAll('.tile')) el.title = on ? el.dataset.tip || '' : '';
  }

  function tile(item) {
    const el = document.createElement('div');
    el.className = 'tile';
    el.dataset.id = String(item.id);
    el.dataset.kind = String(item.kind || '');
    el.dataset.name = String(item.name || '');
    const icon = document.createElement('div');
    icon.className = 'icon';
    const key = iconKey(item);
    el.dataset.key = key;
    icon.textContent = firstLetter(item.name);
    if (key) attachPicture(icon, key, item.name);
    const bg = safeColor(item.color);
    if (bg) icon.style.background = bg;
    const dot = document.createElement('span');
    dot.className = 'dot';
    const label = document.createElement('div');
    label.className = 'label';
    label.textContent = String(item.name || '');
    setTip(el, String(item.name || ''));
    el.draggable = true;
    el.append(dot, icon, label);
    // The badge sits on the icon's top-right corner; it is a sibling, not a
    // child, because the icon clips its content to the rounded square.
    const badgeText = typeof item.badge === 'string' ? item.badge.trim() : '';
    if (badgeText) {
      const badge = document.createElement('span');
      badge.className = 'badge';
      badge.textContent = badgeText;
      const bc = safeColor(item.badgeColor);
      if (bc) badge.style.background = bc;
      el.appendChild(badge);
    }
    return el;
  }

  function showPicture(icon, src, onload, onerror) {
    const img = document.createElement('img');
    img.alt = '';
    img.addEventListener('load', () => { icon.textContent = ''; icon.appendChild(img); if (onload) onload(); }, { once: true });
    img.addEventListener('error', () => { img.remove(); if (onerror) onerror(); }, { once: true });
    img.src = src;
    return img;
  }

  function attachPicture(icon, key, name) {
    const cached = iconCache.get(key);
    if (cached && isDataPicture(cached.data)) {
      // In place before the first paint: no letter flash for a cached icon.
      icon.textContent = '';
      const img = document.createElement('img');
      img.alt = '';
      img.addEventListener('error', () => {
        img.remove();
        icon.textContent = firstLetter(name);
        applied.delete(key);
        attachFromNetwork(icon, key);
      }, { once: true });
      img.src = cached.data;
      icon.appendChild(img);
      applied.set(key, { from: 'cache', hash: cached.hash });
      return;
    }
    attachFromNetwork(icon, key);
  }

  function attachFromNetwork(icon, key) {
    if (!siteAnswers.has(key)) siteAnswers.set(key, call('site_icon', { url: key }).then((a) => a, () => null));
    siteAnswers.get(key).then((addr) => {
      if (!isWebAddress(addr) || !icon.isConnected) return;
      showPicture(icon, addr, () => applied.set(key, { from: 'net', hash: '' }));
    });
  }

  window.__applyIconUpdate = (u) => {
    if (!u || typeof u !== 'object' || !u.url || !isDataPicture(u.data)) return;
    const key = String(u.url);
    const hash = String(u.hash || '');
    const a = applied.get(key);
    if (!u.force && !u.inlined && a && a.from === 'net') {
      // The tile keeps the picture the network chain found, but the phones
      // still need the cached icon: they get only what the cache holds.
      const c = iconCache.get(key);
      if (c && c.hash === hash) return;
      iconCache.set(key, { data: u.data, hash });
      phonePush();
      return;
    }
    if (a && a.hash === u.hash) return;
    iconCache.set(key, { data: u.data, hash });
    for (const el of document.querySelectorAll('.tile')) {
      if (el.dataset.key !== key) continue;
      const icon = el.querySelector('.icon');
      const name = el.dataset.name;
      showPicture(icon, u.data, () => applied.set(key, { from: 'cache', hash }), () => {
        icon.textContent = firstLetter(name);
      });
    }
    phonePush();
  };

  // One walk at a time; a call during a walk runs once after it.
  function phonePush() {
    if (phoneWalk) { phoneAgain = true; return phoneWalk; }
    phoneWalk = phoneWalkOnce().finally(() => {
      phoneWalk = null;
      if (phoneAgain) { phoneAgain = false; phonePush(); }
    });
    return phoneWalk;
  }

  async function phoneWalkOnce() {
    const entries = [];
    for (const [key, c] of iconCache) {
      if (!c || !c.data || !c.hash || phoneSent.get(key) === c.hash) continue;
      const b64 = await phonePng(c.data);
      if (b64 === null) { phoneSent.set(key, c.hash); continue; }
      entries.push({ url: key, hash: c.hash, b64 });
    }
    if (!entries.length) return;
    try {
      await call('phone_icons', { entries });
      for (const e of entries) phoneSent.set(e.url, e.hash);
    } catch (_) { /* tried again on the next push */ }
  }

  // The picture scaled into a transparent 128 x 128 PNG, centred; null when
  // it does not decode.
  async function phonePng(data) {
    try {
      const img = new Image();
      img.src = data;
      await img.decode();
      const nw = img.naturalWidth || PHONE_PX, nh = img.naturalHeight || PHONE_PX;
      const s = Math.min(PHONE_PX / nw, PHONE_PX / nh);
      const w = Math.max(1, Math.round(nw * s)), h = Math.max(1, Math.round(nh * s));
      const canvas = document.createElement('canvas');
      canvas.width = PHONE_PX;
      canvas.height = PHONE_PX;
      canvas.getContext('2d').drawImage(img, Math.round((PHONE_PX - w) / 2), Math.round((PHONE_PX - h) / 2), w, h);
      return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
    } catch (_) {
      return null;
    }
  }

  // The dot's class for a tile that is not an indicator, by precedence.
  const dotClass = (s) => {
    if (!s || typeof s !== 'object') return '';
    if (s.error) return 'failed';
    if (s.starting) return 'starting';
    if (s.open) return 'open';
    if (s.running) return 'run';
    return '';
  };
  const text = (v) => (typeof v === 'string' ? v : '');

  // The tiles a drawing or painting handles before it first yields, and the
  // time each later slice may take (render, paintStates).
  const FIRST_SLICE = 200;
  const SLICE_MS = 4;
  function paintTile(el, mono) {
    const s = states[el.dataset.id];
    const dot = el.querySelector('.dot');
    const name = el.dataset.name;
    let lit;
    if (el.dataset.kind === 'indicator') {
      const st = s && typeof s === 'object' ? s : {};
      dot.className = 'dot ind' + (st.blink === true ? ' blink' : '');
      dot.style.background = safeColor(st.color) || INDICATOR_GREY;
      setTip(el, text(st.text) ? name + '\n' + text(st.text) : name);
      lit = !!(st.running || st.text);
    } else {
      const st = dotClass(s);
      dot.className = 'dot' + (st ? ' ' + st : '');
      dot.style.background = '';
      const why = s && typeof s === 'object' ? text(s.error) || text(s.url) : '';
      setTip(el, why ? name + '\n' + why : name);
      lit = !!st;
    }
    el.classList.toggle('mono', mono && !lit);
  }
  // Painted in slices like the drawing (render): a state push to a dock of
  // thousands of tiles must not hold the page either.
  let painting = 0;
  function paintStates() {
    const gen = ++painting;
    const mono = document.body.classList.contains('mono-unopened');
    const tiles = Array.from(document.querySelectorAll('.tile'));
    let at = 0;
    const slice = () => {
      if (gen !== painting) return;
      const until = performance.now() + SLICE_MS;
      while (at < tiles.length) {
        paintTile(tiles[at++], mono);
        if (at >= FIRST_SLICE && at % 32 === 0 && at < tiles.length && performance.now() > until) {
          setTimeout(slice, 0);
          return;
        }
      }
    };
    slice();
  }

  // The page's own look at the states: it notices a window closed by its
  // own button or a program that ended while no push came.
  function pollStates() {
    call('list_item_states').then(setStates).catch(() => {});
  }

  // New run states. A tile whose icon key moved with them (a run found its
  // address, or lost it) starts again from its letter under the new key;
  // keys without a cached picture are asked for first, in one batch, so a
  // cached one is in place when the tile is built.
  let rekeying = Promise.resolve();
  function setStates(map) {
    states = map && typeof map === 'object' && !Array.isArray(map) ? map : {};
    paintStates();
    const moved = [];
    for (const it of items) {
      if (!it) continue;
      const b = built.get(String(it.id));
      if (b && iconKey(it) !== b.el.dataset.key) moved.push(iconKey(it));
    }
    if (!moved.length) return rekeying;
    const ask = [...new Set(moved.filter((k) => k && !iconCache.has(k)))];
    rekeying = rekeying.then(async () => {
      if (ask.length) {
        const cached = await call('cached_icons', { urls: ask }).catch(() => ({}));
        for (const [k, v] of Object.entries(cached || {}))
          if (v && isDataPicture(v.data) && !iconCache.has(k)) iconCache.set(k, { data: v.data, hash: String(v.hash || '') });
      }
      render();
    });
    return rekeying;
  }

  function reportHeight() {
    // The card's natural height: its content and padding, not the window's
    // height it stretches to in the other styles. The content runs from the
    // top of its first shown part to the bottom of its last.
    const card = $('card');
    const cs = getComputedStyle(card);
    const shown = Array.from(card.children).filter((el) => el.getClientRects().length > 0);
    const content = shown.length
      ? shown[shown.length - 1].getBoundingClientRect().bottom - shown[0].getBoundingClientRect().top
      : 0;
    const h = Math.ceil(content + (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0));
    if (Math.abs(h - lastHeight) >= 1) {
      lastHeight = h;
      call('set_dock_height', { height: h }).catch(() => {});
    }
  }

  // A tile is built again only when what it shows changed: a list of a
  // thousand items where one changed redraws one tile, and a tile keeps its
  // picture (and the network chain's answer) across reloads.
  let built = new Map();
  const tileSig = (it) => {
    const key = iconKey(it);
    const c = key ? iconCache.get(key) : null;
    return JSON.stringify([it.kind, it.name, it.badge, it.badgeColor, it.color, key, c ? c.hash : null]);
  };
  // Puts the list's children in the order of els with the fewest moves. A
  // tile taken out and put back is styled and laid out anew, so moving every
  // tile after a replaced one (or after one dragged to the end) would cost
  // the whole strip: the tiles that already stand in the new order (the
  // longest such run) stay, and only the others are moved or put in, each once.
  function placeTiles(list, els) {
    const want = new Map(els.map((el, i) => [el, i]));
    for (const el of Array.from(list.children)) if (!want.has(el)) el.remove();
    const kids = Array.from(list.children);
    // Longest increasing run of new places, in the order the tiles stand now.
    const tails = [];            // tails[k]: index into kids ending a run of k + 1
    const prev = new Array(kids.length);
    for (let j = 0; j < kids.length; j++) {
      const at = want.get(kids[j]);
      let lo = 0, hi = tails.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (want.get(kids[tails[mid]]) < at) lo = mid + 1; else hi = mid;
      }
      prev[j] = lo > 0 ? tails[lo - 1] : -1;
      tails[lo] = j;
    }
    const stay = new Set();
    for (let j = tails.length ? tails[tails.length - 1] : -1; j >= 0; j = prev[j]) stay.add(kids[j]);
    // From the end: each tile that moves goes just before its successor.
    let after = null;
    for (let i = els.length - 1; i >= 0; i--) {
      if (!stay.has(els[i])) list.insertBefore(els[i], after);
      after = els[i];
    }
  }

  // A long list is drawn in slices of a quarter of a frame's work, yielding
  // to the page between them: a state of thousands of items from the sync
  // server would otherwise hold the page for a second at a stretch. Lists of
  // up to FIRST_SLICE tiles are always drawn at once. Each slice puts the
  // tiles built so far in place (the ones still standing from the last
  // drawing stay after them); a newer render ends an older one's slices.
  let drawing = 0;
  function render() {
    const gen = ++drawing;
    const list = $('tiles');
    const shown = items.filter((it) => it && !it.hidden);
    const next = new Map();
    const els = [];
    let at = 0;
    const slice = () => {
      if (gen !== drawing) return;
      const until = performance.now() + SLICE_MS;
      while (at < shown.length) {
        const it = shown[at++];
        const id = String(it.id);
        const sig = tileSig(it);
        const old = built.get(id);
        const el = old && old.sig === sig && !next.has(id) ? old.el : tile(it);
        if (!next.has(id)) next.set(id, { sig, el });
        els.push(el);
        if (at >= FIRST_SLICE && at % 32 === 0 && performance.now() > until) break;
      }
      if (at < shown.length) {
        const mine = new Set(els);
        placeTiles(list, els.concat(Array.from(list.children).filter((el) => !mine.has(el))));
        setTimeout(slice, 0);
        return;
      }
      built = next;
      placeTiles(list, els);
      paintStates();
      requestAnimationFrame(reportHeight);
    };
    slice();
  }

  function showError(text) {
    const e = $('error');
    e.textContent = text ? String(text) : '';
    e.style.display = text ? 'block' : 'none';
  }

  // One load at a time. A refresh that arrives while a load is in flight
  // may announce a list newer than the one that load will bring back, so it
  // asks for one more load after it (several such refreshes make one).
  let again = false;
  // The list the newest refresh handed over, drawn by the next load instead
  // of reading it back; a later refresh without one means read it again.
  let handed = null;
  let syncStarted = false;
  // The theme of the moment: every broadcast sets window.__themeNow; until
  // one has, the program's start-up answer tells the desktop's theme.
  const startTheme = () => (window.__themeNow ? null : call('i18n_boot').then((b) => {
    if (!window.__themeNow && b && (b.theme === 'light' || b.theme === 'dark')) window.__themeNow = b.theme;
  }).catch(() => {}));
  async function loadOnce() {
    try {
      const given = handed;
      handed = null;
      // A handed list comes with a change of items only: the preferences
      // reach the page by their own broadcast.
      const [list, prefs] = given ? [given, null]
        : await Promise.all([call('list_items'), call('get_prefs').catch(() => null), startTheme()]);
      if (prefs) applyPrefs(prefs);
      // The sync client starts once, after the dock has its preferences.
      if (!syncStarted && window.__syncApplyPrefs) { syncStarted = true; window.__syncApplyPrefs(); }
      items = Array.isArray(list) ? list : [];
      showError('');
      // The pictures already cached go in before the first paint (no letter
      // flash); the phones and the network refresh follow, not awaited.
      // Only keys without a picture yet are asked for: a reload of a long
      // list does not carry every picture across again (a held picture
      // changes only through an announced update).
      const keys = [...new Set(items.filter((it) => it).map(iconKey).filter((k) => k && !iconCache.has(k)))];
      const cached = keys.length ? await call('cached_icons', { urls: keys }).catch(() => ({})) : {};
      for (const [k, v] of Object.entries(cached || {}))
        if (v && isDataPicture(v.data)) iconCache.set(k, { data: v.data, hash: String(v.hash || '') });
      render();
      phonePush();
      // Every key on every load, held pictures included: the refresh is
      // what notices a changed icon setting (it fetches that site whatever
      // its age and announces it with force).
      const all = [...new Set(items.filter((it) => it).map(iconKey).filter((k) => k))];
      if (all.length) call('refresh_icons', { urls: all }).catch(() => {});
      return;
    } catch (e) {
      showError(e);
    }
    render();
  }
  function load(list) {
    handed = Array.isArray(list) ? list : null;
    if (loading) {
      again = true;
      return loading;
    }
    loading = (async () => {
      do {
        again = false;
        await loadOnce();
      } while (again);
    })().finally(() => { loading = null; });
    return loading;
  }

  document.addEventListener('click', (ev) => {
    // The panel buttons. Only the media card is placed at the button, so
    // only it gets the click's height (CSS pixels; the program scales it).
    const b = ev.target.closest('.tool');
    if (b) {
      let args = b.id === 'media' ? { y: ev.clientY } : {};
      // The editor, downloads and settings windows open at the button's height.
      if (b.classList.contains('anchored')) args = { y: ev.clientY, dpr: window.devicePixelRatio || 1 };
      call(b.dataset.cmd, args).catch((e) => showError(e));
      return;
    }
    const t = ev.target.closest('.tile');
    if (!t) return;
    // The click a drop leaves behind is no click on the tile.
    if (Date.now() - lastDragEnd < DRAG_CLICK_GAP_MS) return;
    if (ev.ctrlKey && ev.altKey) {
      call('set_item_hidden', { id: t.dataset.id, hidden: true }).catch((e) => console.error(e));
      return;
    }
    call('open_item', { id: t.dataset.id })
      .then(() => pollStates())
      .catch((e) => console.error(e));
  });

  // Dragging a tile onto another puts it in that tile's place; hidden items
  // keep theirs, since the stored order holds every item.
  const DRAG_CLICK_GAP_MS = 500;
  let lastDragEnd = 0;
  let dragged = null;
  document.addEventListener('dragstart', (ev) => {
    const t = ev.target.closest && ev.target.closest('.tile');
    dragged = t ? t.dataset.id : null;
    if (t && ev.dataTransfer) {
      ev.dataTransfer.effectAllowed = 'move';
      ev.dataTransfer.setData('text/plain', dragged);
    }
  });
  document.addEventListener('dragover', (ev) => {
    if (dragged !== null && ev.target.closest && ev.target.closest('.tile')) ev.preventDefault();
  });
  document.addEventListener('drop', (ev) => {
    const t = ev.target.closest && ev.target.closest('.tile');
    const from = dragged;
    dragged = null;
    // The tiles are drawn anew below, so the dragged one's dragend may
    // never reach the document.
    lastDragEnd = Date.now();
    if (!t || from === null || t.dataset.id === from) return;
    ev.preventDefault();
    const ids = items.filter((it) => it).map((it) => String(it.id));
    const moving = ids.indexOf(from);
    if (moving < 0) return;
    ids.splice(moving, 1);
    const at = ids.indexOf(t.dataset.id);
    if (at < 0) return;
    // Dropped on a tile further down: after it; further up: before it.
    ids.splice(at + (moving <= at ? 1 : 0), 0, from);
    const byId = new Map(items.filter((it) => it).map((it) => [String(it.id), it]));
    items = ids.map((id) => byId.get(id));
    render();
    call('reorder_items', { ids }).catch(() => load());
  });
  document.addEventListener('dragend', () => {
    dragged = null;
    lastDragEnd = Date.now();
  });
  document.addEventListener('contextmenu', (ev) => {
    ev.preventDefault();
    const t = ev.target.closest('.tile');
    // An empty spot: no arguments, the dock-position chooser.
    const args = t ? { id: t.dataset.id, y: ev.clientY, dpr: window.devicePixelRatio || 1, fromDock: true } : {};
    showTips(false);
    call('open_dock_menu', args).catch(() => showTips(true));
  });
  // Any press on the strip closes an open dock menu first (a right-click
  // then opens the next one; the program keeps the newer showing).
  document.addEventListener('mousedown', () => {
    showTips(true);
    call('close_window', { label: 'dockmenu' }).catch(() => {});
  }, true);
  document.documentElement.addEventListener('mouseenter', () => showTips(true));

  window.__dockRefresh = (list) => { load(list); };
  window.__states = (map) => { setStates(map); };
  window.__applyPrefs = () => call('get_prefs').then((p) => {
    applyPrefs(p);
    render();
    if (window.__syncApplyPrefs) window.__syncApplyPrefs();
  }).catch(() => {});
  if (window.listen) window.listen('items-changed', () => load());
  // Before the first load, so an early update is not lost; the same update
  // also arrives as a page call, and applying it twice is harmless.
  if (window.listen) window.listen('icon-updated', (e) => window.__applyIconUpdate(e && e.payload !== undefined ? e.payload : e));
  window.addEventListener('resize', () => requestAnimationFrame(reportHeight));
  window.__dockReportHeight = () => requestAnimationFrame(reportHeight);

  // The download indicator: the downloads button shows only while a
  // download runs. Pushed by the program, and asked for on load and with
  // the run states; an answer that is not a boolean keeps the last state.
  const setDownloadBadge = (on) => {
    if (typeof on !== 'boolean') return;
    const card = $('card');
    if (card.classList.contains('has-dl') === on) return;
    card.classList.toggle('has-dl', on);
    requestAnimationFrame(reportHeight);
  };
  window.__dlBadge = (on) => setDownloadBadge(on);
  const pollDownloads = () => call('has_active_downloads').then(setDownloadBadge).catch(() => {});

  // The connected phones' count at the bottom of the strip: the length of
  // the list pushed on every connect and leave, and of the one asked for on
  // load and with the run states; an answer that is not a list keeps the
  // last count. No phone, no count.
  const setPhones = (list) => {
    if (!Array.isArray(list)) return;
    const box = $('phones');
    const n = list.length;
    if (box.hidden === (n === 0) && $('phones-n').textContent === String(n)) return;
    $('phones-n').textContent = String(n);
    box.hidden = n === 0;
    requestAnimationFrame(reportHeight);
  };
  window.__phones = (list) => setPhones(list);
  const pollPhones = () => call('phone_clients').then(setPhones).catch(() => {});

  load();
  pollStates();
  setInterval(pollStates, STATE_POLL_MS);
  pollDownloads();
  setInterval(pollDownloads, STATE_POLL_MS);
  pollPhones();
  setInterval(pollPhones, STATE_POLL_MS);
})();
