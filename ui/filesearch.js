// The file search panel: a keyword and a category tab searched through the
// program's engine (search_files), or the starred files filtered here; a
// preview pane for the picked row; open, reveal, copy and star from the
// keyboard, the mouse or a row menu. The lists come from the program; the
// page keeps only what is on screen and the counters that let an answer
// that arrives late land on nothing.
//
// Hooks for the program: __onShow / __onHide around every show,
// __applyPrefs after every preferences save.
(() => {
  'use strict';
  const DEBOUNCE_MS = 120;
  const FLASH_MS = 4000;
  const MENU_INSET = 6;
  const MENU_ASSUMED = { w: 132, h: 210 };
  const PAGE_STEP = 8;
  const FAV = 'fav';
  const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, errText } = window.__page;
  const card = $('card');
  const box = $('fp-q');
  const list = $('fp-list');
  const pane = $('fp-pv');
  const menuEl = $('fp-menu');
  const countEl = $('fp-count');
  const tabsEl = $('fp-tabs');
  const swPreview = $('fp-toggle');
  const swPath = $('fp-path');
  const swClear = $('fp-clear');

  let cats = [];
  let cat = 'all';
  let q = '';
  let hits = [];
  let total = 0;
  let truncated = false;
  let sel = -1;
  let previewOn = true;
  let matchPath = false;
  let clearOnShow = true;
  let favHits = [];
  let favs = new Set();
  let menu = null;
  let seq = 0;
  let pvSeq = 0;
  let timer = null;
  let flashTimer = null;
  let caret = [0, 0];
  let savedScroll = 0;

  // --- texts -------------------------------------------------------------
  // Two names for one favourite only when they differ by trailing "/": a
  // name in another case, or with "\", is another file here.
  const favKey = (p) => String(p).replace(/\/+$/, '');
  const isFav = (h) => favs.has(favKey(h.path));
  const pad2 = (n) => String(n).padStart(2, '0');
  function fmtSize(n) {
    if (typeof n !== 'number' || !(n > 0)) return '0 B';
    let i = 0;
    while (n >= 1024 && i < UNITS.length - 1) { n /= 1024; i++; }
    if (i === 0) return String(Math.round(n)) + ' B';
    return (n < 10 ? n.toFixed(1) : String(Math.round(n))) + ' ' + UNITS[i];
  }
  function fmtTime(s) {
    if (typeof s !== 'number' || s === 0) return '';
    const d = new Date(s * 1000);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }
  const fmtCount = (n) => Number(n).toLocaleString('en-US');
  const fileSrc = (path) => 'tavixfile://localhost/' + encodeURIComponent(path);

  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  };

  // --- drawing -----------------------------------------------------------
  function metaOf(h) {
    if (h.missing) return t('路径已不存在') + ' · ' + (h.dir || h.path);
    const parts = [h.dir, h.isDir ? t('目录') : fmtSize(h.size), fmtTime(h.modified)];
    return parts.filter((p) => p).join(' · ');
  }
  function paintStar(star, h) {
    const on = isFav(h);
    star.textContent = on ? '★' : '☆';
    star.title = on ? t('取消收藏（Ctrl+D）') : t('收藏（Ctrl+D）');
  }
  function rowEl(h, i) {
    const row = el('div', 'fp-row' + (h.missing ? ' missing' : ''));
    row.tabIndex = 0;
    row.dataset.i = String(i);
    row.append(el('span', 'fp-chip', h.isDir ? t('目录') : (h.ext || '—')));
    const main = el('div', 'fp-main');
    main.append(el('span', 'fp-name', h.name), el('span', 'fp-meta', metaOf(h)));
    row.append(main);
    const star = el('span', 'fp-star');
    paintStar(star, h);
    row.append(star);
    return row;
  }
  const rowEls = () => Array.from(list.querySelectorAll('.fp-row'));
  const rowOf = (node) => (node && node.closest ? node.closest('.fp-row') : null);
  const indexOf = (row) => (row ? Number(row.dataset.i) : -1);

  function drawCount() {
    if (cat === FAV) countEl.textContent = hits.length ? t('共 {n} 个收藏', { n: fmtCount(hits.length) }) : '';
    else if (!q) countEl.textContent = '';
    else if (truncated) countEl.textContent = t('共 {n} 个结果 · 显示前 {m} 条', { n: fmtCount(total), m: fmtCount(hits.length) });
    else countEl.textContent = t('共 {n} 个结果', { n: fmtCount(total) });
  }
  function drawTabs() {
    for (const b of tabsEl.querySelectorAll('.fp-tab')) {
      const on = b.dataset.cat === cat;
      b.classList.toggle('on', on);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
    }
  }
  function drawHighlight() {
    for (const r of rowEls()) r.classList.toggle('on', indexOf(r) === sel);
  }
  function hint(text, cls = 'fp-hint') { list.replaceChildren(el('div', cls, text)); }
  function draw() {
    closeMenu();
    if (cat === FAV && hits.length === 0) {
      hint(q ? t('没有匹配的收藏') : t('还没有收藏的文件。结果行右侧点 ☆ 收藏，也可以按 Ctrl+D'));
    } else if (cat !== FAV && !q) {
      hint(matchPath ? t('输入文件名或文件夹路径开始搜索') : t('输入文件名开始搜索（两个关键词就按完整路径匹配）'));
    } else if (hits.length === 0) {
      hint(t('没有匹配的文件'));
    } else {
      list.replaceChildren(...hits.map(rowEl));
    }
    drawTabs();
    drawHighlight();
    drawCount();
  }
  // A failed search, open or reveal: its text in place of the list.
  function failList(e) {
    hits = [];
    total = 0;
    truncated = false;
    sel = -1;
    closePreview();
    closeMenu();
    hint(errText(e), 'fp-error');
    drawCount();
  }
  // A failed copy or star: a strip above the rows, which stay.
  function flash(e) {
    const old = list.querySelector('.fp-flash');
    if (old) old.remove();
    clearTimeout(flashTimer);
    const strip = el('div', 'fp-flash', errText(e));
    list.prepend(strip);
    flashTimer = setTimeout(() => strip.remove(), FLASH_MS);
  }

  // --- searching ---------------------------------------------------------
  function cancelDebounce() {
    if (timer) clearTimeout(timer);
    timer = null;
  }
  function schedule() {
    cancelDebounce();
    timer = setTimeout(() => { timer = null; refresh(); }, DEBOUNCE_MS);
  }
  function filterFavs() {
    q = box.value.trim();
    const k = q.toLowerCase();
    hits = favHits.filter((h) => favs.has(favKey(h.path)) &&
      (!k || String(h.name).toLowerCase().includes(k) || String(h.path).toLowerCase().includes(k)));
    total = hits.length;
    truncated = false;
    sel = -1;
    closePreview();
    draw();
  }
  function search() {
    q = box.value.trim();
    if (!q) {
      hits = [];
      total = 0;
      truncated = false;
      sel = -1;
      closePreview();
      draw();
      return;
    }
    const mine = ++seq;
    call('search_files', { query: q, cat, matchPath }).then((r) => {
      if (seq !== mine) return;
      const ok = r && typeof r === 'object' && Array.isArray(r.hits);
      hits = ok ? r.hits : [];
      total = ok && typeof r.total === 'number' ? r.total : hits.length;
      truncated = ok && r.truncated === true;
      sel = -1;
      closePreview();
      draw();
    }, (e) => {
      if (seq !== mine) return;
      failList(e);
    });
  }
  function refresh() {
    if (cat === FAV) {
      ++seq;
      filterFavs();
    } else {
      search();
    }
  }
  function setCat(id) {
    if (id === cat) return;
    cat = id;
    cancelDebounce();
    refresh();
  }
  function stepCat(dir) {
    if (cats.length === 0) return;
    const i = cats.findIndex((c) => c.id === cat);
    setCat(cats[(i + dir + cats.length) % cats.length].id);
  }
  function loadTabs() {
    return call('file_categories').then((r) => (Array.isArray(r) ? r : []), () => []).then((rows) => {
      cats = rows.filter((c) => c && typeof c.id === 'string');
      tabsEl.replaceChildren(...cats.map((c) => {
        const b = el('button', 'fp-tab', typeof c.label === 'string' ? c.label : c.id);
        b.dataset.cat = c.id;
        b.setAttribute('role', 'tab');
        b.tabIndex = -1;
        b.addEventListener('mousedown', (e) => e.preventDefault());
        b.addEventListener('click', () => setCat(c.id));
        return b;
      }));
      if (!cats.some((c) => c.id === cat)) cat = 'all';
      draw();
    });
  }

  // --- favourites --------------------------------------------------------
  function loadFavs() {
    return call('list_favorites').then((r) => (Array.isArray(r) ? r : []), () => []).then((rows) => {
      favHits = rows.filter((h) => h && typeof h.path === 'string');
      favs = new Set(favHits.map((h) => favKey(h.path)));
      if (cat === FAV) filterFavs();
      else repaintStars();
    });
  }
  function repaintStars() {
    for (const r of rowEls()) {
      const h = hits[indexOf(r)];
      const star = r.querySelector('.fp-star');
      if (h && star) paintStar(star, h);
    }
  }
  function toggleFav(h) {
    const key = favKey(h.path);
    const on = !favs.has(key);
    const apply = (v) => {
      if (v) favs.add(key); else favs.delete(key);
      if (v && !favHits.some((f) => favKey(f.path) === key)) favHits = [h, ...favHits];
      if (cat === FAV) filterFavs();
      else { repaintStars(); drawCount(); }
    };
    apply(on);
    call('set_file_favorite', { path: h.path, on }).then(() => loadFavs(), (e) => {
      apply(!on);
      flash(e);
    });
  }

  // --- picking and previewing --------------------------------------------
  function pick(i, fromKeys) {
    if (hits.length === 0) return;
    sel = Math.max(0, Math.min(hits.length - 1, i));
    drawHighlight();
    if (fromKeys) {
      const row = rowEls().find((r) => indexOf(r) === sel);
      if (row) { row.focus(); row.scrollIntoView({ block: 'nearest' }); }
    }
    preview(hits[sel]);
  }
  function stopMedia() {
    for (const m of pane.querySelectorAll('video, audio')) {
      try { m.pause(); } catch (_) { /* a detached element */ }
      m.removeAttribute('src');
      try { m.load(); } catch (_) { /* nothing loaded */ }
    }
  }
  function closePreview() {
    stopMedia();
    pane.replaceChildren();
    pane.hidden = true;
  }
  function infoCard(h, note) {
    const dl = el('dl', 'fp-info');
    const add = (k, v) => dl.append(el('dt', '', t(k)), el('dd', '', v));
    add('类型', h.isDir ? t('文件夹') : h.ext ? t('{ext} 文件', { ext: String(h.ext).toUpperCase() }) : t('文件'));
    if (!h.isDir) add('大小', fmtSize(h.size));
    const time = fmtTime(h.modified);
    if (time) add('修改时间', time);
    add('位置', h.path);
    const out = [dl];
    if (note) out.push(el('div', 'fp-note', note));
    return out;
  }
  function preview(h) {
    const mine = ++pvSeq;
    if (!previewOn || !h) { closePreview(); return; }
    stopMedia();
    const head = el('div', 'fp-pv-head');
    const name = el('span', 'fp-pv-name', h.name);
    name.title = h.path;
    const open = el('button', '', t('打开'));
    open.addEventListener('click', () => openHit(h));
    const reveal = el('button', '', t('定位文件夹'));
    reveal.addEventListener('click', () => revealHit(h));
    head.append(name, open, reveal);
    const bodyEl = el('div', 'fp-pv-body');
    pane.replaceChildren(head, bodyEl);
    pane.hidden = false;
    const still = () => pvSeq === mine;
    if (h.isDir) {
      bodyEl.replaceChildren(...infoCard(h));
    } else if (h.kind === 'image') {
      const img = document.createElement('img');
      img.alt = '';
      const dim = el('div', 'fp-dim');
      img.addEventListener('load', () => { if (still()) dim.textContent = img.naturalWidth + '×' + img.naturalHeight; });
      img.addEventListener('error', () => { if (still()) bodyEl.replaceChildren(...infoCard(h, t('这个文件读不出来（可能已被移动或删除）'))); });
      img.src = fileSrc(h.path);
      bodyEl.replaceChildren(img, dim);
    } else if (h.kind === 'video' || h.kind === 'audio') {
      const m = document.createElement(h.kind);
      m.controls = true;
      m.preload = 'metadata';
      m.addEventListener('error', () => {
        if (!still() || !m.getAttribute('src')) return;
        bodyEl.replaceChildren(...infoCard(h, t('这个文件放不出来（编解码器不支持，或文件已不在）')));
      });
      m.src = fileSrc(h.path);
      bodyEl.replaceChildren(m);
    } else if (h.kind === 'text') {
      call('file_preview_text', { path: h.path }).then((r) => {
        if (!still()) return;
        if (!r || typeof r !== 'object') return;
        if (r.binary === true) { bodyEl.replaceChildren(...infoCard(h, t('看起来是二进制文件，不显示内容'))); return; }
        const out = [el('pre', '', typeof r.text === 'string' ? r.text : '')];
        if (r.truncated === true) out.push(el('div', 'fp-note', t('只显示开头的一部分（共 {size}）', { size: fmtSize(r.size) })));
        bodyEl.replaceChildren(...out);
      }, (e) => {
        if (still()) bodyEl.replaceChildren(...infoCard(h, t('读不出来：{err}', { err: errText(e) })));
      });
    } else {
      bodyEl.replaceChildren(...infoCard(h));
    }
  }

  // --- actions -----------------------------------------------------------
  const openHit = (h) => call('open_path', { path: h.path }).catch(failList);
  const revealHit = (h) => call('reveal_path', { path: h.path }).catch(failList);
  const copy = (text) => call('copy_text', { text }).catch(flash);
  const hide = () => whenBridge().then(() => call('hide_file_search')).catch(() => {});

  // --- row menu ----------------------------------------------------------
  function menuItems(h) {
    const dirPath = h.isDir || !h.dir ? h.path : h.dir;
    return [
      { text: '打开文件', off: !!h.missing, run: () => openHit(h) },
      { text: '打开目录', run: () => revealHit(h) },
      { text: '复制文件名', run: () => copy(h.name) },
      { text: '复制完整路径', run: () => copy(h.path) },
      { text: '复制目录路径', run: () => copy(dirPath) },
      { sep: true },
      { text: isFav(h) ? '取消收藏' : '收藏', run: () => toggleFav(h) },
    ];
  }
  const usable = (it) => it && !it.sep && !it.off;
  function paintMenu() {
    menuEl.querySelectorAll('.fp-mi').forEach((m) => m.classList.toggle('hi', Number(m.dataset.i) === menu.hi));
  }
  function openMenu(h, at) {
    const items = menuItems(h);
    menu = { hit: h, items, hi: items.findIndex(usable) };
    menuEl.replaceChildren(...items.map((it, i) => {
      if (it.sep) return el('div', 'fp-sep');
      const m = el('div', 'fp-mi' + (it.off ? ' off' : ''), t(it.text));
      m.dataset.i = String(i);
      m.addEventListener('mousemove', () => { if (menu && !it.off && menu.hi !== i) { menu.hi = i; paintMenu(); } });
      m.addEventListener('click', () => { if (!it.off) runItem(i); });
      return m;
    }));
    paintMenu();
    menuEl.hidden = false;
    // Measured inside the card's border, where the menu's left and top count from.
    const r = card.getBoundingClientRect();
    const c = { left: r.left + card.clientLeft, top: r.top + card.clientTop, width: card.clientWidth, height: card.clientHeight };
    const m = menuEl.getBoundingClientRect();
    const w = m.width || MENU_ASSUMED.w;
    const hgt = m.height || MENU_ASSUMED.h;
    let x;
    let y;
    if (at.row) {
      const b = at.row.getBoundingClientRect();
      x = b.right - c.left - MENU_INSET - w;
      y = b.top - c.top;
    } else {
      x = at.x - c.left;
      y = at.y - c.top;
    }
    x = Math.max(MENU_INSET, Math.min(x, c.width - w - MENU_INSET));
    y = Math.max(MENU_INSET, Math.min(y, c.height - hgt - MENU_INSET));
    menuEl.style.left = x + 'px';
    menuEl.style.top = y + 'px';
  }
  function closeMenu() {
    menu = null;
    menuEl.hidden = true;
    menuEl.replaceChildren();
  }
  function focusBack() {
    const row = rowEls().find((r) => indexOf(r) === sel);
    if (row) row.focus(); else box.focus();
  }
  function runItem(i) {
    const it = menu.items[i];
    closeMenu();
    focusBack();
    it.run();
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
        if (usable(menu.items[i])) break;
      }
      menu.hi = i;
      paintMenu();
    } else if (e.key === 'Enter') {
      if (e.isComposing || e.keyCode === 229) return;
      if (usable(menu.items[menu.hi])) runItem(menu.hi);
    } else if (e.key === 'Escape' || e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      closeMenu();
      focusBack();
    } else {
      closeMenu();
    }
  }

  // --- keyboard ----------------------------------------------------------
  // What Enter and Ctrl+D act on: the focused row, else the picked one,
  // else the first.
  function target() {
    const row = rowOf(document.activeElement);
    if (row && hits[indexOf(row)]) return hits[indexOf(row)];
    if (sel >= 0 && hits[sel]) return hits[sel];
    return hits[0] || null;
  }
  function escape() {
    const row = rowOf(document.activeElement);
    if (row) { box.focus(); return; }
    if (sel >= 0) { sel = -1; pvSeq++; closePreview(); drawHighlight(); return; }
    if (box.value) { box.value = ''; cancelDebounce(); refresh(); return; }
    hide();
  }
  function onKey(e) {
    if (menu) { menuKey(e); return; }
    if (e.key === 'Tab' && e.ctrlKey) { e.preventDefault(); stepCat(e.shiftKey ? -1 : 1); return; }
    if (e.key === 'Escape') { e.preventDefault(); escape(); return; }
    if (e.key === 'Enter') {
      if (e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      const h = target();
      if (h) openHit(h);
      return;
    }
    if ((e.key === 'd' || e.key === 'D') && e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      const h = target();
      if (h) toggleFav(h);
      return;
    }
    const row = rowOf(document.activeElement);
    if (document.activeElement === box) {
      if (e.key === 'ArrowDown' && !e.isComposing && hits.length) { e.preventDefault(); pick(sel + 1, true); }
      return;
    }
    if (!row) return;
    const i = indexOf(row);
    if (e.key === 'ArrowDown') { e.preventDefault(); pick(i + 1, true); return; }
    if (e.key === 'ArrowUp') { e.preventDefault(); if (i === 0) box.focus(); else pick(i - 1, true); return; }
    if (e.key === 'Home') { e.preventDefault(); pick(0, true); return; }
    if (e.key === 'End') { e.preventDefault(); pick(hits.length - 1, true); return; }
    if (e.key === 'PageDown') { e.preventDefault(); pick(i + PAGE_STEP, true); return; }
    if (e.key === 'PageUp') { e.preventDefault(); pick(i - PAGE_STEP, true); return; }
    if (e.key === 'ArrowRight') { e.preventDefault(); if (hits[i]) openMenu(hits[i], { row }); return; }
    if (e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      // The character goes where the caret was in the box.
      e.preventDefault();
      const v = box.value;
      const [a, b] = caret;
      box.value = v.slice(0, a) + e.key + v.slice(b);
      box.focus();
      box.setSelectionRange(a + 1, a + 1);
      schedule();
    }
  }
  document.addEventListener('keydown', onKey, true);
  box.addEventListener('input', schedule);
  box.addEventListener('blur', () => { caret = [box.selectionStart || 0, box.selectionEnd || 0]; });

  // --- pointer -----------------------------------------------------------
  list.addEventListener('click', (e) => {
    const row = rowOf(e.target);
    if (!row) return;
    const h = hits[indexOf(row)];
    if (!h) return;
    if (e.target.closest('.fp-star')) { toggleFav(h); return; }
    row.focus();
    pick(indexOf(row), false);
  });
  list.addEventListener('dblclick', (e) => {
    const row = rowOf(e.target);
    if (!row || e.target.closest('.fp-star')) return;
    const h = hits[indexOf(row)];
    if (h) openHit(h);
  });
  // The star is for the mouse: it never takes the focus from its row.
  list.addEventListener('mousedown', (e) => { if (e.target.closest('.fp-star')) e.preventDefault(); });
  card.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (menuEl.contains(e.target)) return;
    const row = rowOf(e.target);
    if (row && hits[indexOf(row)]) {
      row.focus();
      pick(indexOf(row), false);
      openMenu(hits[indexOf(row)], { x: e.clientX, y: e.clientY });
    } else if (sel >= 0 && hits[sel]) {
      openMenu(hits[sel], { x: e.clientX, y: e.clientY });
    }
  });
  document.addEventListener('mousedown', (e) => {
    if (!menu || menuEl.contains(e.target)) return;
    if (e.button === 2) return;
    closeMenu();
  }, true);
  menuEl.addEventListener('mousedown', (e) => e.preventDefault());
  $('fp-close').addEventListener('click', hide);

  // --- switches ----------------------------------------------------------
  const press = (b, on) => b.setAttribute('aria-pressed', on ? 'true' : 'false');
  swPreview.addEventListener('click', () => {
    const on = !previewOn;
    const setOn = (v) => {
      previewOn = v;
      press(swPreview, v);
      if (!v) { pvSeq++; closePreview(); } else if (sel >= 0 && hits[sel]) preview(hits[sel]);
    };
    setOn(on);
    call('set_file_preview', { on }).catch(() => setOn(!on));
  });
  swPath.addEventListener('click', () => {
    const on = !matchPath;
    matchPath = on;
    press(swPath, on);
    draw();
    call('set_file_match_path', { on }).then(() => {
      // The same words now ask a different question.
      if (box.value.trim()) schedule();
    }, () => {
      matchPath = !on;
      press(swPath, !on);
      draw();
    });
  });
  swClear.addEventListener('click', () => {
    const on = !clearOnShow;
    clearOnShow = on;
    press(swClear, on);
    call('set_file_clear_on_show', { on }).catch(() => {
      clearOnShow = !on;
      press(swClear, !on);
    });
  });
  for (const b of [swPreview, swPath, swClear]) b.addEventListener('mousedown', (e) => e.preventDefault());

  // --- preferences, show and hide ------------------------------------------
  function applyPrefs() {
    return call('get_prefs').then((p) => {
      document.documentElement.setAttribute('data-theme', window.__themeNow || 'dark');
      if (!p || typeof p !== 'object') return;
      previewOn = p.filePreview !== false;
      matchPath = p.fileMatchPath === true;
      clearOnShow = p.fileClearOnShow !== false;
      press(swPreview, previewOn);
      press(swPath, matchPath);
      press(swClear, clearOnShow);
      if (!previewOn) closePreview();
    }, () => {}).then(loadFavs);
  }
  function endVisit() {
    cancelDebounce();
    seq++;
    pvSeq++;
    closeMenu();
    closePreview();
  }
  function reset() {
    endVisit();
    box.value = '';
    caret = [0, 0];
    q = '';
    cat = 'all';
    hits = [];
    total = 0;
    truncated = false;
    sel = -1;
    list.scrollTop = 0;
    savedScroll = 0;
    draw();
  }
  function carryOver() {
    const top = list.scrollTop || savedScroll;
    endVisit();
    sel = -1;
    draw();
    list.scrollTop = top;
    savedScroll = top;
  }
  const leave = () => (clearOnShow ? reset() : carryOver());
  window.__applyPrefs = () => { applyPrefs(); };
  window.__onHide = () => {
    savedScroll = list.scrollTop;
    leave();
  };
  window.__onShow = async () => {
    if (!started) return;
    await whenBridge();
    await applyPrefs();
    leave();
    await loadTabs();
    box.focus();
  };
  let started = false;

  if (window.__panelDrag) window.__panelDrag(card, 'button, input, textarea, a, .fp-row, #fp-menu');
  draw();
  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    if (window.__panelPin) window.__panelPin('filesearch', $('fp-pin'));
    if (window.__panelMin) window.__panelMin('filesearch', $('fp-min'));
    started = true;
    await applyPrefs();
    await loadTabs();
    box.focus();
  })();
})();
