// The password vault panel: the setup, lock and main views, the entry list
// and its form, copying, one-time codes, the strength meter, import and
// export. The page is a view: the master password, the key, the entries and
// the file stay on the native side. The page keeps the search text, the tab,
// the selection, which view is up, and edits not sent yet; a stored password
// reaches it only through vault_get, for the entry on screen, and every
// copy is made natively from the stored value.
//
// Hooks for the program: __onShow / __onHide around every show,
// __applyPrefs after every preferences save, __vaultLocked when the vault
// locked by any path, __vaultChanged after its content or state changed,
// __vaultSaveBeforeLock when the idle lock is due while the form holds
// unsaved edits (save them, then lock; the native side locks anyway soon).
//
// The list is asked for in pages (vault_rows with offset and limit: the
// matching count and the rows of one page), as the user scrolls; every new
// filter or reload starts a new generation, and an answer of an older one
// is dropped.
(() => {
  'use strict';
  const TOAST_MS = 2600;
  const DEL_ARM_MS = 3000;
  const DEL_RESTORE_MS = 3100;
  const TOTP_TICK_MS = 1000;
  const TOTP_PERIOD = 30;
  const FAV = '__fav';
  // The list draws the rows in view and a few beyond, each of one height at
  // its place in a box as tall as all of them.
  const ROW_H = 42;
  const ROW_OVERSCAN = 8;
  const VIEW_GUESS = 620;
  // Rows per vault_rows page: several screenfuls.
  const PAGE = 100;
  // Typing in the form tells the native side at most this often (the idle
  // clock counts it as use), and at once when the form turns unsaved or saved.
  const TOUCH_MS = 5000;
  // Widely used weak passwords, lower-cased: a strong-looking score for
  // one of these would be a lie.
  const WEAK = new Set(['123456', '12345678', '123456789', 'password', 'qwerty', 'qwertyuiop', '1qaz2wsx',
    'iloveyou', 'password1']);
  const LABELS = ['太弱', '较弱', '一般', '较强', '很强'];
  const COLOURS = ['#f85149', '#db6d28', '#d29922', '#3fb950', '#2ea043'];
  // The members a copy names. The entry's password has a key of its own:
  // the plain 密码 is the panel's name, "Passwords" in English.
  const MEMBER = { password: ['条目密码', '密码'], username: ['用户名'], url: ['网址'], totp: ['动态码'] };

  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, errText } = window.__page;

  // --- frame state -------------------------------------------------------
  let api = null;
  let state = null;
  let box = null;
  let q = '';
  let shownView = '';
  let toastEl = null;
  let toastTimer = null;
  // --- list and form state -----------------------------------------------
  // Sparse: the rows of the pages loaded so far; `total` the matching count.
  let rows = [];
  let total = 0;
  let idIndex = new Map();
  let listGen = 0;
  let pagesAsked = new Set();
  let group = '';
  let selId = '';
  let detail = null;
  let dirty = false;
  let newMode = false;
  let saving = null;
  let pwShown = false;
  let delArmed = 0;
  let delTimer = null;
  let totpTimer = null;
  let totpExpiry = 0;
  let totpRemain = 0;
  let built = [];
  let sizer = null;
  let markedEl = null;
  let touchedAt = 0;
  let pendingSent = false;

  // The field buttons are drawn, not font characters: the eye, lock and
  // copy symbols live only in emoji or math fonts a desktop may lack, and
  // a missing one shows as an empty box. Same shapes as the form's own.
  const GLYPH_EYE = '<svg viewBox="0 0 24 24" width="13" height="13" aria-hidden="true"><path d="M2 12s3.5-6.5 10-6.5S22 12 22 12s-3.5 6.5-10 6.5S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/><circle cx="12" cy="12" r="3" fill="none" stroke="currentColor" stroke-width="2"/></svg>';
  const GLYPH_LOCK = '<svg viewBox="0 0 24 24" width="13" height="13" aria-hidden="true"><rect x="5" y="11" width="14" height="10" rx="2" fill="none" stroke="currentColor" stroke-width="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3" fill="none" stroke="currentColor" stroke-width="2"/></svg>';
  const GLYPH_COPY = '<svg viewBox="0 0 24 24" width="13" height="13" aria-hidden="true"><rect x="9" y="9" width="11" height="11" rx="2" fill="none" stroke="currentColor" stroke-width="2"/><path d="M15 9V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h3" fill="none" stroke="currentColor" stroke-width="2"/></svg>';

  const F = {};
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  };
  const bridgeUp = () => typeof window.invoke === 'function';
  const composing = (e) => e.isComposing || e.keyCode === 229;

  // --- notices -----------------------------------------------------------
  function toast(text) {
    if (!toastEl) {
      toastEl = el('div');
      toastEl.id = 'vt-toast';
      $('vt').append(toastEl);
    }
    toastEl.textContent = text;
    toastEl.classList.add('on');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => toastEl.classList.remove('on'), TOAST_MS);
  }

  // --- strength ----------------------------------------------------------
  function strength(pw) {
    if (!pw) return null;
    let kinds = 0;
    if (/[a-z]/.test(pw)) kinds++;
    if (/[A-Z]/.test(pw)) kinds++;
    if (/[0-9]/.test(pw)) kinds++;
    if (/[^a-zA-Z0-9]/.test(pw)) kinds++;
    const n = pw.length;
    let s = (n >= 8) + (n >= 12) + (n >= 16) + (kinds >= 3);
    const chars = Array.from(pw);
    if (chars.length >= 2 && chars.every((c) => c === chars[0])) s = 0;
    if (/^[0-9]+$/.test(pw)) s = Math.min(s, 1);
    if (n < 8) s = Math.min(s, 1);
    if (WEAK.has(pw.toLowerCase())) s = 0;
    return Math.max(0, Math.min(4, s));
  }
  function paintMeter(bar, line, pw) {
    const s = strength(pw);
    bar.style.width = s === null ? '0%' : (s + 1) * 20 + '%';
    bar.style.background = s === null ? 'transparent' : COLOURS[s];
    line.textContent = s === null ? '' : t('强度：{s}', { s: t(LABELS[s]) });
  }
  const paintStrength = () => paintMeter($('vt-pw-meter'), $('vt-pw-hint'), F.pw.value);
  const paintSetupStrength = () => paintMeter($('vt-setup-meter'), $('vt-setup-hint'), $('vt-setup-pw').value);

  // --- views -------------------------------------------------------------
  function view(name) {
    for (const v of ['setup', 'lock', 'main']) $('vt-' + v).hidden = v !== name;
    $('vt-tools').hidden = name !== 'main';
    if (name !== 'main') stopTotp();
    shownView = name;
  }

  async function refresh() {
    if (!bridgeUp()) return;
    if (dirty || saving) await saveQuiet();
    let st;
    try {
      st = await call('vault_state', {});
    } catch (e) {
      console.error('vault_state:', e);
      return;
    }
    state = st;
    if (!st.exists) {
      view('setup');
      $('vt-setup-pw').focus();
    } else if (st.locked) {
      view('lock');
      $('vt-lock-pw').value = '';
      $('vt-lock-err').textContent = '';
      $('vt-lock-count').textContent = st.count > 0 ? t('共 {n} 条', { n: st.count }) : '';
      $('vt-lock-pw').focus();
    } else {
      view('main');
      renderTabs();
      await loadRows();
      if (selId && !$('vt-detail').hidden) startTotp();
    }
  }

  // --- setup, unlock, lock, close ---------------------------------------
  async function doCreate() {
    const go = $('vt-setup-go');
    if (go.disabled) return;
    const password = $('vt-setup-pw').value;
    const confirm = $('vt-setup-pw2').value;
    $('vt-setup-err').textContent = '';
    go.disabled = true;
    try {
      await call('vault_create', { password, confirm });
    } catch (e) {
      $('vt-setup-err').textContent = errText(e);
      go.disabled = false;
      return;
    }
    go.disabled = false;
    $('vt-setup-pw').value = '';
    $('vt-setup-pw2').value = '';
    paintSetupStrength();
    await refresh();
  }
  async function doUnlock() {
    const go = $('vt-lock-go');
    const pwBox = $('vt-lock-pw');
    $('vt-lock-err').textContent = '';
    if (!pwBox.value || go.disabled) return;
    go.disabled = true;
    try {
      await call('vault_unlock', { password: pwBox.value });
    } catch (e) {
      $('vt-lock-err').textContent = errText(e);
      pwBox.value = '';
      pwBox.focus();
      go.disabled = false;
      return;
    }
    go.disabled = false;
    pwBox.value = '';
    await refresh();
    if (shownView === 'main') box.focus();
  }
  const lockNow = () => call('vault_lock', {}).catch(() => {});
  const close = () => {
    if (!bridgeUp()) return;
    call('hide_vault', {}).catch(() => {});
  };

  // --- import and export -------------------------------------------------
  async function doImport() {
    let path;
    try {
      path = await call('vault_pick_file', { kind: 'import' });
    } catch (e) {
      toast(errText(e));
      return;
    }
    if (path === null || path === undefined) return;
    if (!window.confirm(t('把 {path} 里的条目并入当前口令库？同名的会更新，不会删除已有的。', { path }))) return;
    let r;
    try {
      r = await call('vault_import', { path, replace: false });
    } catch (e) {
      toast(errText(e));
      return;
    }
    const p = { a: r.added, u: r.updated, s: r.skipped, k: r.nonLogin };
    toast(r.nonLogin > 0
      ? t('新增 {a} 条，更新 {u} 条，跳过 {s} 条；其中 {k} 条没有密码（卡片、身份、笔记这类）', p)
      : t('新增 {a} 条，更新 {u} 条，跳过 {s} 条', p));
    await refresh();
  }
  async function exportCsv() {
    if (!window.confirm(t('导出会把所有密码写成明文 CSV。确定要导出吗？'))) return;
    let path;
    try {
      path = await call('vault_pick_file', { kind: 'export' });
    } catch (e) {
      toast(errText(e));
      return;
    }
    if (path === null || path === undefined) return;
    try {
      const n = await call('vault_export_csv', { path, confirm: true });
      toast(t('已导出 {n} 条到 {path}', { n, path }));
    } catch (e) {
      toast(errText(e));
    }
  }

  // --- tabs and list -----------------------------------------------------
  const narrowed = () => q !== '' || group !== '';
  const tabList = () => ['', FAV].concat(state && Array.isArray(state.groups) ? state.groups : []);
  function renderTabs() {
    const tabs = $('vt-tabs');
    const out = [];
    for (const g of tabList()) {
      const b = el('button', 'vt-tab', g === '' ? t('所有') : g === FAV ? t('收藏') : g);
      b.type = 'button';
      b.dataset.group = g;
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-selected', g === group ? 'true' : 'false');
      if (g === group) b.classList.add('on');
      b.addEventListener('click', () => setGroup(g));
      out.push(b);
    }
    tabs.replaceChildren(...out);
  }
  async function setGroup(g) {
    if (g === group) return;
    group = g;
    renderTabs();
    $('vt-list').scrollTop = 0;
    await loadRows();
    box.focus();
  }
  function cycleGroup(step) {
    const all = tabList();
    const i = Math.max(0, all.indexOf(group));
    setGroup(all[(i + step + all.length) % all.length]);
  }

  const rowsArgs = () => ({ query: q, group: group === FAV ? '' : group, favOnly: group === FAV });
  // A page answer as the native side sends it; anything else is refused.
  const isPage = (r) => r !== null && typeof r === 'object' && Number.isSafeInteger(r.total) && r.total >= 0 &&
    Number.isSafeInteger(r.offset) && Array.isArray(r.rows) &&
    r.rows.every((x) => x !== null && typeof x === 'object' && typeof x.id === 'string');
  function putPage(r) {
    r.rows.forEach((row, k) => {
      rows[r.offset + k] = row;
      idIndex.set(row.id, r.offset + k);
    });
  }
  // The list for the current filter: the pages in view at the current scroll
  // position, then one drawing. A newer load makes this one's answers void.
  async function loadRows() {
    const gen = ++listGen;
    const args = rowsArgs();
    const [first, last] = rowWindow(total);
    const want = [];
    for (let p = Math.floor(first / PAGE); p * PAGE < Math.max(last, 1); p++) want.push(p);
    let pages;
    try {
      pages = await Promise.all(want.map((p) => call('vault_rows', { ...args, offset: p * PAGE, limit: PAGE })));
    } catch (e) {
      if (gen !== listGen) return;
      clearRows();
      render();
      refresh();
      return;
    }
    if (gen !== listGen) return;
    if (!pages.every(isPage) || pages.some((r) => r.total !== pages[0].total)) {
      console.error('vault_rows: not a page of rows', pages);
      return;
    }
    clearRows();
    total = pages[0].total;
    want.forEach((p) => pagesAsked.add(p));
    pages.forEach(putPage);
    render();
  }
  function clearRows() {
    rows = [];
    total = 0;
    idIndex = new Map();
    pagesAsked = new Set();
  }
  // The pages a drawing needs and does not have: asked once each; when one
  // comes for the current generation it is drawn. A count that moved means
  // the list changed: it is loaded again.
  function askPages(first, last) {
    const gen = listGen;
    const args = rowsArgs();
    const need = [];
    for (let p = Math.floor(first / PAGE); p * PAGE < last; p++) if (!pagesAsked.has(p)) need.push(p);
    return Promise.all(need.map(async (p) => {
      pagesAsked.add(p);
      let r;
      try {
        r = await call('vault_rows', { ...args, offset: p * PAGE, limit: PAGE });
      } catch (e) {
        if (gen === listGen) pagesAsked.delete(p);
        return;
      }
      if (gen !== listGen) return;
      if (!isPage(r)) {
        console.error('vault_rows: not a page of rows', r);
        pagesAsked.delete(p);
        return;
      }
      if (r.total !== total) {
        loadRows();
        return;
      }
      putPage(r);
      drawRows();
    }));
  }

  function rowEl(r) {
    const row = el('div', 'vt-row');
    row.tabIndex = -1;
    row.dataset.id = r.id;
    const star = el('span', 'vt-star', r.fav ? '★' : '☆');
    star.title = t('收藏');
    if (r.fav) star.classList.add('on');
    const main = el('div', 'vt-rmain');
    main.append(el('span', 'vt-rtitle', r.title || t('（未命名）')));
    const sub = [r.username, r.host].filter((s) => s).join(' · ');
    if (sub) main.append(el('span', 'vt-rsub', sub));
    row.append(star, main);
    if (r.hasTotp) {
      const badge = el('span', 'vt-badge', '2FA');
      badge.title = t('有两步验证码');
      row.append(badge);
    }
    if (r.group) row.append(el('span', 'vt-gtag', r.group));
    return row;
  }
  // Row i's element, built on first need and kept until the list changes:
  // moving with the keys or scrolling back never builds a row twice.
  function rowAt(i) {
    if (built[i]) return built[i];
    if (!rows[i]) return null;
    const row = rowEl(rows[i]);
    row.dataset.i = String(i);
    row.style.top = i * ROW_H + 'px';
    row.style.height = ROW_H + 'px';
    if (rows[i].id === selId) {
      row.classList.add('on');
      markedEl = row;
    }
    built[i] = row;
    return row;
  }
  // [first, last): the rows for the list's scroll position, in a list of
  // n rows (unknown before the first page: a screenful from the top).
  function rowWindow(n = total) {
    const list = $('vt-list');
    const view = list.clientHeight || VIEW_GUESS;
    const at = Math.max(0, Math.min(list.scrollTop, n * ROW_H - view));
    return [Math.max(0, Math.floor(at / ROW_H) - ROW_OVERSCAN),
      Math.max(1, Math.min(n, Math.ceil((at + view) / ROW_H) + ROW_OVERSCAN))];
  }
  // A filter keystroke over a large vault builds a screenful of rows and
  // puts them in with one replaceChildren; the list is laid out once.
  function render() {
    const list = $('vt-list');
    built = [];
    markedEl = null;
    if (total === 0) {
      sizer = null;
      list.replaceChildren(el('div', 'vt-empty', narrowed() ? t('没有匹配的条目') : t('还没有条目。Ctrl+N 新建一个。')));
    } else {
      const [first, last] = rowWindow();
      const out = [];
      for (let i = first; i < last; i++) {
        const row = rowAt(i);
        if (row) out.push(row);
      }
      sizer = el('div', 'vt-sizer');
      sizer.style.height = total * ROW_H + 'px';
      sizer.append(...out);
      list.replaceChildren(sizer);
      askPages(first, last);
    }
    $('vt-count').textContent = narrowed() ? t('筛出 {n} 条', { n: total }) : t('共 {n} 条', { n: total });
  }
  // After a scroll: the rows that came into view are put in at their place
  // in order, those far out of it taken out, except the row with the focus,
  // which the keys go on from. Rows that stay are not touched: taking a
  // focused element out and back would blur it.
  function drawRows() {
    if (!sizer) return;
    const [first, last] = rowWindow();
    const focused = rowOf(document.activeElement);
    for (const node of Array.from(sizer.children)) {
      const i = Number(node.dataset.i);
      if ((i < first || i >= last) && node !== focused) node.remove();
    }
    let next = sizer.firstElementChild;
    for (let i = first; i < last; i++) {
      while (next && Number(next.dataset.i) < i) next = next.nextElementSibling;
      const row = rowAt(i);
      if (!row) continue;
      if (row === next) next = row.nextElementSibling;
      else sizer.insertBefore(row, next);
    }
    askPages(first, last);
  }
  function markRow() {
    if (markedEl) markedEl.classList.remove('on');
    markedEl = null;
    const i = selId && idIndex.has(selId) ? idIndex.get(selId) : -1;
    if (i >= 0 && built[i]) {
      built[i].classList.add('on');
      markedEl = built[i];
    }
  }
  const rowOf = (node) => (node && node.closest ? node.closest('.vt-row') : null);

  async function focusRow(i) {
    if (total === 0 || !sizer) {
      box.focus();
      return;
    }
    const k = Math.max(0, Math.min(total - 1, i));
    if (!rows[k]) {
      const gen = listGen;
      await askPages(k, k + 1);
      if (gen !== listGen || !rows[k] || !sizer) return;
    }
    // Scrolled into view as little as needed, and drawn there at once (the
    // list is the rows' offset parent: the box's top is the list's padding).
    const list = $('vt-list');
    const top = sizer.offsetTop + k * ROW_H;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + ROW_H > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_H - list.clientHeight;
    drawRows();
    rowAt(k).focus({ preventScroll: true });
    select(rows[k].id);
  }

  async function select(id) {
    if (id === selId && !newMode) return;
    // A refused save keeps the typed entry in the form, with its text.
    if (!(await saveQuiet())) return;
    selId = id;
    newMode = false;
    markRow();
    let entry = null;
    try {
      entry = await call('vault_get', { id });
    } catch (e) {
      toast(errText(e));
    }
    if (selId !== id || newMode) return;
    detail = entry;
    fillForm(entry);
  }

  async function toggleFav(id, fav) {
    try {
      await call('vault_set_fav', { id, fav });
    } catch (e) {
      toast(errText(e));
      return;
    }
    if (id === selId && !newMode) F.fav.checked = fav;
    await loadRows();
  }

  // --- the form ----------------------------------------------------------
  const EMPTY = { id: '', title: '', username: '', password: '', url: '', note: '', group: '', tags: [], fav: false, totp: '', fields: [] };
  function setReveal(on) {
    pwShown = on;
    F.pw.type = on ? 'text' : 'password';
    $('vt-reveal').setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  function fillForm(entry) {
    const e = Object.assign({}, EMPTY, entry || {});
    $('vt-detail').hidden = false;
    F.title.value = e.title;
    F.user.value = e.username;
    F.pw.value = e.password;
    F.url.value = e.url;
    F.group.value = e.group;
    F.tags.value = (Array.isArray(e.tags) ? e.tags : []).join(', ');
    F.totp.value = e.totp;
    F.note.value = e.note;
    F.fav.checked = e.fav === true;
    $('vt-fields').replaceChildren(...(Array.isArray(e.fields) ? e.fields : []).map((f) => fieldRow(f)));
    $('vt-detail-err').textContent = '';
    disarmDelete();
    setReveal(false);
    paintStrength();
    startTotp();
    dirty = false;
    touchForm();
  }
  // Empties the form without reading any entry: after a lock nothing of the
  // last entry may stay in the document.
  function fillHidden() {
    for (const k of ['title', 'user', 'pw', 'url', 'group', 'tags', 'totp', 'note']) F[k].value = '';
    F.fav.checked = false;
    $('vt-fields').replaceChildren();
    $('vt-detail-err').textContent = '';
    disarmDelete();
    setReveal(false);
    paintStrength();
    stopTotp();
    $('vt-detail').hidden = true;
  }
  function newEntry() {
    const go = () => {
      newMode = true;
      selId = '';
      detail = null;
      markRow();
      fillForm(null);
      F.title.focus();
    };
    if (dirty || saving) return saveQuiet().then((ok) => { if (ok) go(); });
    go();
    return Promise.resolve();
  }
  const splitTags = (s) => s.split(/[,，]/).map((x) => x.trim()).filter((x) => x);
  function readFields() {
    return Array.from($('vt-fields').children).map((r) => ({
      name: r.querySelector('.vt-fname').value.trim(), value: r.querySelector('.vt-fvalue').value, hidden: r._hidden,
    }));
  }
  const hasContent = (f) => f.name !== '' || f.value !== '';
  function readForm() {
    return {
      id: newMode ? '' : selId, title: F.title.value, username: F.user.value, password: F.pw.value, url: F.url.value,
      note: F.note.value, group: F.group.value, tags: splitTags(F.tags.value), fav: F.fav.checked, totp: F.totp.value,
      fields: readFields(),
    };
  }

  // Single flight: the __vaultChanged a save provokes re-decides the view,
  // which saves first; a second save of the same new entry would store it
  // twice.
  function saveQuiet() {
    if (saving) return saving;
    if (!dirty || !bridgeUp()) return Promise.resolve(true);
    const entry = readForm();
    if ([entry.title, entry.username, entry.password, entry.url, entry.note].every((s) => s === '')) {
      dirty = false;
      return Promise.resolve(true);
    }
    dirty = false;
    const run = (async () => {
      try {
        const id = await call('vault_save', { entry });
        newMode = false;
        selId = id;
        detail = await call('vault_get', { id });
        state = await call('vault_state', {});
        renderTabs();
        await loadRows();
        markRow();
        startTotp();
        return true;
      } catch (e) {
        dirty = true;
        $('vt-detail-err').textContent = errText(e);
        return false;
      }
    })();
    saving = run.then((ok) => {
      saving = null;
      if (ok && dirty) return saveQuiet();
      if (pendingSent !== dirty) touchForm();
      return ok;
    });
    return saving;
  }
  async function saveNow() {
    if ($('vt-detail').hidden) return;
    if (F.title.value === '') {
      $('vt-detail-err').textContent = t('给这条起个名字');
      F.title.focus();
      return;
    }
    $('vt-detail-err').textContent = '';
    dirty = true;
    await saveQuiet();
    if ($('vt-detail-err').textContent === '') toast(t('已保存'));
  }

  function discard() {
    newMode = false;
    selId = '';
    detail = null;
    dirty = false;
    markRow();
    fillHidden();
    touchForm();
  }
  function markDirty() {
    dirty = true;
    touchForm();
  }
  // Typing in the form is use of the vault: the idle clock hears of it at
  // most every TOUCH_MS, and at once whenever the form turns unsaved or
  // saved, so a lock that comes asks for the save first.
  function touchForm() {
    if (!bridgeUp() || shownView !== 'main') return;
    const now = Date.now();
    if (pendingSent === dirty && (!dirty || now - touchedAt < TOUCH_MS)) return;
    touchedAt = now;
    pendingSent = dirty;
    call('vault_touch', { formPending: dirty }).catch(() => {});
  }
  function disarmDelete() {
    delArmed = 0;
    clearTimeout(delTimer);
    delTimer = null;
    $('vt-del').textContent = t('删除');
  }
  function restoreDelLabel() {
    if (delArmed && Date.now() - delArmed >= DEL_ARM_MS) $('vt-del').textContent = t('删除');
  }
  async function del() {
    if (newMode || !selId) {
      if (!$('vt-detail').hidden || newMode) discard();
      return;
    }
    const now = Date.now();
    if (!delArmed || now - delArmed > DEL_ARM_MS) {
      delArmed = now;
      $('vt-del').textContent = t('确认删除');
      $('vt-detail-err').textContent = t('再按一次删除《{name}》', { name: F.title.value });
      clearTimeout(delTimer);
      delTimer = setTimeout(restoreDelLabel, DEL_RESTORE_MS);
      return;
    }
    const id = selId;
    disarmDelete();
    try {
      await call('vault_delete', { id });
    } catch (e) {
      $('vt-detail-err').textContent = errText(e);
      return;
    }
    discard();
    try {
      state = await call('vault_state', {});
    } catch (e) {
      console.error('vault_state:', e);
    }
    renderTabs();
    await loadRows();
  }

  // --- custom fields -----------------------------------------------------
  function paintField(row) {
    const eye = row.querySelector('.vt-eye');
    const lock = row.querySelector('.vt-lock');
    eye.hidden = !row._hidden;
    eye.setAttribute('aria-pressed', row._shown ? 'true' : 'false');
    eye.title = row._shown ? t('隐藏') : t('看一眼');
    lock.setAttribute('aria-pressed', row._hidden ? 'true' : 'false');
    lock.title = row._hidden ? t('不隐藏') : t('隐藏');
    row.querySelector('.vt-fvalue').type = row._hidden && !row._shown ? 'password' : 'text';
  }
  function fieldRow(f) {
    const row = el('div', 'vt-field');
    row._hidden = f.hidden === true;
    row._shown = false;
    const name = el('input', 'vt-fname');
    name.placeholder = t('字段名');
    name.value = f.name || '';
    const value = el('input', 'vt-fvalue');
    value.placeholder = t('值');
    value.value = f.value || '';
    for (const b of [name, value]) {
      b.type = 'text';
      b.autocomplete = 'off';
      b.spellcheck = false;
    }
    const btn = (cls, text) => {
      const b = el('button', 'hbtn ' + cls, text);
      b.type = 'button';
      return b;
    };
    const drawn = (cls, glyph) => {
      const b = btn(cls);
      b.innerHTML = glyph;
      return b;
    };
    const eye = drawn('vt-eye', GLYPH_EYE);
    const lock = drawn('vt-lock', GLYPH_LOCK);
    const copyB = drawn('vt-fcopy', GLYPH_COPY);
    copyB.title = t('复制');
    const rm = btn('vt-frm', '\u2715');
    rm.title = t('删除');
    eye.addEventListener('click', () => { row._shown = !row._shown; paintField(row); });
    lock.addEventListener('click', () => {
      row._hidden = !row._hidden;
      if (!row._hidden) row._shown = false;
      paintField(row);
      markDirty();
    });
    rm.addEventListener('click', () => { row.remove(); markDirty(); });
    copyB.addEventListener('click', () => copyField(row));
    row.append(name, value, eye, lock, copyB, rm);
    paintField(row);
    return row;
  }
  function addFieldRow() {
    const row = fieldRow({ name: '', value: '', hidden: false });
    $('vt-fields').append(row);
    markDirty();
    row.scrollIntoView({ block: 'nearest' });
    row.querySelector('.vt-fname').focus();
  }

  // --- copying -----------------------------------------------------------
  const clipClear = () => (state && state.clipClear > 0 ? state.clipClear : 0);
  async function copy(field) {
    if (!selId || newMode) return;
    try {
      await call('vault_copy', { id: selId, field });
    } catch (e) {
      toast(errText(e));
      return;
    }
    const [key, zh] = MEMBER[field];
    const what = t(key) === key && zh ? zh : t(key);
    toast((field === 'password' || field === 'totp') && clipClear() > 0
      ? t('已复制{what}，{n} 秒后清空剪贴板', { what, n: clipClear() })
      : t('已复制{what}', { what }));
  }
  async function copyField(row) {
    const f = { name: row.querySelector('.vt-fname').value.trim(), value: row.querySelector('.vt-fvalue').value };
    if (!hasContent(f)) {
      toast(t('这一项是空的'));
      return;
    }
    if (!selId || newMode) {
      toast(t('先保存这一条'));
      return;
    }
    if (dirty || saving) {
      if (!(await saveQuiet())) return;
    }
    const all = Array.from($('vt-fields').children);
    const at = all.indexOf(row);
    if (at < 0) return;
    const index = readFields().slice(0, at).filter(hasContent).length;
    try {
      await call('vault_copy_field', { id: selId, index });
    } catch (e) {
      toast(errText(e));
      return;
    }
    const what = f.name || t('值');
    toast(row._hidden && clipClear() > 0
      ? t('已复制{what}，{n} 秒后清空剪贴板', { what, n: clipClear() })
      : t('已复制{what}', { what }));
  }

  // --- one-time code -----------------------------------------------------
  const codeEl = () => $('vt-totp-code');
  function stopTotp() {
    clearInterval(totpTimer);
    totpTimer = null;
    totpExpiry = 0;
    const c = codeEl();
    c.textContent = '';
    c.classList.remove('on');
    $('vt-f-totp-wrap').hidden = true;
  }
  function paintBar() {
    const remain = Math.max(0, (totpExpiry - Date.now()) / 1000);
    const pct = Math.max(0, Math.min(100, (remain / TOTP_PERIOD) * 100));
    $('vt-totp-bar').style.width = pct + '%';
  }
  function startTotp() {
    stopTotp();
    if (!selId || newMode || F.totp.value.trim() === '') return;
    $('vt-f-totp-wrap').hidden = false;
    tickTotp();
    totpTimer = setInterval(tickTotp, TOTP_TICK_MS);
  }
  async function tickTotp() {
    restoreDelLabel();
    if (!bridgeUp() || !selId || newMode || F.totp.value.trim() === '') {
      stopTotp();
      return;
    }
    if (Date.now() < totpExpiry) {
      paintBar();
      return;
    }
    const id = selId;
    // Asked once per code: a tick that comes while this one waits finds a
    // future expiry and only repaints.
    totpExpiry = Infinity;
    let r;
    try {
      r = await call('vault_totp', { id });
    } catch (e) {
      stopTotp();
      return;
    }
    if (id !== selId || totpTimer === null) {
      if (id !== selId) totpExpiry = 0;
      return;
    }
    totpRemain = Number(r.remain) || 0;
    totpExpiry = Date.now() + totpRemain * 1000;
    const code = String(r.code);
    const c = codeEl();
    c.textContent = code.length > 3 ? code.slice(0, 3) + ' ' + code.slice(3) : code;
    c.classList.add('on');
    paintBar();
  }

  // --- generator ---------------------------------------------------------
  async function genInto() {
    let pw;
    try {
      pw = await call('vault_gen_password', { len: 20, upper: true, lower: true, digits: true, symbols: true });
    } catch (e) {
      toast(errText(e));
      return;
    }
    F.pw.value = String(pw);
    markDirty();
    paintStrength();
    setReveal(true);
  }

  // --- keyboard ----------------------------------------------------------
  const isTextBox = (n) => n && (n.tagName === 'TEXTAREA' ||
    (n.tagName === 'INPUT' && !['checkbox', 'radio', 'button'].includes(n.type)));
  const inFieldRow = (n) => n && n.closest && n.closest('.vt-field') !== null;

  function insertIntoSearch(ch) {
    const s = box.selectionStart ?? box.value.length;
    const e = box.selectionEnd ?? s;
    box.value = box.value.slice(0, s) + ch + box.value.slice(e);
    box.focus();
    box.setSelectionRange(s + ch.length, s + ch.length);
    onSearch();
  }
  function onSearch() {
    q = box.value.trim().toLowerCase();
    $('vt-list').scrollTop = 0;
    loadRows();
  }

  function onKey(e) {
    const k = (e.key || '').toLowerCase();
    const target = document.activeElement;
    const act = (fn) => { e.preventDefault(); fn(); };
    if (shownView === 'lock') {
      if (k === 'enter' && !composing(e)) act(doUnlock);
      else if (k === 'escape') act(close);
      return;
    }
    if (shownView === 'setup') {
      if (k === 'enter' && !composing(e)) {
        if (target && target.id === 'vt-setup-pw') act(() => $('vt-setup-pw2').focus());
        else act(() => { if (!e.repeat) doCreate(); });
      } else if (k === 'escape') act(close);
      return;
    }
    if (shownView !== 'main') {
      if (k === 'escape') act(close);
      return;
    }
    const ctrl = (e.ctrlKey || e.metaKey) && !e.altKey && !composing(e);
    const row = rowOf(target);
    const inSearch = target === box;
    if (ctrl) {
      if (k === 'n') return act(newEntry);
      if (k === 's') return act(saveNow);
      if (k === 'l') return act(lockNow);
      if (k === 'f') return act(() => { box.focus(); box.select(); });
      if (k === 'b') return act(() => copy('totp'));
      if (k === 'tab') return act(() => cycleGroup(e.shiftKey ? -1 : 1));
      if (k === 'enter') return act(() => copy('username'));
    }
    if (k === 'escape') {
      if ((isTextBox(target) && !inSearch) || row) return act(() => { box.focus(); });
      return act(close);
    }
    if (k === 'enter' && !composing(e) && !ctrl) {
      // The note keeps its Enter: it is a box of several lines.
      if (inFieldRow(target) || (target && target.tagName === 'TEXTAREA')) return;
      if (target && target.tagName === 'BUTTON' && !row) return;
      return act(() => copy('password'));
    }
    if (k === 'delete' && !composing(e)) {
      if (isTextBox(target) && !inSearch) return;
      return act(del);
    }
    if (k === 'arrowdown' && !row) {
      if (target && target.tagName === 'TEXTAREA') return;
      return act(() => focusRow(0));
    }
    if (row) {
      const i = Number(row.dataset.i);
      if (k === 'arrowdown') return act(() => focusRow(i + 1));
      if (k === 'arrowup') return act(() => (i === 0 ? box.focus() : focusRow(i - 1)));
      if (k === 'home') return act(() => focusRow(0));
      if (k === 'end') return act(() => focusRow(total - 1));
      if (e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.metaKey && !e.altKey) {
        return act(() => insertIntoSearch(e.key));
      }
    }
  }

  // --- hooks -------------------------------------------------------------
  window.__applyPrefs = () => window.__page.applyTheme();
  window.__onShow = async () => {
    if (document.readyState === 'loading') return;
    await whenBridge();
    api = window.invoke;
    await saveQuiet();
    window.__applyPrefs();
    await refresh();
    if (shownView === 'main' && (!document.activeElement || document.activeElement === document.body)) box.focus();
  };
  // The code display stops while the panel is hidden: every code read
  // counts as use of the vault, and a hidden panel would keep it unlocked
  // for ever. The next show starts it again through refresh.
  window.__onHide = () => {
    saveQuiet();
    stopTotp();
  };
  window.__vaultLocked = () => {
    selId = '';
    detail = null;
    dirty = false;
    newMode = false;
    listGen++;
    clearRows();
    built = [];
    sizer = null;
    markedEl = null;
    pendingSent = false;
    $('vt-list').replaceChildren();
    fillHidden();
    refresh();
  };
  window.__vaultChanged = () => {
    if (shownView !== 'main') return;
    refresh();
  };
  // The idle lock is due and the form holds unsaved edits: they are saved
  // first, then the vault is locked (the native side does not wait long).
  window.__vaultSaveBeforeLock = async () => {
    if (dirty || saving) await saveQuiet();
    lockNow();
  };

  // --- start-up ----------------------------------------------------------
  function boot() {
    box = $('vt-q');
    for (const [k, id] of [['title', 'vt-f-title'], ['user', 'vt-f-user'], ['pw', 'vt-f-pw'], ['url', 'vt-f-url'],
      ['group', 'vt-f-group'], ['tags', 'vt-f-tags'], ['totp', 'vt-f-totp'], ['note', 'vt-f-note'], ['fav', 'vt-f-fav']]) {
      F[k] = $(id);
    }
    document.addEventListener('keydown', onKey);
    $('vt-close').addEventListener('click', close);
    $('vt-new').addEventListener('click', () => newEntry());
    $('vt-import').addEventListener('click', doImport);
    $('vt-export').addEventListener('click', exportCsv);
    $('vt-lockbtn').addEventListener('click', lockNow);
    $('vt-setup-go').addEventListener('click', doCreate);
    $('vt-lock-go').addEventListener('click', doUnlock);
    $('vt-setup-pw').addEventListener('input', paintSetupStrength);
    // The error of the last try stays while it is about what is typed; with
    // both boxes emptied it is about nothing.
    for (const id of ['vt-setup-pw', 'vt-setup-pw2']) {
      $(id).addEventListener('input', () => {
        if ($('vt-setup-pw').value === '' && $('vt-setup-pw2').value === '') $('vt-setup-err').textContent = '';
      });
    }
    paintSetupStrength();
    box.addEventListener('input', onSearch);
    $('vt-list').addEventListener('scroll', drawRows, { passive: true });
    $('vt-detail').addEventListener('input', (e) => {
      if (e.target === F.pw) paintStrength();
      if (e.target === F.totp) startTotp();
      markDirty();
    });
    F.fav.addEventListener('change', markDirty);
    $('vt-copy-user').addEventListener('click', () => copy('username'));
    $('vt-reveal').addEventListener('click', () => setReveal(!pwShown));
    $('vt-gen').addEventListener('click', genInto);
    $('vt-totp-code').addEventListener('click', () => { if (codeEl().textContent) copy('totp'); });
    $('vt-field-add').addEventListener('click', addFieldRow);
    $('vt-save').addEventListener('click', saveNow);
    $('vt-del').addEventListener('click', del);
    $('vt-list').addEventListener('click', (e) => {
      const row = rowOf(e.target);
      if (!row) return;
      const r = rows[Number(row.dataset.i)];
      if (!r) return;
      if (e.target.closest('.vt-star')) toggleFav(r.id, !r.fav);
      else select(r.id);
    });
    if (window.__panelDrag) window.__panelDrag($('vt'), 'button, input, textarea, a, .vt-row, #vt-tabs');
  }

  async function main() {
    boot();
    await whenBridge();
    api = window.invoke;
    if (window.__i18nReady) await window.__i18nReady;
    if (window.__panelPin) window.__panelPin('vault', $('vt-pin'));
    if (window.__panelMin) window.__panelMin('vault', $('vt-min'));
    window.__applyPrefs();
    await refresh();
    if (shownView === 'main') box.focus();
  }
  main();
})();
