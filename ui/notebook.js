// The notebook panel: the rail of notebooks and notes (or the search hits) on
// the left, the open note on the right in the rich editor or as Markdown
// source. The page is a view of the disk: every note and notebook is read and
// written through the notes commands, and the rail is read again after every
// change. Every character of a note is the user's, so the page never reads a
// note over unsaved typing and never overwrites another program's change
// without asking.
//
// Hooks for the program: __onShow / __onHide around every show,
// __applyPrefs after every preferences save, __nbPastePicture(b64, ext) when
// the shell took a picture paste before the web view (handed back with
// notebook_paste_back when the paste is not the editor's), and the event
// "nb-drop" with the paths of files dropped onto the window.
(() => {
  'use strict';
  const SAVE_DEBOUNCE_MS = 600;
  const SEARCH_DEBOUNCE_MS = 180;
  // The engine hands queued key presses over one at a time while a mouse
  // press may overtake them. Keys are behind when one arrives this much
  // later after its input time than keys do with nothing queued; a toolbar
  // press then waits until no key has come for TYPED_QUIET_MS (a key
  // pressed after it ends the wait at once), at most TYPED_WAIT_MS.
  const KEYS_BEHIND_MS = 30;
  const KEYS_IDLE_MS = 2000;
  const TYPED_QUIET_MS = 150;
  const TYPED_WAIT_MS = 3000;
  // The open note's text not yet on disk, kept in the window's session
  // storage, which outlives the page: the web process is shared by every
  // panel, and when it ends the program loads each page again.
  const STASH_KEY = 'nb-unsaved';
  const STEP = 12;
  const MENU_MARGIN = 6;
  const MENU_FALLBACK_W = 132;
  const MENU_FALLBACK_H = 210;
  const NEW_BOOK_NAME = '新笔记本'; // a folder name, the same in every language
  const CONFLICT_TEXT = '这个文件在磁盘上更新了（可能是别的编辑器或同步客户端改的）。';
  const RAW_REFUSAL = '这一段是原样保留的，Ctrl+E 到源码里改';
  const KEYS_RICH = 'Ctrl+S 保存 · Ctrl+B 粗体 · Ctrl+K 链接 · Ctrl+E 源码 · F2 改名 · Esc 关闭';
  const KEYS_SRC = '源码模式 · Ctrl+E 所见即所得 · Ctrl+S 保存 · Esc 关闭';
  const KEYS_SRC_UNFAITHFUL = '源码模式：这个文件的写法还原不成一模一样 · Ctrl+E 强行所见即所得 · Ctrl+S 保存';
  // The backtick is written \x60 so that no tool takes it for a template.
  const BLOCK_RULE = /^(#{1,6}|[-*+]|\d{1,9}[.)]|>|\x60{3}) $/;
  const TASK_RULE = /^\[( |x|X)\][  ]$/;
  const INLINE_RULES = [
    [/(?<![\w*_])\*\*([^*\s](?:[^*]*[^*\s])?)\*\*$/, 'b'],
    [/(?<![\w*])\*([^*\s](?:[^*]*[^*\s])?)\*$/, 'i'],
    [/~~([^~\s](?:[^~]*[^~\s])?)~~$/, 's'],
    [/(?<!\x60)\x60([^\x60\s](?:[^\x60]*[^\x60\s])?)\x60$/, 'code'],
  ];
  const CMDS = {
    bold: ['bold'],
    italic: ['italic'],
    strike: ['strikeThrough'],
    hr: ['insertHorizontalRule'],
    h1: ['formatBlock', '<h1>'],
    h2: ['formatBlock', '<h2>'],
    h3: ['formatBlock', '<h3>'],
    quote: ['formatBlock', '<blockquote>'],
    pre: ['formatBlock', '<pre>'],
  };
  const TABLE_HTML = '<table data-nb-new="1"><thead><tr><th></th><th></th><th></th></tr></thead>' +
    '<tbody><tr><td></td><td></td><td></td></tr><tr><td></td><td></td><td></td></tr></tbody></table>';
  const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
  const CLICK_OPENS = new Set(['http', 'https', 'mailto']);
  const BLOCK_SEL = 'p, div, h1, h2, h3, h4, h5, h6, li, blockquote, pre, td, th';
  const LIFT_PARENT = /^(P|DIV|H[1-6])$/;
  const INLINE_WRAP = /^(B|I|S|U|EM|STRONG|STRIKE|DEL|SPAN|FONT|CODE)$/;
  const GLYPH_SHUT = '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true"><path d="M7 9l5 5 5-5M7 4l5 5 5-5" fill="none" stroke="currentColor" stroke-width="1.8"/></svg>';
  const GLYPH_OPEN = '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true"><path d="M7 15l5-5 5 5M7 20l5-5 5 5" fill="none" stroke="currentColor" stroke-width="1.8"/></svg>';

  const $ = (id) => document.getElementById(id);
  const { errText } = window.__page;
  const t = (s, p) => (typeof window.__t === 'function' ? window.__t(s, p) : window.__page.t(s, p));
  const tf = (s, p) => (typeof window.__tf === 'function' ? window.__tf(s, p) : window.__page.t(s, p));

  // --- frame state -------------------------------------------------------
  let api = null;
  let railOn = true;
  let noticeOn = false;
  let noticeKind = '';
  let menu = null;
  // --- the open note -----------------------------------------------------
  let cur = null;
  let token = 0;
  let base = '';
  let dirty = false;
  let conflict = false;
  let seq = 0;
  let timer = null;
  let chain = Promise.resolve();
  let mode = 'rich';
  let roundTrips = true;
  let srcRaw = null;
  let srcBase = null;
  let composing = false;
  let sending = null;
  // Start-up opens the first note (or the one kept through a reload); a show
  // that comes meanwhile waits for it rather than opening one of its own.
  let started = false;
  let startDone = null;
  const starting = new Promise((resolve) => { startDone = resolve; });
  // Counts every change of the editors' text, so a save can tell whether
  // the editor still holds what it wrote without reading a large note twice.
  let edits = 0;
  // --- the rail ----------------------------------------------------------
  let root = '';
  let books = [];
  let looseCount = 0;
  const opened = new Set();
  let nameq = '';
  let hits = null;
  let hitErr = '';
  let hitSeq = 0;
  let hitTimer = null;
  let listing = '';
  let renaming = null;
  // The tree is a virtual list (see planTree): the notes of a notebook come
  // a page at a time from list_notes, kept per notebook path as
  // { notes, got: page -> treeGen it was read in, asking: page -> promise }.
  let treeGen = 0;
  const pages = new Map();
  let plan = null;
  let drawnKey = '';
  // --- editing -----------------------------------------------------------
  let inRule = false;
  let pastePending = null;
  let lastMade = null;
  let lastKeyAt = -Infinity;
  let lagBase = Infinity;
  let keysBehind = false;
  let pendingTool = null;

  const E = {};
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  };
  const call = (name, args) => (api ? api(name, args || {}) : Promise.reject('no bridge'));
  const isComposingKey = (e) => e.isComposing || e.keyCode === 229;
  const same = (a, book, name) => !!a && a.book === book && a.name === name;

  // --- paths -------------------------------------------------------------
  const notePath = (n) => (n.book ? n.book + '/' : '') + n.name + '.md';
  // The absolute path of a note or picture: the notes root as list_notebooks
  // reports it, then every segment, "/" between them.
  const joinPath = (r, ...parts) => {
    const segs = [String(r || '').replace(/[/\\]+$/, '')];
    for (const p of parts) for (const s of String(p || '').split(/[/\\]/)) if (s) segs.push(s);
    return segs.join('/');
  };
  const parentOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
  const under = (path, top) => path === top || path.startsWith(top + '/');

  // --- state line, notice strip, row menu ---------------------------------
  // Set on every keystroke: an unchanged text is left alone, so typing in a
  // long note does not lay the header out again.
  function setState(text, warn) {
    if (E.state.textContent !== text) E.state.textContent = text;
    E.state.classList.toggle('warn', !!warn);
  }

  function showNotice(text, actions, detail) {
    hideNotice();
    E.gaptext.textContent = text;
    if (detail) E.gaptext.append(el('span', 'nb-gapdetail', detail));
    for (const a of actions) {
      const b = el('button', 'nb-act' + (a.danger ? ' danger' : ''), a.label);
      b.type = 'button';
      b.addEventListener('click', () => a.run());
      E.gapacts.append(b);
    }
    E.gap.hidden = false;
    noticeOn = true;
  }

  function hideNotice() {
    E.gap.hidden = true;
    E.gaptext.textContent = '';
    E.gapacts.replaceChildren();
    noticeOn = false;
    noticeKind = '';
  }

  function closeMenu() {
    if (!menu) return;
    menu = null;
    E.menu.hidden = true;
    E.menu.replaceChildren();
  }

  function paintMenu() {
    E.menu.querySelectorAll('.nb-mi').forEach((b) => b.classList.toggle('sel', Number(b.dataset.i) === menu.sel));
  }

  function runMenuItem(i) {
    const item = menu && menu.items[i];
    closeMenu();
    if (item && item.run) item.run();
  }

  function openMenu(event, items, row) {
    closeMenu();
    menu = { items, sel: items.findIndex((it) => !it.sep) };
    items.forEach((it, i) => {
      if (it.sep) { E.menu.append(el('div', 'nb-div')); return; }
      const b = el('button', 'nb-mi' + (it.danger ? ' danger' : ''), it.label);
      b.type = 'button';
      b.dataset.i = String(i);
      b.addEventListener('mouseenter', () => { if (menu) { menu.sel = i; paintMenu(); } });
      b.addEventListener('click', () => runMenuItem(i));
      E.menu.append(b);
    });
    paintMenu();
    E.menu.hidden = false;
    // The menu is placed in the card's padding box, inside its border.
    const card = E.nb.getBoundingClientRect();
    const left = card.left + E.nb.clientLeft;
    const top = card.top + E.nb.clientTop;
    const rr = row ? row.getBoundingClientRect() : card;
    const px = event && event.clientX ? event.clientX : rr.left;
    const py = event && event.clientY ? event.clientY : rr.bottom;
    const w = E.menu.offsetWidth || MENU_FALLBACK_W;
    const h = E.menu.offsetHeight || MENU_FALLBACK_H;
    const x = Math.max(MENU_MARGIN, Math.min(px - left, E.nb.clientWidth - w - MENU_MARGIN));
    const y = Math.max(MENU_MARGIN, Math.min(py - top, E.nb.clientHeight - h - MENU_MARGIN));
    E.menu.style.left = x + 'px';
    E.menu.style.top = y + 'px';
  }

  function menuKey(e) {
    const n = menu.items.length;
    const step = (d) => {
      let i = menu.sel;
      for (let k = 0; k < n; k++) {
        i = (i + d + n) % n;
        if (!menu.items[i].sep) break;
      }
      menu.sel = i;
      paintMenu();
    };
    switch (e.key) {
      case 'ArrowDown': e.preventDefault(); step(1); return;
      case 'ArrowUp': e.preventDefault(); step(-1); return;
      case 'Enter':
        if (isComposingKey(e)) return;
        e.preventDefault();
        runMenuItem(menu.sel);
        return;
      case 'Escape': case 'ArrowLeft': case 'ArrowRight':
        e.preventDefault();
        closeMenu();
        return;
      default:
    }
  }

  function close() {
    if (!api) return;
    call('hide_notebook', {}).catch(() => {});
  }

  // --- preferences and the rail switch ------------------------------------
  function paintRail() {
    E.rail.hidden = !railOn;
    E.railbtn.setAttribute('aria-pressed', railOn ? 'true' : 'false');
  }

  async function applyPrefs() {
    let p;
    try {
      p = await call('get_prefs', {});
    } catch (e) {
      return;
    }
    if (!p || typeof p !== 'object' || Array.isArray(p)) return;
    document.documentElement.setAttribute('data-theme', window.__themeNow || 'dark');
    railOn = p.notebookRail !== false;
    paintRail();
  }

  function toggleRail() {
    railOn = !railOn;
    const asked = railOn;
    paintRail();
    call('set_notebook_rail', { on: asked }).catch((e) => {
      railOn = !asked;
      paintRail();
      setState(errText(e), true);
    });
  }

  // --- the two surfaces -----------------------------------------------------
  function setSrc(text) {
    srcRaw = text;
    srcBase = text.replace(/\r\n/g, '\n');
    E.src.value = text;
  }

  function readEditor() {
    if (mode === 'src') return E.src.value;
    return window.Md.serialize(window.Md.fromDom(E.text));
  }

  // The text a save sends: the file's own bytes while the source box still
  // holds what it was given (the box reports CRLF as LF).
  function editorText() {
    const text = readEditor();
    if (mode === 'src' && srcRaw !== null && text === srcBase) return srcRaw;
    return text;
  }

  function mountRich(text) {
    window.Md.mount(E.text, text);
    hydrateImages(E.text);
  }

  function writeEditor(text) {
    edits++;
    setSrc(text);
    mountRich(text);
    roundTrips = window.Md.faithful(text);
    setMode(roundTrips ? 'rich' : 'src');
  }

  function setMode(m) {
    mode = m;
    E.srcbtn.setAttribute('aria-pressed', m === 'src' ? 'true' : 'false');
    E.keys.textContent = m === 'rich' ? t(KEYS_RICH) : roundTrips ? t(KEYS_SRC) : t(KEYS_SRC_UNFAITHFUL);
    E.keys.classList.toggle('warn', !roundTrips);
    showPane();
    closeMenu();
  }

  function showPane() {
    E.text.hidden = !(cur && mode === 'rich');
    E.src.hidden = !(cur && mode === 'src');
    E.tools.hidden = !(cur && mode === 'rich');
    E.empty.hidden = !!cur;
  }

  function focusEditor() {
    if (!cur) return;
    (mode === 'rich' ? E.text : E.src).focus();
  }

  function toggleMode() {
    if (!cur) return;
    edits++;
    if (mode === 'rich') {
      setSrc(readEditor());
      setMode('src');
    } else {
      const v = E.src.value;
      mountRich(srcRaw !== null && v === srcBase ? srcRaw : v);
      setMode('rich');
    }
    focusEditor();
  }

  function setTitle() {
    E.title.textContent = cur ? cur.name : t('笔记本');
    E.title.classList.toggle('dim', !cur);
    E.path.textContent = cur ? notePath(cur) : '';
    E.path.title = cur ? joinPath(root, cur.book, cur.name + '.md') : '';
  }

  function closeNote() {
    clearTimeout(timer);
    timer = null;
    cur = null;
    dirty = false;
    conflict = false;
    writeEditor('');
    setTitle();
    showPane();
  }

  // --- loading and saving ---------------------------------------------------
  async function load(book, name) {
    const my = ++seq;
    showPane();
    let r;
    try {
      r = await call('read_note', { book, name });
      if (!r || typeof r.text !== 'string') throw new Error('read_note: no text');
    } catch (e) {
      if (my !== seq) return;
      setState(errText(e), true);
      if (same(cur, book, name)) closeNote();
      await loadTree();
      return;
    }
    if (my !== seq) return;
    clearTimeout(timer);
    timer = null;
    // A note read from disk replaces what was kept, except the kept note
    // itself while start-up puts its text back.
    if (started) unstash();
    cur = { book, name };
    token = typeof r.mtime === 'number' ? r.mtime : 0;
    base = r.text;
    dirty = false;
    conflict = false;
    hideNotice();
    writeEditor(r.text);
    setTitle();
    setState(t('已保存'));
    showPane();
    renderTree();
    focusEditor();
  }

  function showConflict() {
    showNotice(t(CONFLICT_TEXT), [
      { label: t('重新载入'), run: queueReload },
      { label: t('仍然覆盖'), run: () => queueSave(true) },
    ]);
    noticeKind = 'conflict';
  }

  async function save(force, always) {
    if (!cur) return;
    if (!dirty && !force && !always) return;
    const { book, name } = cur;
    try {
      const text = editorText();
      const at = edits;
      if (dirty) stash(text, text);
      let r;
      try {
        r = await call('write_note', { book, name, text, mtime: token, base, force: !!force });
      } finally {
        sending = null;
      }
      if (!same(cur, book, name)) return;
      if (!r || typeof r.written !== 'boolean') throw new Error('write_note: no answer');
      if (r.written) {
        token = r.mtime;
        base = text;
        dirty = edits !== at && editorText() !== text;
        if (!dirty) unstash(book, name);
        conflict = false;
        if (noticeKind === 'conflict') hideNotice();
        setState(dirty ? t('正在保存…') : t('已保存'));
      } else {
        conflict = true;
        setState(t('磁盘上更新了'), true);
        showConflict();
      }
    } catch (e) {
      setState(errText(e), true);
    }
  }

  function queueSave(force, always) {
    chain = chain.then(() => save(force, always)).catch(() => {});
    return chain;
  }

  function queueReload() {
    if (!cur) return chain;
    const { book, name } = cur;
    chain = chain.then(() => load(book, name)).catch(() => {});
    return chain;
  }

  function scheduleSave() {
    edits++;
    dirty = true;
    if (conflict) {
      // No write while the question is open; the text is still kept.
      setState(t('磁盘上更新了'), true);
      clearTimeout(timer);
      timer = setTimeout(() => { timer = null; if (cur && dirty) stash(editorText()); }, SAVE_DEBOUNCE_MS);
      return;
    }
    setState(t('正在保存…'));
    clearTimeout(timer);
    timer = setTimeout(() => { timer = null; queueSave(false); }, SAVE_DEBOUNCE_MS);
  }

  function flush() {
    clearTimeout(timer);
    timer = null;
    return queueSave(false);
  }

  function saveNow() {
    clearTimeout(timer);
    timer = null;
    return queueSave(false, true);
  }

  // --- unsaved text through a page reload ------------------------------------
  // Kept at the save delay (with the text the save reads anyway), while a
  // conflict holds writes back, and before a toolbar action; gone once the
  // note is clean on disk. `sending` is the text of a write on its way,
  // which may have landed although its answer was lost.
  function stash(text, send) {
    if (!cur) return;
    if (send !== undefined) sending = send;
    try {
      sessionStorage.setItem(STASH_KEY, JSON.stringify({ book: cur.book, name: cur.name, token, base, text, sending }));
    } catch (e) {
      // No storage: the text stays in the editor only, as before.
    }
  }

  function readStash() {
    try {
      const s = JSON.parse(sessionStorage.getItem(STASH_KEY) || 'null');
      const ok = s && typeof s === 'object' && typeof s.book === 'string' && typeof s.name === 'string' &&
        typeof s.text === 'string' && typeof s.base === 'string' && typeof s.token === 'number' &&
        (s.sending === null || typeof s.sending === 'string');
      return ok ? s : null;
    } catch (e) {
      return null;
    }
  }

  // Drops what was kept (for one note only when it is named).
  function unstash(book, name) {
    const s = book === undefined ? null : readStash();
    if (s && (s.book !== book || s.name !== name)) return;
    try { sessionStorage.removeItem(STASH_KEY); } catch (e) { /* nothing kept */ }
  }

  // After a reload: the kept note is opened and its text put back, unsaved.
  // Its write carries the modification time and text of the file as the
  // page knew it then, so a file another program changed meanwhile is not
  // overwritten: the conflict question comes up instead.
  async function restoreStash() {
    const s = readStash();
    if (!s) { unstash(); return false; }
    await load(s.book, s.name);
    if (!same(cur, s.book, s.name)) return !!cur;
    if (base === s.text) { unstash(s.book, s.name); return true; }
    if (s.sending === null || base !== s.sending) {
      token = s.token;
      base = s.base;
    }
    writeEditor(s.text);
    scheduleSave();
    return true;
  }

  // Opening another note while a refused write is unanswered would leave the
  // user's text behind: the note stays, and the question comes back.
  async function selectNote(book, name) {
    openPath(book);
    if (same(cur, book, name)) { focusEditor(); return; }
    await queueSave(false);
    if (conflict) { showConflict(); renderTree(); return; }
    await load(book, name);
  }

  // --- the rail ---------------------------------------------------------------
  function openPath(path) {
    if (!path) return;
    const parts = path.split('/');
    for (let i = 1; i <= parts.length; i++) opened.add(parts.slice(0, i).join('/'));
  }

  async function loadTree() {
    try {
      const r = await call('list_notebooks', {});
      root = r && typeof r.root === 'string' ? r.root : '';
      books = r && Array.isArray(r.books) ? r.books.filter((b) => b && typeof b.path === 'string') : [];
      looseCount = r && Number.isSafeInteger(r.looseCount) ? r.looseCount : 0;
    } catch (e) {
      listing = 'tree';
      plainList([el('div', 'nb-err', errText(e))]);
      return;
    }
    // Every page read before is now of an older disk: drawn until read again.
    treeGen++;
    for (const book of pages.keys()) if (book && !books.some((b) => b.path === book)) pages.delete(book);
    renderTree();
    scheduleSearch(true);
    await inSight();
  }

  const countOf = (path) => books.reduce((n, b) => n + (under(b.path, path) ? b.count | 0 : 0), 0);
  const bookIndent = (depth) => 6 + STEP * depth;
  const noteIndent = (book) => (book ? bookIndent(book.split('/').length - 1) + 22 : 8);

  function renameBox(row) {
    const box = el('input', 'nb-rename');
    box.type = 'text';
    box.spellcheck = false;
    box.autocomplete = 'off';
    box.value = renaming.value;
    const r = renaming;
    let done = false;
    const finish = (commit) => {
      if (done || renaming !== r) return;
      done = true;
      renaming = null;
      if (commit) commitRename(r, box.value); else renderTree();
    };
    box.addEventListener('input', () => { r.value = box.value; });
    box.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter' && !isComposingKey(e)) { e.preventDefault(); finish(true); }
      else if (e.key === 'Escape') { e.preventDefault(); finish(false); }
    });
    box.addEventListener('blur', () => { if (box.isConnected) finish(false); });
    box.addEventListener('mousedown', (e) => e.stopPropagation());
    box.addEventListener('click', (e) => e.stopPropagation());
    row.replaceChildren(box);
    return box;
  }

  function isRenaming(kind, book, name) {
    return !!renaming && renaming.kind === kind && renaming.book === book && renaming.name === name;
  }

  function noteRow(n, cls, indent) {
    const row = el('div', cls);
    row.title = notePath(n);
    row.style.paddingLeft = indent + 'px';
    if (same(cur, n.book, n.name)) row.classList.add('cur');
    row.addEventListener('click', () => selectNote(n.book, n.name));
    row.addEventListener('contextmenu', (e) => { e.preventDefault(); openMenu(e, noteMenu(n.book, n.name), row); });
    return row;
  }

  // --- the tree as a virtual list --------------------------------------------
  // renderTree lays the tree out as segments (a notebook row, the run of a
  // notebook's notes, a hint, the separator) of known heights, and only the
  // rows in sight, with a few beyond each edge, are in the page: an empty
  // block above them and one below stand for the rest. A notebook of 100,000 notes is one segment,
  // and its notes are asked a page at a time as they scroll into sight.
  const ROW_H = 26;
  const HINT_H = 24;
  const LINE_H = 13;
  const NOTES_PAGE = 200;
  const OVERSCAN = 8;

  function planTree() {
    const segs = [];
    let y = 0;
    const push = (seg, h) => { seg.top = y; seg.h = h; segs.push(seg); y += h; };
    if (!books.length && !looseCount) {
      push({ kind: 'hint', text: t('还没有笔记本') }, HINT_H);
      return { segs, height: y };
    }
    const groups = new Map();
    for (const b of books) {
      const p = parentOf(b.path);
      if (!groups.has(p)) groups.set(p, []);
      groups.get(p).push(b);
    }
    const walk = (b) => {
      push({ kind: 'book', b }, ROW_H);
      if (!opened.has(b.path)) return;
      const subs = groups.get(b.path) || [];
      for (const sub of subs) walk(sub);
      const n = b.count | 0;
      if (n) push({ kind: 'notes', book: b.path, n }, n * ROW_H);
      if (!subs.length && !n) push({ kind: 'hint', text: t('空'), indent: noteIndent(b.path) }, HINT_H);
    };
    for (const b of groups.get('') || []) walk(b);
    if (looseCount) {
      push({ kind: 'line' }, LINE_H);
      push({ kind: 'notes', book: '', n: looseCount }, looseCount * ROW_H);
    }
    return { segs, height: y };
  }

  function bookRow(b, out) {
    const row = el('div', 'nb-book');
    row.title = b.path;
    row.style.paddingLeft = bookIndent(b.depth | 0) + 'px';
    const open = opened.has(b.path);
    if (isRenaming('book', b.path, b.path)) {
      out.boxes.push(renameBox(row));
    } else {
      row.append(el('span', 'nb-caret', open ? '▾' : '▸'), el('span', 'nb-name', b.name), el('span', 'nb-count', countOf(b.path)));
      row.addEventListener('click', () => {
        if (opened.has(b.path)) opened.delete(b.path); else opened.add(b.path);
        renderTree();
      });
    }
    row.addEventListener('contextmenu', (e) => { e.preventDefault(); openMenu(e, bookMenu(b), row); });
    return row;
  }

  function noteAt(book, i, out) {
    const pg = pages.get(book);
    const n = pg && pg.notes[i];
    // A page read before the tree was last read is drawn until read again.
    const p = Math.floor(i / NOTES_PAGE);
    if (!pg || pg.got.get(p) !== treeGen) out.want.add(book + '\u0000' + p);
    if (!n) {
      const wait = el('div', 'nb-note nb-wait');
      wait.style.paddingLeft = noteIndent(book) + 'px';
      return wait;
    }
    const row = noteRow(n, 'nb-note', noteIndent(n.book));
    if (isRenaming('note', n.book, n.name)) out.boxes.push(renameBox(row));
    else row.append(el('span', 'nb-name', n.name));
    return row;
  }

  // The rows in sight. `force`: draw even when the same rows are there.
  function drawWindow(force) {
    if (listing !== 'tree' || !plan) return;
    const top = E.tree.scrollTop;
    const from = Math.max(0, top - OVERSCAN * ROW_H);
    // Never more than the window: while the list is laid out anew its box
    // can read as tall as its padding for a moment.
    const view = Math.min(E.tree.clientHeight || window.innerHeight, window.innerHeight);
    const to = top + view + OVERSCAN * ROW_H;
    const out = { rows: [], boxes: [], want: new Set() };
    let first = -1;
    let last = 0;
    for (const seg of plan.segs) {
      if (seg.top + seg.h <= from) continue;
      if (seg.top >= to) break;
      if (seg.kind === 'notes') {
        const i0 = Math.max(0, Math.floor((from - seg.top) / ROW_H));
        const i1 = Math.min(seg.n, Math.ceil((to - seg.top) / ROW_H));
        if (first < 0) first = seg.top + i0 * ROW_H;
        for (let i = i0; i < i1; i++) out.rows.push(noteAt(seg.book, i, out));
        last = seg.top + i1 * ROW_H;
        continue;
      }
      if (first < 0) first = seg.top;
      last = seg.top + seg.h;
      if (seg.kind === 'book') out.rows.push(bookRow(seg.b, out));
      else if (seg.kind === 'line') out.rows.push(el('div', 'nb-line'));
      else {
        const hint = el('div', 'nb-hint', seg.text);
        if (seg.indent !== undefined) hint.style.paddingLeft = seg.indent + 'px';
        out.rows.push(hint);
      }
    }
    if (first < 0) first = 0;
    const key = first + ':' + last + ':' + out.rows.length;
    if (!force && key === drawnKey) return;
    drawnKey = key;
    E.tree.replaceChildren(pad(first), ...out.rows, pad(Math.max(0, plan.height - last)));
    focusBoxes(out.boxes);
    for (const w of out.want) {
      const cut = w.indexOf('\u0000');
      askPage(w.slice(0, cut), Number(w.slice(cut + 1)));
    }
  }

  // One page of a notebook's notes (book '' for the loose ones), asked once
  // for each reading of the tree; a failed page waits for the next one.
  function askPage(book, p) {
    let pg = pages.get(book);
    if (!pg) {
      pg = { notes: [], got: new Map(), asking: new Map() };
      pages.set(book, pg);
    }
    if (pg.got.get(p) === treeGen) return Promise.resolve();
    if (pg.asking.has(p)) return pg.asking.get(p);
    const gen = treeGen;
    const done = call('list_notes', { book, offset: p * NOTES_PAGE, limit: NOTES_PAGE }).then((r) => {
      if (pages.get(book) !== pg) return;
      pg.got.set(p, gen);
      if (!r || !Array.isArray(r.notes) || !Number.isSafeInteger(r.total)) return;
      r.notes.forEach((n, k) => { pg.notes[p * NOTES_PAGE + k] = n; });
      if (pg.notes.length > r.total) pg.notes.length = r.total;
      // The folder changed since the tree was read: its count follows.
      const b = book ? books.find((x) => x.path === book) : null;
      const had = b ? b.count : looseCount;
      if (had !== r.total) {
        if (b) b.count = r.total; else if (!book) looseCount = r.total;
        if (listing === 'tree') renderTree();
      } else {
        drawWindow(true);
      }
    }, () => { pg.got.set(p, gen); }).finally(() => { pg.asking.delete(p); });
    pg.asking.set(p, done);
    return done;
  }

  // Waits for the pages the rows in sight asked for.
  async function inSight() {
    for (let n = 0; n < 3; n++) {
      const busy = [];
      for (const pg of pages.values()) busy.push(...pg.asking.values());
      if (!busy.length) return;
      await Promise.all(busy);
    }
  }

  function focusBoxes(boxes) {
    for (const box of boxes) {
      box.focus();
      if (renaming && renaming.fresh) { box.select(); renaming.fresh = false; }
    }
  }

  function pad(h) {
    const p = el('div', 'nb-pad');
    p.style.height = h + 'px';
    return p;
  }

  // A list that is not the tree: every row in the page.
  function plainList(rows) {
    plan = null;
    drawnKey = '';
    E.tree.replaceChildren(...rows);
  }

  function drawHits(out) {
    if (hitErr) { out.rows.push(el('div', 'nb-err', hitErr)); return; }
    if (hits === null) { out.rows.push(el('div', 'nb-hint', t('搜索中…'))); return; }
    if (!hits.length) { out.rows.push(el('div', 'nb-hint', tf('没有含「{q}」的笔记', { q: nameq }))); return; }
    for (const h of hits) {
      const row = noteRow(h, 'nb-hit', 8);
      row.addEventListener('click', () => openPath(h.book), true);
      if (isRenaming('note', h.book, h.name)) {
        out.boxes.push(renameBox(row));
      } else {
        const sub = (h.book || t('根目录')) + (h.snippet ? ' · ' + h.snippet : '');
        row.append(el('span', 'nb-name', h.name), el('span', 'nb-sub', sub));
      }
      out.rows.push(row);
    }
  }

  function renderTree() {
    const anyOpen = opened.size > 0;
    E.allbtn.setAttribute('aria-pressed', anyOpen ? 'true' : 'false');
    E.allbtn.title = anyOpen ? t('收起全部') : t('展开全部');
    E.allbtn.innerHTML = anyOpen ? GLYPH_OPEN : GLYPH_SHUT;
    const which = nameq ? 'hits' : 'tree';
    const keep = which === listing ? E.tree.scrollTop : 0;
    listing = which;
    if (which === 'hits') {
      const out = { rows: [], boxes: [] };
      drawHits(out);
      plainList(out.rows);
      E.tree.scrollTop = keep;
      focusBoxes(out.boxes);
      return;
    }
    // The whole height first, so the kept offset can be scrolled to.
    plan = planTree();
    E.tree.replaceChildren(pad(plan.height));
    E.tree.scrollTop = keep;
    drawWindow(true);
  }

  function toggleAll() {
    if (opened.size) opened.clear();
    else for (const b of books) opened.add(b.path);
    renderTree();
  }

  // --- search ---------------------------------------------------------------
  function scheduleSearch(quiet) {
    clearTimeout(hitTimer);
    hitTimer = null;
    if (!nameq) {
      hits = null;
      hitErr = '';
      hitSeq++;
      if (!quiet) renderTree();
      return;
    }
    hitTimer = setTimeout(() => { hitTimer = null; runSearch(); }, SEARCH_DEBOUNCE_MS);
  }

  async function runSearch() {
    const query = nameq;
    const my = ++hitSeq;
    renderTree();
    let found;
    let failure = '';
    try {
      found = await call('search_notes', { query });
    } catch (e) {
      failure = errText(e);
    }
    if (my !== hitSeq || nameq !== query) return;
    hits = failure ? [] : Array.isArray(found) ? found : [];
    hitErr = failure;
    renderTree();
  }

  function clearSearch() {
    E.q.value = '';
    nameq = '';
    scheduleSearch();
  }

  // --- row menus and their actions -------------------------------------------
  function noteMenu(book, name) {
    return [
      { label: t('改名'), run: () => startRename('note', book, name) },
      { label: t('在资源管理器中显示'), run: () => call('reveal_note', { book, name }).catch((e) => setState(errText(e), true)) },
      { sep: true },
      { label: t('删除到回收站'), danger: true, run: () => deleteNote(book, name) },
    ];
  }

  function bookMenu(b) {
    return [
      { label: t('新建笔记'), run: () => newNote(b.path) },
      { label: t('改名'), run: () => startRename('book', b.path, b.path) },
      { label: t('打开笔记目录'), run: () => call('open_notes_root', {}).catch((e) => setState(errText(e), true)) },
      { sep: true },
      { label: t('删除笔记本'), danger: true, run: () => askDeleteBook(b) },
    ];
  }

  function startRename(kind, book, name) {
    const shown = kind === 'book' ? book.slice(book.lastIndexOf('/') + 1) : name;
    renaming = { kind, book, name, value: shown, old: shown, fresh: true };
    renderTree();
    // The tree draws only the rows in sight: the row being named is brought there.
    if (!E.tree.querySelector('.nb-rename')) scrollToRow(kind === 'book' ? book : notePath({ book, name }));
  }

  // The row may be outside the drawn window: its place is found in the plan
  // (a note only when its page has been read) and the window drawn there.
  function scrollToRow(title) {
    const find = () => Array.from(E.tree.children).find((r) => r.title && r.title === title);
    let row = find();
    if (!row && listing === 'tree' && plan) {
      let y = null;
      for (const seg of plan.segs) {
        if (seg.kind === 'book' && seg.b.path === title) y = seg.top;
        if (seg.kind === 'notes') {
          const pg = pages.get(seg.book);
          const i = pg ? pg.notes.findIndex((n) => n && notePath(n) === title) : -1;
          if (i >= 0 && i < seg.n) y = seg.top + i * ROW_H;
        }
        if (y !== null) break;
      }
      if (y !== null) {
        E.tree.scrollTop = Math.max(0, y - E.tree.clientHeight / 2);
        drawWindow(true);
        row = find();
      }
    }
    if (row) row.scrollIntoView({ block: 'nearest' });
  }

  async function commitRename(r, value) {
    const to = value.trim();
    if (!to || to === r.old) { renderTree(); return; }
    // A write of the open note still on its way would land under the old
    // name after the move, and its answer would be dropped with the token
    // it carries: the move waits for the writes asked before it.
    if (cur && (r.kind === 'note' ? same(cur, r.book, r.name) : under(cur.book, r.book))) await chain;
    if (r.kind === 'note') {
      let fresh;
      try {
        fresh = await call('rename_note', { book: r.book, name: r.name, to });
      } catch (e) {
        renderTree();
        setState(errText(e), true);
        return;
      }
      const newName = typeof fresh === 'string' ? fresh : to;
      if (same(cur, r.book, r.name)) { cur.name = newName; setTitle(); }
      await loadTree();
      scrollToRow(notePath({ book: r.book, name: newName }));
      return;
    }
    let path;
    try {
      path = await call('rename_notebook', { name: r.book, to });
    } catch (e) {
      renderTree();
      setState(errText(e), true);
      return;
    }
    if (typeof path !== 'string') path = (parentOf(r.book) ? parentOf(r.book) + '/' : '') + to;
    const move = (p) => (under(p, r.book) ? path + p.slice(r.book.length) : p);
    if (cur) cur.book = move(cur.book);
    const was = Array.from(opened);
    opened.clear();
    for (const p of was) opened.add(move(p));
    await loadTree();
    scrollToRow(path);
    setTitle();
  }

  async function newNote(inBook) {
    await queueSave(false);
    if (conflict) { showConflict(); return; }
    clearSearch();
    let book = inBook;
    if (typeof book !== 'string') book = cur ? cur.book : books.length ? books[0].path : '';
    openPath(book);
    try {
      const meta = await call('create_note', { book, name: null });
      await loadTree();
      await load(meta.book, meta.name);
    } catch (e) {
      setState(errText(e), true);
    }
  }

  async function newBook() {
    clearSearch();
    try {
      const name = await call('create_notebook', { name: NEW_BOOK_NAME });
      await loadTree();
      startRename('book', name, name);
    } catch (e) {
      setState(errText(e), true);
    }
  }

  async function deleteNote(book, name) {
    try {
      await queueSave(false);
      await call('delete_note', { book, name });
      if (same(cur, book, name)) {
        hideNotice();
        closeNote();
        setState('');
      }
      await loadTree();
    } catch (e) {
      setState(errText(e), true);
    }
  }

  function askDeleteBook(b) {
    const n = countOf(b.path);
    showNotice(tf('「{name}」里有 {n} 条笔记，整个删到回收站？', { n, name: b.name }), [
      { label: t('删除'), danger: true, run: () => deleteBook(b.path) },
      { label: t('取消'), run: hideNotice },
    ]);
  }

  async function deleteBook(path) {
    hideNotice();
    if (cur && under(cur.book, path)) closeNote();
    try {
      await call('delete_notebook', { name: path });
      await loadTree();
    } catch (e) {
      setState(errText(e), true);
    }
  }

  async function openFirst() {
    const b = books.find((x) => x.count > 0);
    const book = b ? b.path : looseCount ? '' : null;
    if (book !== null) {
      await askPage(book, 0);
      const pg = pages.get(book);
      const first = pg && pg.notes[0];
      if (first) return load(book, first.name);
    }
    showPane();
    return undefined;
  }

  // --- the rich surface: selection helpers ------------------------------------
  const escapeHtml = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const escapeAttr = (s) => escapeHtml(s).replace(/"/g, '&quot;');

  function selRange() {
    const sel = window.getSelection();
    return sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  }

  function caretIn(node) {
    const r = selRange();
    return !!r && node.contains(r.startContainer);
  }

  function snapshotRange() {
    const r = selRange();
    return r && E.text.contains(r.commonAncestorContainer) ? r.cloneRange() : null;
  }

  function restoreRange(r) {
    if (!r || !E.text.contains(r.startContainer) || !E.text.contains(r.endContainer)) return false;
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    return true;
  }

  function placeCaret(node, offset) {
    const r = document.createRange();
    r.setStart(node, offset);
    r.collapse(true);
    restoreRange(r);
  }

  function caretAfter(node) {
    const r = document.createRange();
    r.setStartAfter(node);
    r.collapse(true);
    restoreRange(r);
  }

  const startElement = () => {
    const r = selRange();
    if (!r) return null;
    const n = r.startContainer;
    return n.nodeType === 1 ? n : n.parentElement;
  };

  // The nearest element of `sel` around the selection's start, inside the
  // editor (the editor itself included).
  function around(sel) {
    const start = startElement();
    if (!start || !E.text.contains(start)) return null;
    const found = start.closest(sel);
    return found && E.text.contains(found) ? found : null;
  }

  function caretBlock() {
    const b = around(BLOCK_SEL);
    return b && b.isContentEditable ? b : null;
  }

  function opaque(b) {
    if (!b || b.tagName === 'PRE') return true;
    const raw = b.closest('.' + window.Md.RAW_CLASS);
    return !!raw && E.text.contains(raw);
  }

  const caretItem = () => { const li = around('li'); return li && li !== E.text ? li : null; };
  const caretCell = () => { const c = around('td, th'); return c && c !== E.text ? c : null; };

  const exec = (cmd, value) => document.execCommand(cmd, false, value);

  // Runs one of the page's own edits: the input events it raises are the
  // page's, not the user's typing.
  function own(fn) {
    const was = inRule;
    inRule = true;
    try { return fn(); } finally { inRule = was; }
  }

  // --- typing rules -------------------------------------------------------------
  function emptyBlock(b) {
    const r = document.createRange();
    r.selectNodeContents(b);
    restoreRange(r);
    exec('delete');
  }

  // A line typed straight into the editor (a new note's first lines) has no
  // block of its own: its text node stands between line breaks or blocks,
  // and the rule reads that line only, never the whole note.
  const lineEdge = (x) => !x || (x.nodeType === 1 && /^(BR|P|DIV|H[1-6]|HR|PRE|BLOCKQUOTE|UL|OL|TABLE)$/.test(x.tagName));

  function blockRule() {
    let b = caretBlock();
    if (opaque(b) || b.tagName === 'TD' || b.tagName === 'TH') return;
    if (b === E.text) {
      const r = selRange();
      const n = r && r.startContainer;
      if (!n || n.nodeType !== 3 || n.parentNode !== E.text || !lineEdge(n.previousSibling) || !lineEdge(n.nextSibling)) return;
      b = n;
    }
    const text = b.textContent;
    if (b.tagName === 'LI') {
      const m = TASK_RULE.exec(text);
      if (m) {
        own(() => {
          emptyBlock(b);
          const li = caretItem() || b;
          makeTask(li, m[1] !== ' ', m[1]);
        });
        return;
      }
    }
    const m = BLOCK_RULE.exec(text);
    if (!m) return;
    const mark = m[1];
    const bullet = /^[-*+]$/.test(mark);
    if (b.tagName === 'LI' && bullet) return;
    own(() => {
      emptyBlock(b);
      if (mark === '>') exec('formatBlock', '<blockquote>');
      else if (mark === '```') exec('formatBlock', '<pre>');
      else if (bullet) listCommand('ul');
      else if (/^\d/.test(mark)) listCommand('ol');
      else exec('formatBlock', '<h' + mark.length + '>');
    });
  }

  // The page's own inline elements are made on the document through a range:
  // the engines' insertHTML restyles some of them (a code element came back
  // as a styled span, a bold run inside a heading as nothing), and the file
  // would lose them.
  function replaceRun(range, tag, inner) {
    const made = document.createElement(tag);
    made.textContent = inner;
    range.deleteContents();
    range.insertNode(made);
    lastMade = made;
    caretAfter(made);
    return made;
  }

  // The rules look at the caret's line of its text node only, and at most
  // INLINE_REACH characters of it: a long pasted text is not searched again
  // on every key.
  const INLINE_REACH = 1000;
  function inlineRule() {
    const r = selRange();
    if (!r || !r.collapsed || r.startContainer.nodeType !== 3 || !E.text.contains(r.startContainer)) return;
    if (opaque(caretBlock())) return;
    const node = r.startContainer;
    const from = Math.max(node.data.lastIndexOf('\n', r.startOffset - 1) + 1, r.startOffset - INLINE_REACH);
    const before = node.data.slice(from, r.startOffset);
    for (const [re, tag] of INLINE_RULES) {
      const m = re.exec(before);
      if (!m) continue;
      const run = document.createRange();
      run.setStart(node, from + m.index);
      run.setEnd(node, r.startOffset);
      replaceRun(run, tag, m[1]);
      return;
    }
  }

  // Just after an element the page made, both engines would put the next
  // typed text inside it; it belongs after it.
  function caretJustAfter(made) {
    const r = selRange();
    if (!r || !r.collapsed || !made.isConnected) return false;
    if (r.startContainer === made.parentNode) return r.startOffset === Array.prototype.indexOf.call(made.parentNode.childNodes, made) + 1;
    if (!made.contains(r.startContainer)) return false;
    const rest = document.createRange();
    rest.setStart(r.startContainer, r.startOffset);
    rest.setEnd(made, made.childNodes.length);
    return rest.toString() === '';
  }

  function onBeforeInput(e) {
    if ((e.inputType === 'insertParagraph' || e.inputType === 'insertLineBreak') && caretCell()) {
      e.preventDefault();
      return;
    }
    const made = lastMade;
    if (!made || e.inputType !== 'insertText' || typeof e.data !== 'string' || composing) return;
    if (!caretJustAfter(made)) { lastMade = null; return; }
    lastMade = null;
    e.preventDefault();
    const next = made.nextSibling;
    let tn;
    if (next && next.nodeType === 3) {
      next.insertData(0, e.data);
      tn = next;
    } else {
      tn = document.createTextNode(e.data);
      made.parentNode.insertBefore(tn, next);
    }
    placeCaret(tn, e.data.length);
    typed(e.data);
  }

  // --- task items ---------------------------------------------------------------
  const boxOf = (li) => Array.from(li.children).find((c) => c.getAttribute('data-md-check') === '1') || null;

  function ensureBox(li) {
    if (!boxOf(li)) {
      const r = selRange();
      const atStart = !!r && r.collapsed && r.startOffset === 0 &&
        (r.startContainer === li || (li.firstChild && r.startContainer === li.firstChild));
      const box = window.Md.checkBox(document);
      li.insertBefore(box, li.firstChild);
      if (atStart) caretAfter(box);
    }
    window.Md.lineAnchor(li, document);
  }

  function makeTask(li, ticked, typed) {
    li.setAttribute('data-md-task', ticked ? '1' : '0');
    if (typed && typed !== ' ' && typed !== 'x') li.setAttribute('data-md-box', typed);
    ensureBox(li);
  }

  function repairTasks() {
    const li = caretItem();
    if (li && li.hasAttribute('data-md-task') && !boxOf(li)) ensureBox(li);
  }

  function taskButton() {
    let li = caretItem();
    if (!li) {
      listCommand('ul');
      li = caretItem();
    }
    if (li) {
      if (!li.hasAttribute('data-md-task')) makeTask(li, false, ' ');
      else li.setAttribute('data-md-task', li.getAttribute('data-md-task') === '1' ? '0' : '1');
    }
    scheduleSave();
  }

  // --- lists --------------------------------------------------------------------
  // The browser nests a new list inside the line it was made from; the
  // Markdown module would read that line as a paragraph and write the list as
  // plain text, so the list is moved out to stand after the line.
  function listCommand(tag) {
    own(() => exec(tag === 'ol' ? 'insertOrderedList' : 'insertUnorderedList'));
    const list = around('ul, ol');
    if (!list || list === E.text) return;
    const parent = list.parentElement;
    if (!parent || parent === E.text || !LIFT_PARENT.test(parent.tagName)) return;
    const kept = snapshotRange();
    parent.parentNode.insertBefore(list, parent.nextSibling);
    const leftover = Array.from(parent.childNodes).every((c) =>
      (c.nodeType === 3 && /^[ \t\r\n]*$/.test(c.data)) || (c.nodeType === 1 && c.tagName === 'BR'));
    if (!parent.attributes.length && leftover) parent.remove();
    if (kept && list.contains(kept.startContainer) && list.contains(kept.endContainer)) {
      restoreRange(kept);
    } else {
      const items = list.querySelectorAll(':scope > li');
      const last = items.length ? items[items.length - 1] : list;
      caretAtEnd(last);
    }
  }

  function caretAtEnd(node) {
    let k = node.childNodes.length;
    while (k > 0 && node.childNodes[k - 1].nodeType === 1 && node.childNodes[k - 1].tagName === 'BR') k--;
    const prev = k > 0 ? node.childNodes[k - 1] : null;
    if (prev && prev.nodeType === 3) placeCaret(prev, prev.data.length);
    else placeCaret(node, k);
  }

  // Enter on an empty item: the browser would make another empty item, so
  // the item goes (and after the last one, the list ends in a paragraph).
  function dropBareItem(e) {
    const r = selRange();
    if (!r || !r.collapsed) return;
    const li = caretItem();
    if (!li || !window.Md.bareItem(li)) return;
    e.preventDefault();
    const list = li.parentElement;
    const prev = li.previousElementSibling;
    const next = li.nextElementSibling;
    if (next) {
      li.remove();
      if (prev) caretAtEnd(prev);
      else {
        const box = boxOf(next);
        if (box) caretAfter(box); else placeCaret(next, 0);
      }
    } else {
      const p = window.Md.blankParagraph(document, list.nextElementSibling);
      li.remove();
      if (list.querySelector(':scope > li')) list.parentNode.insertBefore(p, list.nextSibling);
      else list.replaceWith(p);
      placeCaret(p, 0);
    }
    scheduleSave();
  }

  // --- links ----------------------------------------------------------------------
  function askLink() {
    const kept = snapshotRange();
    const box = el('input');
    box.type = 'text';
    box.placeholder = 'https://';
    box.spellcheck = false;
    box.autocomplete = 'off';
    const ok = () => {
      const addr = box.value.trim();
      hideNotice();
      E.text.focus();
      restoreRange(kept);
      if (!addr) return;
      if (/[\s()<>"']/.test(addr)) { setState(t('链接地址里不能有空格或括号'), true); return; }
      const r = selRange();
      if (!r || r.collapsed) exec('insertHTML', '<a href="' + escapeAttr(addr) + '">' + escapeHtml(addr) + '</a>');
      else exec('createLink', addr);
      scheduleSave();
    };
    showNotice(t('链接地址：'), [
      { label: t('确定'), run: ok },
      { label: t('取消'), run: () => { hideNotice(); focusEditor(); } },
    ]);
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !isComposingKey(e)) { e.preventDefault(); e.stopPropagation(); ok(); }
    });
    E.gapacts.prepend(box);
    box.focus();
  }

  function openAddress(addr) {
    call('open_path', { path: addr }).catch((e) => setState(errText(e), true));
  }

  // A click on a link never navigates the panel. Web and mail addresses open
  // at once; any other scheme may start a program, so it is shown whole and
  // opens only when the user says so.
  function followLink(a) {
    const addr = a.getAttribute('href') ?? a.getAttribute('data-md-href') ?? '';
    const m = SCHEME.exec(addr);
    if (!m) { setState(t('相对路径的链接要等阶段 3 的图片/附件支持'), true); return; }
    const scheme = m[0].slice(0, -1).toLowerCase();
    if (CLICK_OPENS.has(scheme)) { openAddress(addr); return; }
    showNotice(t('用默认程序打开这个地址？'), [
      { label: t('打开'), run: () => { hideNotice(); openAddress(addr); } },
      { label: t('取消'), run: () => { hideNotice(); focusEditor(); } },
    ], addr);
  }

  // --- the toolbar --------------------------------------------------------------
  function runCmd(name) {
    if (!cur || mode !== 'rich') return;
    if (!caretIn(E.text)) E.text.focus();
    const b = caretBlock();
    if (opaque(b)) { setState(t(RAW_REFUSAL), true); return; }
    switch (name) {
      case 'code': {
        const sel = window.getSelection();
        if (!sel.rangeCount || sel.isCollapsed) { setState(t('先选中要作为代码的文字'), true); return; }
        replaceRun(sel.getRangeAt(0), 'code', sel.toString());
        scheduleSave();
        return;
      }
      case 'task': taskButton(); return;
      case 'link': askLink(); return;
      case 'table': insertTable(); return;
      case 'ul': case 'ol': listCommand(name); scheduleSave(); return;
      case 'hr': insertRule(); return;
      default: {
        const c = CMDS[name];
        if (!c) return;
        own(() => exec(c[0], c[1]));
        scheduleSave();
      }
    }
  }

  // A toolbar press acts where the typing before it went. Key presses come
  // in order but may arrive after the press: it waits for a quiet moment,
  // or runs at once when a key pressed after it arrives (by the events'
  // time stamps, which are the input's own), before that key is handled.
  function toolWhenTyped(name, at) {
    if (pendingTool) runPendingTool();
    const p = { name, at, since: performance.now(), timer: null };
    pendingTool = p;
    const check = () => {
      if (pendingTool !== p) return;
      const now = performance.now();
      if ((composing || (keysBehind && now - lastKeyAt < TYPED_QUIET_MS)) && now - p.since < TYPED_WAIT_MS) {
        p.timer = setTimeout(check, TYPED_QUIET_MS / 3);
        return;
      }
      runPendingTool();
    };
    check();
  }

  function runPendingTool() {
    const p = pendingTool;
    if (!p) return;
    pendingTool = null;
    clearTimeout(p.timer);
    if (dirty && cur && mode === 'rich') stash(editorText());
    runCmd(p.name);
  }

  // A key's input time and its arrival are on clocks of their own; the
  // smallest difference since typing began stands for an empty queue.
  function onKeyArrived(e) {
    if (pendingTool && e.type === 'keydown' && e.timeStamp >= pendingTool.at) runPendingTool();
    const now = performance.now();
    if (now - lastKeyAt > KEYS_IDLE_MS) lagBase = Infinity;
    const lag = now - e.timeStamp;
    lagBase = Math.min(lagBase, lag);
    keysBehind = lag - lagBase > KEYS_BEHIND_MS;
    lastKeyAt = now;
  }

  // A line that holds nothing: blank text, line breaks, and the empty
  // inline elements the engines leave when a line is split (a bold run).
  const blankLine = (n) => Array.from(n.childNodes).every((c) =>
    (c.nodeType === 3 && /^[ \t\r\n]*$/.test(c.data)) ||
    (c.nodeType === 1 && (c.tagName === 'BR' || (INLINE_WRAP.test(c.tagName) && blankLine(c)))));

  // The empty line a table or rule was made on, when the engine put the new
  // block beside it rather than in it: it would be written as blank lines.
  function dropLeftLine(line, made) {
    if (!line || line === E.text || !line.isConnected || line.contains(made) || !E.text.contains(line)) return;
    if (LIFT_PARENT.test(line.tagName) && blankLine(line)) line.remove();
  }

  // The engines put a rule inside the line it was made on, which the
  // Markdown module reads as a paragraph of inline text: the rule would be
  // written as nothing. The line is split around it; an empty first half
  // goes, and an empty second half becomes the caret's place below the rule.
  function insertRule() {
    const line = caretBlock();
    own(() => exec('insertHorizontalRule', 'nb-new-hr'));
    const hr = document.getElementById('nb-new-hr');
    if (!hr) return;
    hr.removeAttribute('id');
    const parent = hr.parentElement;
    if (parent && parent !== E.text && E.text.contains(parent) && LIFT_PARENT.test(parent.tagName)) {
      let rest = parent.cloneNode(false);
      rest.removeAttribute('data-md-gap');
      while (hr.nextSibling) rest.append(hr.nextSibling);
      parent.after(hr);
      hr.after(rest);
      if (blankLine(parent)) parent.remove();
      if (blankLine(rest)) {
        const p = window.Md.blankParagraph(document, rest.nextElementSibling);
        rest.replaceWith(p);
        rest = p;
      }
      placeCaret(rest, 0);
    }
    dropLeftLine(line, hr);
    scheduleSave();
  }

  // --- tables ---------------------------------------------------------------------
  function newCell(tag) {
    return document.createElement(tag);
  }

  function newRow(n) {
    const tr = document.createElement('tr');
    for (let i = 0; i < Math.max(1, n); i++) tr.append(newCell('td'));
    return tr;
  }

  const cellsOf = (tr) => Array.from(tr.children).filter((c) => c.tagName === 'TD' || c.tagName === 'TH');
  const isHeadRow = (tr) => tr.parentElement && tr.parentElement.tagName === 'THEAD';

  function insertTable() {
    if (caretCell()) { setState(t('格子里放不下表格'), true); return; }
    const line = caretBlock();
    own(() => exec('insertHTML', TABLE_HTML));
    const table = E.text.querySelector('table[data-nb-new]');
    if (!table) return;
    table.removeAttribute('data-nb-new');
    // An empty cell holds nothing: a line break would be read as a newline
    // inside the cell, which a Markdown table cannot hold.
    for (const c of table.querySelectorAll('td, th')) if (!c.textContent) c.replaceChildren();
    const parent = table.parentElement;
    if (parent && parent !== E.text && LIFT_PARENT.test(parent.tagName)) {
      parent.parentNode.insertBefore(table, parent.nextSibling);
      if (blankLine(parent)) parent.remove();
    }
    dropLeftLine(line, table);
    placeCaret(table.querySelector('th, td'), 0);
    scheduleSave();
  }

  function tabCell(back) {
    const cell = caretCell();
    if (!cell) return false;
    const table = cell.closest('table');
    const cells = Array.from(table.querySelectorAll('td, th'));
    const i = cells.indexOf(cell) + (back ? -1 : 1);
    if (i < 0) return true;
    if (i < cells.length) { placeCaret(cells[i], 0); return true; }
    const tr = newRow(cellsOf(cell.parentElement).length);
    (table.tBodies[0] || table).append(tr);
    placeCaret(tr.firstElementChild, 0);
    scheduleSave();
    return true;
  }

  // Enter in a cell: a row is one line of the file, so the caret goes to the
  // cell below (in a new row after the last one) instead of a new line.
  function cellDown(cell) {
    const table = cell.closest('table');
    const rows = Array.from(table.querySelectorAll('tr')).filter((r) => r.closest('table') === table);
    const tr = cell.parentElement;
    const col = cellsOf(tr).indexOf(cell);
    let next = rows[rows.indexOf(tr) + 1];
    if (!next) {
      next = newRow(cellsOf(tr).length);
      (table.tBodies[0] || table).append(next);
    }
    const cs = cellsOf(next);
    caretAtEnd(cs[Math.min(col, cs.length - 1)] || next);
    scheduleSave();
  }

  // A pasted text goes into a cell as one line.
  function pasteInCell(e) {
    const data = e.clipboardData;
    let text = data ? data.getData('text/plain') : '';
    if (!text && data) {
      const html = data.getData('text/html');
      if (html) text = new DOMParser().parseFromString(html, 'text/html').body.innerText || '';
    }
    e.preventDefault();
    pastePending = null;
    text = text.replace(/^(?:\r\n|[\r\n])+|(?:\r\n|[\r\n])+$/g, '').replace(/\r\n|[\r\n]/g, ' ');
    if (text) own(() => exec('insertText', text));
    scheduleSave();
  }

  function bodyTop(table, tr) {
    const body = table.tBodies[0];
    if (body && body.rows.length) body.insertBefore(tr, body.rows[0]);
    else (body || table).append(tr);
  }

  function cellMenu(cell) {
    const tr = cell.parentElement;
    const table = cell.closest('table');
    const head = isHeadRow(tr);
    const col = cellsOf(tr).indexOf(cell);
    const rows = () => Array.from(table.querySelectorAll('tr'));
    const addRow = (below) => {
      const nr = newRow(cellsOf(tr).length);
      if (head) bodyTop(table, nr);
      else tr.parentNode.insertBefore(nr, below ? tr.nextSibling : tr);
      placeCaret(nr.firstElementChild, 0);
      scheduleSave();
    };
    const addCol = (right) => {
      for (const r of rows()) {
        const cs = cellsOf(r);
        const c = newCell(isHeadRow(r) ? 'th' : 'td');
        if (col < cs.length) r.insertBefore(c, right ? cs[col].nextSibling : cs[col]);
        else r.append(c);
      }
      scheduleSave();
    };
    const items = [
      { label: t('上面插一行'), run: () => addRow(false) },
      { label: t('下面插一行'), run: () => addRow(true) },
    ];
    if (head) {
      items.push({ label: t('清空这一行'), run: () => { for (const c of cellsOf(tr)) c.replaceChildren(); scheduleSave(); } });
    } else {
      items.push({ label: t('删除这一行'), run: () => {
        if (rows().length <= 1) { setState(t('这是最后一行了'), true); return; }
        tr.remove();
        placeCaret(cellsOf(rows()[0])[0] || rows()[0], 0);
        scheduleSave();
      } });
    }
    items.push({ sep: true },
      { label: t('左边插一列'), run: () => addCol(false) },
      { label: t('右边插一列'), run: () => addCol(true) },
      { label: t('删除这一列'), run: () => {
        const widest = Math.max(0, ...rows().map((r) => cellsOf(r).length));
        if (widest <= 1) { setState(t('这是最后一列了'), true); return; }
        for (const r of rows()) { const cs = cellsOf(r); if (col < cs.length) cs[col].remove(); }
        const first = table.querySelector('th, td');
        if (first) placeCaret(first, 0);
        scheduleSave();
      } });
    return items;
  }

  // --- pictures -------------------------------------------------------------------
  function assetUrl(rel) {
    if (!api || !root || !cur || !rel) return '';
    return 'tavixfile://localhost/' + encodeURIComponent(joinPath(root, cur.book, rel));
  }

  function showImage(img, url) {
    img.addEventListener('error', () => img.classList.add('nb-broken'), { once: true });
    img.setAttribute('src', url);
  }

  function hydrateImages(scope) {
    for (const img of scope.querySelectorAll('img[data-md-src]')) {
      const url = assetUrl(img.getAttribute('data-md-src'));
      if (!url || img.getAttribute('src') === url) continue;
      showImage(img, url);
    }
  }

  function insertImage(rel) {
    if (!cur) return;
    if (!caretIn(E.text)) {
      E.text.focus();
      const r = document.createRange();
      r.selectNodeContents(E.text);
      r.collapse(false);
      restoreRange(r);
    } else if (document.activeElement !== E.text) {
      const kept = snapshotRange();
      E.text.focus();
      restoreRange(kept);
    }
    const url = assetUrl(rel);
    own(() => exec('insertHTML', '<img data-nb-new="1" data-md-src="' + escapeAttr(rel) + '" data-md-alt="" alt=""' +
      (url ? ' src="' + escapeAttr(url) + '"' : '') + '>'));
    const img = E.text.querySelector('img[data-nb-new]');
    if (img) {
      img.removeAttribute('data-nb-new');
      if (url) img.addEventListener('error', () => img.classList.add('nb-broken'), { once: true });
      caretAfter(img);
    }
    scheduleSave();
  }

  // Steps after the bytes are in hand, shared by the web view's paste event
  // and the shell's paste hook.
  async function storePicture(bytes, ext, book, kept) {
    setState(t('正在存图…'));
    try {
      const rel = await call('save_asset', { book, ext, bytes: Array.from(bytes) });
      if (!cur || cur.book !== book) return;
      restoreRange(kept);
      insertImage(rel);
    } catch (e) {
      setState(errText(e), true);
    }
  }

  const extOf = (type) => {
    const e = type.slice('image/'.length).split('+')[0];
    return e === 'jpeg' ? 'jpg' : e;
  };

  function onPaste(e) {
    if (mode !== 'rich' || !cur) return;
    const data = e.clipboardData;
    const items = data && data.items ? Array.from(data.items) : [];
    const pic = items.find((it) => it.kind === 'file' && it.type.startsWith('image/'));
    if (pic) {
      e.preventDefault();
      const kept = snapshotRange();
      const book = cur.book;
      const file = pic.getAsFile();
      const ext = extOf(pic.type);
      setState(t('正在存图…'));
      if (!file) return;
      file.arrayBuffer().then((buf) => storePicture(new Uint8Array(buf), ext, book, kept),
        (err) => setState(errText(err), true));
      return;
    }
    if (caretCell()) { pasteInCell(e); return; }
    // Text offered only as UTF8_STRING (as terminals offer it) reads back
    // through getData while WebKit's own paste inserts nothing: when no
    // paste input follows, the text goes in as plain text.
    const types = data ? Array.from(data.types || []) : [];
    if (types.includes('text/html')) return;
    const text = data ? data.getData('text/plain') : '';
    if (!text) return;
    const p = { range: snapshotRange(), text };
    pastePending = p;
    setTimeout(() => {
      if (pastePending !== p) return;
      pastePending = null;
      E.text.focus();
      restoreRange(p.range);
      own(() => exec('insertText', p.text));
      scheduleSave();
    }, 0);
  }

  // Whether a paste the shell took would have reached the rich surface's own
  // paste event: the event goes where the selection is, so a text box or the
  // source with the focus keeps its paste, and with the focus on nothing (a
  // click beside the editor) it is the editor's only while the selection
  // still lies in it.
  function pasteIsRich() {
    if (mode !== 'rich' || !cur) return false;
    const a = document.activeElement;
    if (a && a !== document.body && a !== document.documentElement && !E.text.contains(a)) return false;
    return caretIn(E.text);
  }

  function pastePicture(b64, ext) {
    if (!pasteIsRich()) {
      // The engine's own paste, into whatever has the focus: text the
      // clipboard offers beside the picture reaches the box it was meant for.
      return call('notebook_paste_back').then(() => {}, (e) => setState(errText(e), true));
    }
    const kept = snapshotRange();
    const book = cur.book;
    setState(t('正在存图…'));
    let bytes;
    try {
      const bin = atob(String(b64));
      bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    } catch (e) {
      setState(errText(e), true);
      return Promise.resolve();
    }
    return storePicture(bytes, String(ext), book, kept);
  }

  async function onDropped(paths) {
    if (mode !== 'rich' || !cur || !Array.isArray(paths) || !paths.length) return;
    const book = cur.book;
    for (const path of paths) {
      let rel;
      try {
        rel = await call('copy_asset', { book, path: String(path) });
      } catch (e) {
        setState(errText(e), true);
        continue;
      }
      if (!cur || cur.book !== book) return;
      insertImage(rel);
    }
  }

  // --- events of the rich surface -----------------------------------------------
  function onRichInput(e) {
    if (inRule) return;
    if (e.inputType === 'insertFromPaste') pastePending = null;
    if (composing || e.isComposing) return;
    typed(typeof e.data === 'string' ? e.data : '');
  }

  function typed(data) {
    if (data === ' ') blockRule();
    else if (/[\x60*_~]/.test(data)) inlineRule();
    repairTasks();
    scheduleSave();
  }

  function onRichKey(e) {
    if (menu || e.key !== 'Enter' || isComposingKey(e)) return;
    if (mode !== 'rich' || !cur) return;
    const cell = caretCell();
    if (cell && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      cellDown(cell);
      return;
    }
    if (e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    dropBareItem(e);
  }

  function onRichMouseDown(e) {
    const box = e.target.closest && e.target.closest('.' + window.Md.CHECK_CLASS);
    if (!box || !E.text.contains(box)) return;
    const li = box.parentElement;
    if (!li || li.tagName !== 'LI' || !li.hasAttribute('data-md-task')) return;
    e.preventDefault();
    li.setAttribute('data-md-task', li.getAttribute('data-md-task') === '1' ? '0' : '1');
    scheduleSave();
  }

  function onRichClick(e) {
    const a = e.target.closest && e.target.closest('a');
    if (!a || !E.text.contains(a)) return;
    e.preventDefault();
    followLink(a);
  }

  function onRichMenu(e) {
    const cell = e.target.closest && e.target.closest('td, th');
    if (!cell || !E.text.contains(cell) || mode !== 'rich') return;
    e.preventDefault();
    openMenu(e, cellMenu(cell), cell);
  }

  // --- the keyboard -------------------------------------------------------------
  function onKey(e) {
    if (menu) { menuKey(e); return; }
    if (isComposingKey(e)) return;
    const k = e.key;
    const low = k.length === 1 ? k.toLowerCase() : k;
    const ctrl = e.ctrlKey || e.metaKey;
    if (k === 'Escape') {
      e.preventDefault();
      if (noticeOn) hideNotice(); else close();
      return;
    }
    if (k === 'F2') {
      e.preventDefault();
      if (cur) startRename('note', cur.book, cur.name);
      return;
    }
    // WebKitGTK reports Shift+Tab (the X key ISO_Left_Tab) as "Unidentified",
    // with the code "Tab".
    const tab = k === 'Tab' || (k === 'Unidentified' && e.code === 'Tab');
    if (tab && !ctrl && !e.altKey && mode === 'rich' && cur && caretCell()) {
      if (tabCell(e.shiftKey)) e.preventDefault();
      return;
    }
    if (!ctrl || e.altKey) return;
    if (low === 'n') { e.preventDefault(); newNote(); return; }
    if (low === 's') { e.preventDefault(); saveNow(); return; }
    if (low === 'e') { e.preventDefault(); toggleMode(); return; }
    if (mode !== 'rich') return;
    const rich = !e.shiftKey ? { b: 'bold', i: 'italic', k: 'link' }[low]
      : k === '7' || k === '&' ? 'ol' : k === '8' || k === '*' ? 'ul' : '';
    if (!rich) return;
    e.preventDefault();
    runCmd(rich);
  }

  // --- start-up -------------------------------------------------------------------
  function boot() {
    for (const id of ['nb', 'bar', 'title', 'state', 'railbtn', 'pin', 'min', 'close', 'rail', 'q', 'allbtn', 'newnote',
      'newbook', 'tree', 'gap', 'gaptext', 'gapacts', 'empty', 'tools', 'text', 'src', 'foot', 'path', 'keys', 'menu',
      'srcbtn']) E[id] = $(id === 'nb' ? 'nb' : 'nb-' + id);
    E.railbtn.addEventListener('click', toggleRail);
    E.close.addEventListener('click', close);
    E.allbtn.addEventListener('click', toggleAll);
    E.newnote.addEventListener('click', () => newNote());
    E.newbook.addEventListener('click', newBook);
    E.q.addEventListener('input', () => { nameq = E.q.value.trim(); scheduleSearch(); });
    E.tree.addEventListener('scroll', () => drawWindow(false), { passive: true });
    E.q.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !E.q.value || isComposingKey(e)) return;
      e.preventDefault();
      e.stopPropagation();
      clearSearch();
    });
    E.tools.addEventListener('mousedown', (e) => e.preventDefault());
    E.tools.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      if (b === E.srcbtn) toggleMode(); else toolWhenTyped(b.dataset.cmd, e.timeStamp);
    });
    E.text.addEventListener('beforeinput', onBeforeInput);
    E.text.addEventListener('input', onRichInput);
    E.text.addEventListener('keydown', onRichKey);
    E.text.addEventListener('mousedown', onRichMouseDown);
    E.text.addEventListener('click', onRichClick);
    E.text.addEventListener('contextmenu', onRichMenu);
    E.text.addEventListener('paste', onPaste);
    E.src.addEventListener('input', () => { if (!composing) scheduleSave(); });
    for (const s of [E.text, E.src]) {
      s.addEventListener('input', () => { edits++; }, true);
      s.addEventListener('compositionstart', () => { composing = true; });
      s.addEventListener('compositionend', () => { composing = false; scheduleSave(); });
    }
    if (window.__panelDrag) window.__panelDrag(E.nb, '#nb-menu, .nb-book, .nb-note, .nb-hit');
    document.addEventListener('mousedown', (e) => { if (menu && !E.menu.contains(e.target)) closeMenu(); }, true);
    window.addEventListener('blur', () => { flush(); });
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') flush(); });
    document.addEventListener('keydown', onKey);
    document.addEventListener('keydown', onKeyArrived, true);
    document.addEventListener('keyup', onKeyArrived, true);
    setMode('rich');
    setTitle();
  }

  window.__applyPrefs = () => applyPrefs();
  window.__onHide = () => { flush(); };
  window.__onShow = async () => {
    if (!$('nb-tree') || !E.tree) return;
    await (window.__bridgeReady || window.__page.whenBridge());
    api = window.invoke;
    await applyPrefs();
    await loadTree();
    if (!started) { await starting; return; }
    if (!cur) { await openFirst(); return; }
    if (!dirty && !conflict) await load(cur.book, cur.name);
    focusEditor();
  };
  window.__nbPastePicture = (b64, ext) => pastePicture(b64, ext);

  // What the page tests and the WebKit runs drive and read.
  window.__nb = Object.freeze({
    state: () => ({ cur: cur && { ...cur }, token, base, dirty, conflict, mode, roundTrips, railOn, noticeOn,
      menu: menu && { sel: menu.sel, items: menu.items.map((i) => (i.sep ? '-' : i.label)) }, opened: Array.from(opened),
      nameq, root }),
    readEditor, runCmd, listCommand, saveNow, insertTable, tabCell, insertImage, onDropped, selectNote, newNote, flush,
    notePath, joinPath, assetUrl, chain: () => chain,
    // The steps of the shared editing cases that need no mouse.
    selectText: (word) => {
      E.text.focus();
      const walk = document.createTreeWalker(E.text, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) {
        const n = walk.currentNode;
        const at = n.data.indexOf(word);
        if (at < 0) continue;
        const r = document.createRange();
        r.setStart(n, at);
        r.setEnd(n, at + word.length);
        return restoreRange(r);
      }
      return false;
    },
    caretInCell: (i) => {
      E.text.focus();
      placeCaret(E.text.querySelectorAll('td, th')[i], 0);
    },
    cellMenu: (i, label) => {
      const cell = E.text.querySelectorAll('td, th')[i];
      const r = cell.getBoundingClientRect();
      openMenu({ clientX: r.left + 2, clientY: r.top + 2 }, cellMenu(cell), cell);
      runMenuItem(menu.items.findIndex((it) => it.label === t(label)));
    },
  });

  async function main() {
    boot();
    await (window.__bridgeReady || window.__page.whenBridge());
    api = window.invoke;
    if (window.__i18nReady) await window.__i18nReady;
    if (window.__panelPin) window.__panelPin('notebook', E.pin);
    if (window.__panelMin) window.__panelMin('notebook', E.min);
    if (typeof window.listen === 'function') window.listen('nb-drop', (paths) => { onDropped(paths); });
    await applyPrefs();
    await loadTree();
    try {
      if (!cur && !(await restoreStash())) await openFirst();
    } finally {
      started = true;
      startDone();
    }
  }
  main();
})();
