// The notebook panel (ui/notebook.html) in Chromium against a fake bridge
// over an in-memory notes root. The disk lives in the page as window.__disk:
//   files      "book\u0000name" -> { text, mtime } (book "" is the root)
//   books      the notebook paths
//   writes     every write_note as { book, name, text, force, written }
//   now        the disk's clock: each change takes the next millisecond
//   hold[cmd]  true: answers of that command wait in held[cmd] until a
//              test calls release(cmd)
//   fail[cmd]  a text: that command is rejected with it
//   big        notebook path -> a count of made-up notes in it
// write_note applies the program's rule: a write that is not forced is
// refused when the file's time moved since `mtime` and its bytes are no
// longer `base`. The page's clock is Playwright's, paused: only runFor moves
// the save and search delays.
import { useUiServer } from './ui_server.mjs';
import { caretAtEnd } from './notebook_cases.mjs';
import { pauseClock } from './clock.mjs';

export const T0 = new Date('2026-12-15T10:00:00+08:00').getTime();

// Runs in the page before its scripts.
function fakeDisk(init) {
  const key = (b, n) => b + '\u0000' + n;
  const d = {
    root: '/home/u/.config/tavix/notes', books: [], files: {}, writes: [], now: 1000, hold: {}, held: {}, fail: {},
    assets: {}, prefs: { notebookRail: true }, opened: [], events: {}, calls: [], ...init,
  };
  window.__disk = d;
  const files = () => Object.keys(d.files).map((k) => { const [book, name] = k.split('\u0000'); return { book, name }; });
  const meta = (book, name) => ({ book, name, mtime: d.files[key(book, name)].mtime, size: d.files[key(book, name)].text.length });
  const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  // The notes of one folder in the listing's order (the fake's times are
  // mostly equal, so by name), with `big` notebooks made up on the fly:
  // big[path] = n gives the notes n000000 … of that notebook.
  const notesOf = (book) => {
    const made = (d.big || {})[book];
    if (made) return { length: made, at: (i) => ({ book, name: 'n' + String(i).padStart(6, '0'), mtime: 1, size: 0 }) };
    const all = files().filter((f) => f.book === book).map((f) => meta(f.book, f.name)).sort((a, b) => byName(a.name, b.name));
    return { length: all.length, at: (i) => all[i] };
  };
  const list = () => {
    const out = [];
    const walk = (parent, depth) => {
      const kids = d.books.filter((p) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '') === parent).sort(byName);
      for (const p of kids) {
        out.push({ name: p.slice(p.lastIndexOf('/') + 1), path: p, depth, count: notesOf(p).length });
        walk(p, depth + 1);
      }
    };
    walk('', 0);
    return { root: d.root, books: out, looseCount: notesOf('').length };
  };
  const page = (a) => {
    if (!Number.isInteger(a.offset) || !Number.isInteger(a.limit) || a.limit > 500) throw 'bad page: ' + JSON.stringify(a);
    const all = notesOf(a.book);
    const notes = [];
    for (let i = a.offset; i < Math.min(all.length, a.offset + a.limit); i++) notes.push(all.at(i));
    return { book: a.book, total: all.length, offset: a.offset, notes };
  };
  const made = (book, name) => (d.big || {})[book] > Number((/^n(\d{6})$/.exec(name) || [])[1] ?? Infinity);
  const need = (book, name) => {
    const f = d.files[key(book, name)] || (made(book, name) ? { text: '', mtime: 1 } : null);
    if (!f) throw '这条笔记不在了';
    return f;
  };
  const unique = (taken, base) => { let n = base; for (let i = 2; taken(n); i++) n = base + ' ' + i; return n; };
  const run = (name, a) => {
    if (d.fail[name]) throw d.fail[name];
    switch (name) {
      case 'i18n_boot': return d.boot || { lang: 'zh', theme: 'dark' };
      case 'get_prefs': return d.prefs;
      case 'set_notebook_rail': d.prefs = { ...d.prefs, notebookRail: a.on }; return null;
      case 'list_notebooks': return list();
      case 'list_notes': return page(a);
      case 'read_note': { const f = need(a.book, a.name); return { text: f.text, mtime: f.mtime }; }
      case 'write_note': {
        const f = d.files[key(a.book, a.name)];
        if (!a.force && f && f.mtime !== a.mtime && f.text !== a.base) {
          d.writes.push({ book: a.book, name: a.name, text: a.text, force: a.force, written: false });
          return { written: false, mtime: f.mtime };
        }
        const mtime = ++d.now;
        d.files[key(a.book, a.name)] = { text: a.text, mtime };
        d.writes.push({ book: a.book, name: a.name, text: a.text, force: a.force, written: true });
        return { written: true, mtime };
      }
      case 'create_note': {
        const nm = unique((n) => !!d.files[key(a.book, n)], '新笔记');
        d.files[key(a.book, nm)] = { text: '', mtime: ++d.now };
        return meta(a.book, nm);
      }
      case 'create_notebook': { const nm = unique((n) => d.books.includes(n), a.name); d.books.push(nm); return nm; }
      case 'rename_note': {
        const f = need(a.book, a.name);
        if (d.files[key(a.book, a.to)]) throw '已经有一条叫「' + a.to + '」的笔记了';
        delete d.files[key(a.book, a.name)];
        d.files[key(a.book, a.to)] = f;
        return a.to;
      }
      case 'rename_notebook': {
        const from = a.name;
        const to = (from.includes('/') ? from.slice(0, from.lastIndexOf('/') + 1) : '') + a.to;
        const mv = (p) => (p === from || p.startsWith(from + '/') ? to + p.slice(from.length) : p);
        d.books = d.books.map(mv);
        const nf = {};
        for (const [k, v] of Object.entries(d.files)) { const [b, n] = k.split('\u0000'); nf[key(mv(b), n)] = v; }
        d.files = nf;
        return to;
      }
      case 'delete_note': need(a.book, a.name); delete d.files[key(a.book, a.name)]; return null;
      case 'delete_notebook': {
        const gone = (p) => p === a.name || p.startsWith(a.name + '/');
        d.books = d.books.filter((p) => !gone(p));
        for (const f of files()) if (gone(f.book)) delete d.files[key(f.book, f.name)];
        return null;
      }
      case 'search_notes': {
        const q = a.query.toLowerCase();
        return files().filter((f) => f.name.toLowerCase().includes(q) || d.files[key(f.book, f.name)].text.toLowerCase().includes(q))
          .map((f) => {
            const line = f.name.toLowerCase().includes(q) ? '' : d.files[key(f.book, f.name)].text.split('\n').find((l) => l.toLowerCase().includes(q)) || '';
            return { book: f.book, name: f.name, mtime: d.files[key(f.book, f.name)].mtime, snippet: line };
          });
      }
      case 'save_asset': {
        if (!['png', 'jpg', 'gif', 'webp'].includes(a.ext)) throw '不支持这种图片：' + a.ext;
        const rel = 'assets/pic' + (Object.keys(d.assets).length + 1) + '.' + a.ext;
        d.assets[(a.book ? a.book + '/' : '') + rel] = a.bytes;
        return rel;
      }
      case 'copy_asset': {
        if (!/\.(png|jpg)$/.test(a.path)) throw '不是图片：' + a.path;
        const rel = 'assets/' + a.path.slice(a.path.lastIndexOf('/') + 1);
        d.assets[(a.book ? a.book + '/' : '') + rel] = a.path;
        return rel;
      }
      case 'open_path': d.opened.push(a.path); return null;
      case 'panel_pinned_state': return false;
      default: return null;
    }
  };
  window.__release = (name) => { const q = d.held[name] || []; d.held[name] = []; for (const f of q) f(); return q.length; };
  window.invoke = (name, args) => {
    const a = args === undefined ? {} : JSON.parse(JSON.stringify(args));
    d.calls.push([name, a]);
    const answer = () => new Promise((resolve, reject) => {
      try { resolve(JSON.parse(JSON.stringify(run(name, a)) ?? 'null')); } catch (e) { reject(e instanceof Error ? String(e) : e); }
    });
    if (d.hold[name]) return new Promise((resolve) => { (d.held[name] = d.held[name] || []).push(() => resolve(answer())); });
    return answer();
  };
  window.listen = (event, cb) => { (d.events[event] = d.events[event] || []).push(cb); return () => {}; };
  window.__emit = (event, payload) => { for (const cb of d.events[event] || []) cb(payload); };
}

export function useNotebook() {
  const env = useUiServer();

  // Opens the panel on a disk: { books: [...], notes: { "book/name": text } }
  // (a note with no "/" lies in the root) and waits for its start-up.
  env.open = async (disk = {}, { viewport = { width: 1000, height: 620 }, waitFor = true } = {}) => {
    const context = await env.browser.newContext({ viewport });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    await pauseClock(page, T0 + 1000);
    const init = { books: disk.books || [], files: {}, ...(disk.extra || {}) };
    for (const [k, text] of Object.entries(disk.notes || {})) {
      const cut = k.lastIndexOf('/');
      init.files[(cut < 0 ? '' : k.slice(0, cut)) + '\u0000' + k.slice(cut + 1)] = { text, mtime: 500 };
    }
    await page.addInitScript(`(${fakeDisk})(${JSON.stringify(init)})`);
    await page.goto(env.origin + '/notebook.html');
    page.close = ((close) => async () => { await close(); await context.close(); })(page.close.bind(page));
    if (waitFor) await until(page, () => window.__disk.calls.some((c) => c[0] === 'list_notebooks'));
    await settle(page);
    return page;
  };
  return env;
}

export const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000, polling: 10 });
// Lets the page's promise chains run out: answers are microtasks and tasks
// that the paused clock does not hold.
// The caret at the very end of the editor, the focus in it.
export const caretEnd = (page) => page.evaluate(caretAtEnd);
export const settle = (page) => page.evaluate(() => new Promise((r) => {
  let n = 0;
  const spin = () => (++n > 20 ? r() : Promise.resolve().then(() => queueMicrotask(spin)));
  spin();
})).then(() => page.waitForTimeout(15));
export const disk = (page) => page.evaluate(() => window.__disk);
export const fileText = (page, book, name) => page.evaluate(([b, n]) => {
  const f = window.__disk.files[b + '\u0000' + n];
  return f ? f.text : null;
}, [book, name]);
export const writes = (page) => page.evaluate(() => window.__disk.writes);
export const callsOf = (page, name) => page.evaluate((n) => window.__disk.calls.filter((c) => c[0] === n).map((c) => c[1]), name);
export const nb = (page) => page.evaluate(() => window.__nb.state());
export const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);
export const shown = (page, id) => page.evaluate((id) => {
  const e = document.getElementById(id);
  return !!e && !e.hidden && e.getClientRects().length > 0;
}, id);
// Another program changes a file: new bytes at the disk's next time.
export const external = (page, book, name, text) => page.evaluate(([b, n, t]) => {
  const d = window.__disk;
  d.files[b + '\u0000' + n] = { text: t, mtime: ++d.now };
}, [book, name, text]);
