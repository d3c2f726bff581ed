// The clipboard panel: the history as the program sends it, filtered by a
// typed text and a category tab, walked with the keyboard and pasted from.
// The history lives on the native side; the page keeps only the filter text,
// the selected row and the thumbnails it has been given.
//
// Hooks for the program: __clip(rows) after every change of the history,
// __onShow / __onHide around every show, __applyPrefs for the theme.
(() => {
  'use strict';
  const THUMB_BATCH = 60;
  const MENU_INSET = 6;
  const MENU_ASSUMED = { w: 132, h: 130 };
  const PAGE_STEP = 8;
  const TABS = ['all', 'fav', 'text', 'image', 'files'];
  const KIND_LABEL = { text: '文本', image: '图片', files: '文件' };

  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, applyTheme, bytes } = window.__page;
  const card = $('card');
  const box = $('cp-filter');
  const list = $('cp-list');
  const menuEl = $('cp-menu');

  let rows = [];
  let filter = '';
  let tab = 'all';
  const thumbs = new Map();
  const asked = new Set();
  let selected = null;
  let menu = null;
  let caret = [0, 0];

  // --- texts -------------------------------------------------------------
  const pad2 = (n) => String(n).padStart(2, '0');
  // The day boundaries of "now", worked out once per render.
  let days = null;
  function dayBounds() {
    const now = Date.now();
    const n = new Date(now);
    return {
      now,
      today: new Date(n.getFullYear(), n.getMonth(), n.getDate()).getTime(),
      tomorrow: new Date(n.getFullYear(), n.getMonth(), n.getDate() + 1).getTime(),
      yesterday: new Date(n.getFullYear(), n.getMonth(), n.getDate() - 1).getTime(),
      year: n.getFullYear(),
    };
  }
  function age(at) {
    if (!at) return '';
    const b = days || dayBounds();
    if (b.now - at >= 0 && b.now - at < 60000) return t('刚刚');
    const d = new Date(at);
    const time = pad2(d.getHours()) + ':' + pad2(d.getMinutes());
    if (at >= b.today && at < b.tomorrow) return time;
    if (at >= b.yesterday && at < b.today) return t('昨天 {time}', { time });
    if (d.getFullYear() === b.year) return t('{m}月{d}日 {time}', { m: d.getMonth() + 1, d: d.getDate(), time });
    return d.getFullYear() + '/' + (d.getMonth() + 1) + '/' + d.getDate() + ' ' + time;
  }
  function meta(r) {
    let part;
    if (r.kind === 'image') part = r.w + '×' + r.h + ' · ' + bytes(r.size);
    else if (r.kind === 'files') part = r.size === 1 ? t('1 项') : t('{count} 项', { count: r.size });
    else part = r.size === 1 ? t('1 字') : t('{count} 字', { count: r.size });
    const a = age(r.at);
    return a ? a + ' · ' + part : part;
  }

  // --- rendering ---------------------------------------------------------
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const filesOf = (r) => (Array.isArray(r.files) ? r.files.map(String) : []);
  const passes = (r) => {
    if (tab === 'fav' ? !r.fav : tab !== 'all' && r.kind !== tab) return false;
    if (!filter) return true;
    if (String(r.text || '').toLowerCase().includes(filter)) return true;
    return filesOf(r).some((p) => p.toLowerCase().includes(filter));
  };
  const shown = () => rows.filter(passes);
  const rowEls = () => Array.from(list.querySelectorAll('.cp-row'));
  const rowOf = (node) => (node && node.closest ? node.closest('.cp-row') : null);
  const rowById = (id) => rowEls().find((r) => r.dataset.id === id) || null;
  const entry = (id) => rows.find((r) => r.id === id);

  function thumbImg(url) {
    const img = document.createElement('img');
    img.src = url;
    img.alt = '';
    return img;
  }

  function rowEl(r) {
    const row = el('div', 'cp-row');
    row.tabIndex = 0;
    row.dataset.id = r.id;
    row.append(el('span', 'cp-chip', t(KIND_LABEL[r.kind] || '文本')));
    const main = el('div', 'cp-main');
    if (r.kind === 'image') {
      const slot = el('span', 'cp-thumb');
      slot.dataset.thumb = r.id;
      if (thumbs.has(r.id)) slot.append(thumbImg(thumbs.get(r.id)));
      else slot.append(el('span', 'cp-chip', t('图片')));
      main.append(slot, el('span', 'cp-size', r.w + '×' + r.h));
    } else if (r.kind === 'files') {
      const first = filesOf(r)[0] || '';
      const cut = Math.max(first.lastIndexOf('\\'), first.lastIndexOf('/'));
      main.append(el('span', 'cp-name', first.slice(cut + 1)));
      if (cut > 0) main.append(el('span', 'cp-dir', first.slice(0, cut)));
      if (r.size > 1) main.append(el('span', 'cp-more', t('等 {count} 个文件', { count: r.size })));
    } else {
      main.append(el('span', 'cp-text', r.text ? String(r.text) : t('（空白）')));
    }
    row.append(main);
    if (r.fav) {
      const star = el('span', 'cp-star', '★');
      star.title = t('已收藏');
      row.append(star);
    }
    row.append(el('span', 'cp-meta', meta(r)));
    const del = el('button', 'cp-del', '✕');
    del.type = 'button';
    del.tabIndex = -1;
    del.title = t('删除这条记录');
    row.append(del);
    return row;
  }

  function emptyText() {
    if (rows.length === 0) return t('还没有记录');
    if (filter) return t('没有匹配「{q}」的记录', { q: box.value.trim() });
    if (tab === 'fav') return t('还没有收藏的记录');
    return t('还没有{kind}记录', { kind: t(KIND_LABEL[tab] || '') });
  }

  function render() {
    const view = shown();
    days = dayBounds();
    if (view.length === 0) list.replaceChildren(el('div', 'cp-empty', emptyText()));
    else list.replaceChildren(...view.map(rowEl));
    days = null;
    for (const b of document.querySelectorAll('.cp-tab')) b.setAttribute('aria-selected', String(b.dataset.tab === tab));
    $('cp-count').textContent = filter
      ? t('{shown} / {total} 条', { shown: view.length, total: rows.length })
      : t('共 {total} 条', { total: rows.length });
    loadThumbs(view);
  }

  function loadThumbs(view) {
    const want = [];
    for (const r of view) {
      if (r.kind !== 'image' || thumbs.has(r.id) || asked.has(r.id)) continue;
      asked.add(r.id);
      want.push(r.id);
    }
    for (let i = 0; i < want.length; i += THUMB_BATCH) {
      call('clip_thumbs', { ids: want.slice(i, i + THUMB_BATCH) }).then((got) => {
        if (!got || typeof got !== 'object') return;
        for (const [id, url] of Object.entries(got)) {
          if (typeof url !== 'string' || !url.startsWith('data:')) continue;
          thumbs.set(id, url);
          // Filled in place: a rebuild would take the keyboard focus away.
          for (const slot of list.querySelectorAll('.cp-thumb')) {
            if (slot.dataset.thumb === id) slot.replaceChildren(thumbImg(url));
          }
        }
      }, () => {});
    }
  }

  function showError(text) {
    const old = list.querySelector('.cp-error');
    if (old) old.remove();
    list.prepend(el('div', 'cp-error', String(text)));
  }

  // --- focus -------------------------------------------------------------
  document.addEventListener('focusin', (e) => {
    const row = rowOf(e.target);
    selected = row ? row.dataset.id : null;
  });
  box.addEventListener('blur', () => { caret = [box.selectionStart || 0, box.selectionEnd || 0]; });
  const focusBox = () => box.focus();
  function focusRowAt(i) {
    const els = rowEls();
    if (els.length === 0) { focusBox(); return; }
    els[Math.max(0, Math.min(els.length - 1, i))].focus();
  }
  const refocusSelected = () => {
    const r = selected && rowById(selected);
    if (r) r.focus(); else focusBox();
  };

  window.__clip = (next) => {
    const row = rowOf(document.activeElement);
    const id = row ? row.dataset.id : null;
    const index = row ? rowEls().indexOf(row) : -1;
    rows = Array.isArray(next) ? next : [];
    if (menu && !entry(menu.id)) closeMenu();
    render();
    if (!row) return;
    const same = rowById(id);
    if (same) same.focus(); else focusRowAt(index);
  };

  // --- actions -----------------------------------------------------------
  const paste = (id) => call('paste_clipboard', { id }).catch(showError);
  const remove = (id) => call('delete_clipboard', { id }).catch(showError);
  // Esc may come before the bridge: the hide waits for it.
  const hide = () => whenBridge().then(() => call('hide_clipboard')).catch(() => {});

  function setTab(next) {
    tab = next;
    render();
    refocusSelected();
  }
  function stepTab(dir) {
    setTab(TABS[(TABS.indexOf(tab) + dir + TABS.length) % TABS.length]);
  }

  // --- row menu ----------------------------------------------------------
  function menuItems(r) {
    return [
      { text: '编辑', off: r.kind === 'files', run: () => call('open_clip_edit', { id: r.id }) },
      { text: r.fav ? '取消收藏' : '收藏', run: () => call('set_clip_fav', { id: r.id, fav: !r.fav }) },
      { text: '删除', danger: true, run: () => call('delete_clipboard', { id: r.id }) },
      { text: '悬浮', run: () => call('open_note', { id: r.id }) },
    ];
  }
  function paintMenu() {
    menuEl.querySelectorAll('.cp-mi').forEach((m, i) => m.classList.toggle('hi', i === menu.hi));
  }
  function openMenu(id, at) {
    const r = entry(id);
    if (!r) return;
    const items = menuItems(r);
    menu = { id, items, hi: items.findIndex((i) => !i.off) };
    menuEl.replaceChildren(...items.map((it, i) => {
      const m = el('div', 'cp-mi' + (it.off ? ' off' : '') + (it.danger ? ' danger' : ''), t(it.text));
      m.addEventListener('mouseenter', () => { if (!it.off) { menu.hi = i; paintMenu(); } });
      m.addEventListener('click', () => { if (!it.off) runItem(i); });
      return m;
    }));
    paintMenu();
    menuEl.hidden = false;
    const c = card.getBoundingClientRect();
    const w = menuEl.offsetWidth || MENU_ASSUMED.w;
    const h = menuEl.offsetHeight || MENU_ASSUMED.h;
    let x, y;
    if (at.row) {
      const b = at.row.getBoundingClientRect();
      x = b.right - c.left - MENU_INSET - w;
      y = b.top - c.top;
    } else {
      x = at.x - c.left;
      y = at.y - c.top;
    }
    x = Math.max(MENU_INSET, Math.min(x, c.width - w - MENU_INSET));
    y = Math.max(MENU_INSET, Math.min(y, c.height - h - MENU_INSET));
    menuEl.style.left = x + 'px';
    menuEl.style.top = y + 'px';
  }
  function closeMenu() {
    menu = null;
    menuEl.hidden = true;
    menuEl.replaceChildren();
  }
  function closeMenuToRow() {
    const id = menu.id;
    closeMenu();
    const r = rowById(id);
    if (r) r.focus();
  }
  function runItem(i) {
    const { items } = menu;
    closeMenuToRow();
    items[i].run().catch(showError);
  }
  function menuKey(e) {
    e.preventDefault();
    e.stopPropagation();
    const n = menu.items.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      const d = e.key === 'ArrowDown' ? 1 : -1;
      let i = menu.hi;
      for (let k = 0; k < n; k++) {
        i = (i + d + n) % n;
        if (!menu.items[i].off) break;
      }
      menu.hi = i;
      paintMenu();
    } else if (e.key === 'Enter') {
      if (menu.hi >= 0 && !menu.items[menu.hi].off) runItem(menu.hi);
    } else if (e.key === 'Escape' || e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      closeMenuToRow();
    } else {
      closeMenu();
    }
  }

  // --- keyboard ----------------------------------------------------------
  function onKey(e) {
    if (menu) { menuKey(e); return; }
    if (e.key === 'Tab' && e.ctrlKey) { e.preventDefault(); stepTab(e.shiftKey ? -1 : 1); return; }
    const row = rowOf(document.activeElement);
    const inBox = document.activeElement === box;
    if (e.key === 'Escape') {
      e.preventDefault();
      if (row) focusBox(); else hide();
      return;
    }
    if (e.key === 'Enter') {
      if (e.isComposing || e.keyCode === 229) return;
      if (row) { e.preventDefault(); paste(row.dataset.id); return; }
      if (inBox) {
        e.preventDefault();
        const first = shown()[0];
        if (first) paste(first.id);
      }
      return;
    }
    if (inBox) {
      if (e.key === 'ArrowDown' && !e.isComposing) { e.preventDefault(); focusRowAt(0); }
      return;
    }
    if (!row) return;
    const els = rowEls();
    const i = els.indexOf(row);
    const moves = { ArrowDown: i + 1, Home: 0, End: els.length - 1, PageDown: i + PAGE_STEP, PageUp: i - PAGE_STEP };
    if (e.key === 'Delete') { e.preventDefault(); remove(row.dataset.id); return; }
    if (e.key === 'ArrowUp') { e.preventDefault(); if (i === 0) focusBox(); else focusRowAt(i - 1); return; }
    if (e.key in moves) { e.preventDefault(); focusRowAt(moves[e.key]); return; }
    if (e.key === 'ArrowRight') { e.preventDefault(); openMenu(row.dataset.id, { row }); return; }
    if (e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      // The letter goes where the caret was in the box, so typing on a row
      // keeps filtering without losing what was typed.
      e.preventDefault();
      const v = box.value;
      const [a, b] = caret;
      box.value = v.slice(0, a) + e.key + v.slice(b);
      box.focus();
      box.setSelectionRange(a + 1, a + 1);
      onFilter();
    }
  }
  document.addEventListener('keydown', onKey, true);

  function onFilter() {
    filter = box.value.trim().toLowerCase();
    render();
  }
  box.addEventListener('input', onFilter);

  // --- pointer -----------------------------------------------------------
  list.addEventListener('click', (e) => {
    const row = rowOf(e.target);
    if (!row) return;
    if (e.target.closest('.cp-del')) { remove(row.dataset.id); return; }
    paste(row.dataset.id);
  });
  // The hover look follows real pointer motion, not :hover: a panel shown
  // again gets a move at the pointer's last place before it was hidden, and
  // the row now lying there would light up though the pointer left long ago.
  // That replayed move repeats the last position, so a move to the same place
  // changes nothing.
  let hot = null;
  let lastXY = '';
  const setHot = (row) => {
    if (hot === row) return;
    if (hot) hot.classList.remove('hot');
    hot = row;
    if (row) row.classList.add('hot');
  };
  list.addEventListener('mousemove', (e) => {
    const xy = e.screenX + ',' + e.screenY;
    if (xy === lastXY) return;
    lastXY = xy;
    setHot(rowOf(e.target));
  });
  list.addEventListener('mouseleave', () => setHot(null));
  list.addEventListener('mousedown', (e) => {
    // The delete button keeps the focus on its row.
    if (e.target.closest('.cp-del')) e.preventDefault();
  });
  for (const b of document.querySelectorAll('.cp-tab')) {
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', () => setTab(b.dataset.tab));
  }
  card.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (menuEl.contains(e.target)) return;
    const row = rowOf(e.target);
    if (row) {
      row.focus();
      openMenu(row.dataset.id, { x: e.clientX, y: e.clientY });
    } else if (selected && rowById(selected)) {
      openMenu(selected, { x: e.clientX, y: e.clientY });
    }
  });
  document.addEventListener('mousedown', (e) => {
    if (!menu || menuEl.contains(e.target)) return;
    if (e.button === 2 && rowOf(e.target)) { closeMenu(); return; }
    const onRow = !!rowOf(e.target);
    const id = menu.id;
    closeMenu();
    if (!onRow) {
      e.preventDefault();
      const r = rowById(id);
      if (r) r.focus();
    }
  }, true);
  menuEl.addEventListener('mousedown', (e) => e.preventDefault());
  $('close').addEventListener('click', hide);

  // --- show and hide -----------------------------------------------------
  function reset() {
    setHot(null);
    box.value = '';
    filter = '';
    caret = [0, 0];
    tab = 'all';
    closeMenu();
    list.scrollTop = 0;
    render();
  }
  const load = () => call('list_clipboard').then((r) => (Array.isArray(r) ? r : []), () => []).then((r) => {
    rows = r;
    render();
  });
  window.__applyPrefs = applyTheme;
  window.__onHide = reset;
  window.__onShow = () => {
    reset();
    load();
    applyTheme();
    focusBox();
  };

  if (window.__panelDrag) window.__panelDrag(card, 'button, input, a, textarea, .cp-row, #cp-menu');
  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    if (window.__panelPin) window.__panelPin('clipboard', $('pin'));
    if (window.__panelMin) window.__panelMin('clipboard', $('min'));
    applyTheme();
    await load();
    focusBox();
  })();
})();
