// A fake bridge for the notebook page in either engine, loaded before the
// page's own scripts: one notebook "t" holding the note "case", whose text
// comes in the address (?note=<text>), or for a note too large for an
// address from sessionStorage's "wd-note". Every write_note is kept in
// window.__writes; pictures stored with save_asset in window.__assets.
(() => {
  const q = new URLSearchParams(location.search);
  const note = (q.has('note') ? q.get('note') : sessionStorage.getItem('wd-note')) || '';
  const d = { text: note, mtime: 500, now: 1000 };
  window.__writes = [];
  window.__assets = [];
  const meta = () => ({ book: 't', name: 'case', mtime: d.mtime, size: d.text.length });
  const run = (name, a) => {
    switch (name) {
      case 'i18n_boot': return { lang: 'zh', theme: 'dark' };
      case 'get_prefs': return { notebookRail: true };
      case 'list_notebooks':
        return { root: '/home/u/notes', books: [{ name: 't', path: 't', depth: 0, count: 1 }], looseCount: 0 };
      case 'list_notes': return { book: a.book, total: a.book === 't' ? 1 : 0, offset: a.offset, notes: a.book === 't' && !a.offset ? [meta()] : [] };
      case 'read_note': return { text: d.text, mtime: d.mtime };
      case 'write_note':
        d.text = a.text;
        d.mtime = ++d.now;
        window.__writes.push(a.text);
        return { written: true, mtime: d.mtime };
      case 'save_asset': window.__assets.push(a); return 'assets/p' + window.__assets.length + '.' + a.ext;
      case 'panel_pinned_state': return false;
      default: return null;
    }
  };
  window.invoke = (name, args) => new Promise((resolve, reject) => {
    try {
      resolve(JSON.parse(JSON.stringify(run(name, JSON.parse(JSON.stringify(args ?? {}))) ?? null)));
    } catch (e) {
      reject(String(e));
    }
  });
  window.listen = () => () => {};
})();
