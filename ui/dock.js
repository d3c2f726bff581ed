// The dock strip page: one tile per visible item (icon and name), run-state
// dots, a click opens the item, a right-click opens its menu (or, on an
// empty spot, the dock's own menu). The list is re-read at start, on
// window.__dockRefresh and on the "items-changed" event. The page reports
// its content height after every render so the centre style can size the
// window.
//
// Outside text (item names, colours, error texts) goes in through
// textContent and checked style values only.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const call = (name, args) => (window.invoke ? window.invoke(name, args || {}) : Promise.reject('no bridge'));

  const COLOR_RE = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
  const ICON_MIN = 16;
  const ICON_MAX = 96;
  const RUN_STATES = new Set(['open', 'starting', 'running', 'failed']);

  let items = [];
  let states = {};
  let lastHeight = -1;
  let loading = null;

  const safeColor = (c) => (typeof c === 'string' && COLOR_RE.test(c.trim()) ? c.trim() : '');
  const safeIconSrc = (s) => {
    if (typeof s !== 'string') return '';
    const t = s.trim();
    if (/^data:image\/(png|jpeg|gif|webp|x-icon|bmp);base64,[A-Za-z0-9+/=]+$/i.test(t)) return t;
    if (/^(https?|tavixthumb|tavixfile):\/\//i.test(t)) return t;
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
  }

  function tile(item) {
    const el = document.createElement('div');
    el.className = 'tile';
    el.dataset.id = String(item.id);
    const icon = document.createElement('div');
    icon.className = 'icon';
    const src = safeIconSrc(item.icon);
    if (src) {
      const img = document.createElement('img');
      img.alt = '';
      img.src = src;
      img.addEventListener('error', () => { img.remove(); icon.textContent = firstLetter(item.name); });
      icon.appendChild(img);
    } else {
      icon.textContent = firstLetter(item.name);
    }
    const bg = safeColor(item.badgeColor) || safeColor(item.color);
    if (bg) icon.style.background = bg;
    const dot = document.createElement('span');
    dot.className = 'dot';
    const label = document.createElement('div');
    label.className = 'label';
    label.textContent = String(item.name || '');
    el.title = String(item.name || '');
    el.append(dot, icon, label);
    return el;
  }

  function paintStates() {
    const mono = document.body.classList.contains('mono-unopened');
    for (const el of document.querySelectorAll('.tile')) {
      const s = states[el.dataset.id];
      const st = RUN_STATES.has(s) ? s : '';
      el.querySelector('.dot').className = 'dot' + (st ? ' ' + st : '');
      el.classList.toggle('mono', mono && !st);
    }
  }

  function reportHeight() {
    // The card's natural height: its content and padding, not the window's
    // height it stretches to in the other styles.
    const card = $('card');
    const cs = getComputedStyle(card);
    let content = $('tiles').getBoundingClientRect().height;
    const e = $('error');
    if (e.style.display === 'block') content += e.getBoundingClientRect().height + (parseFloat(cs.rowGap) || 0);
    const h = Math.ceil(content + (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0));
    if (Math.abs(h - lastHeight) >= 1) {
      lastHeight = h;
      call('set_dock_height', { height: h }).catch(() => {});
    }
  }

  function render() {
    const list = $('tiles');
    list.replaceChildren(...items.filter((it) => it && !it.hidden).map(tile));
    paintStates();
    requestAnimationFrame(reportHeight);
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
  // The theme of the moment: every broadcast sets window.__themeNow; until
  // one has, the program's start-up answer tells the desktop's theme.
  const startTheme = () => (window.__themeNow ? null : call('i18n_boot').then((b) => {
    if (!window.__themeNow && b && (b.theme === 'light' || b.theme === 'dark')) window.__themeNow = b.theme;
  }).catch(() => {}));
  async function loadOnce() {
    try {
      const [list, prefs] = await Promise.all([call('list_items'), call('get_prefs').catch(() => null), startTheme()]);
      if (prefs) applyPrefs(prefs);
      items = Array.isArray(list) ? list : [];
      showError('');
    } catch (e) {
      showError(e);
    }
    render();
  }
  function load() {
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
    const t = ev.target.closest('.tile');
    if (!t) return;
    call('open_item', { id: t.dataset.id }).catch((e) => showError(e));
  });
  document.addEventListener('contextmenu', (ev) => {
    ev.preventDefault();
    const t = ev.target.closest('.tile');
    const args = { y: ev.clientY, dpr: window.devicePixelRatio || 1, fromDock: true };
    if (t) args.id = t.dataset.id;
    call('open_dock_menu', args).catch(() => {});
  });

  window.__dockRefresh = () => { load(); };
  window.__states = (map) => {
    states = map && typeof map === 'object' ? map : {};
    paintStates();
  };
  window.__applyPrefs = () => call('get_prefs').then((p) => { applyPrefs(p); render(); }).catch(() => {});
  if (window.listen) window.listen('items-changed', () => load());
  window.addEventListener('resize', () => requestAnimationFrame(reportHeight));

  load();
})();
