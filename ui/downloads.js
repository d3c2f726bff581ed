// The downloads window's list: the whole snapshot the program gives, painted
// once from list_downloads and again on every push (window.__dl). A running
// row can be cancelled, a finished one with a path opens its file, and
// "清空记录" removes the finished rows. The page keeps no state of its own.
// Every text from a record (names, addresses, paths, errors) is set as text.
(() => {
  'use strict';
  const { t, call, whenBridge, applyTheme } = window.__page;
  const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
  const SLOW_START_S = 0.3; // the speed counts as 0 this early on

  let rows = [];

  const log = (name) => (e) => console.error(name + ': ' + String(e && e.message !== undefined ? e.message : e));
  const num = (n) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);
  const text = (s) => (typeof s === 'string' ? s : '');

  const size = (n) => {
    if (typeof n !== 'number' || !(n > 0)) return '0 B';
    let i = 0;
    while (n >= 1024 && i < UNITS.length - 1) { n /= 1024; i++; }
    return i === 0 ? String(n) + ' B' : n.toFixed(1) + ' ' + UNITS[i];
  };

  // The path up to its last separator; the whole path without one, or when
  // it is the first character.
  const folderOf = (path) => {
    const i = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    return i > 0 ? path.slice(0, i) : path;
  };

  const timeLeft = (r) => {
    const elapsed = (Date.now() - num(r.startedAt)) / 1000;
    const speed = elapsed > SLOW_START_S ? num(r.received) / elapsed : 0;
    const left = speed > 0 ? (num(r.total) - num(r.received)) / speed : Infinity;
    if (!Number.isFinite(left) || !(left > 0)) return '';
    if (left < 60) return t('剩 {n} 秒', { n: Math.ceil(left) });
    const m = Math.floor(left / 60);
    return t('剩 {m} 分 {s} 秒', { m, s: Math.round(left - m * 60) });
  };

  const meta = (r) => {
    const total = num(r.total);
    switch (r.state) {
      case 'active': {
        if (total === 0) return size(r.received) + ' · ' + t('计算中…');
        const pct = Math.min(100, Math.round((num(r.received) / total) * 100));
        const left = timeLeft(r);
        return size(r.received) + ' / ' + size(total) + ' · ' + pct + '%' + (left ? ' · ' + left : '');
      }
      case 'done':
        return size(r.received) + ' · ' + t('已保存到 {dir}', { dir: folderOf(text(r.path)) });
      case 'cancelled':
        return t('已取消');
      default:
        return text(r.error) || t('下载失败');
    }
  };

  const el = (tag, cls, content) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  };

  const row = (r) => {
    const state = text(r.state);
    const box = el('div', 'dl' + (state ? ' ' + state : ''));
    const top = el('div', 'dl-top');
    const name = el('div', 'dl-name', text(r.name) || t('下载'));
    const path = text(r.path);
    const url = text(r.url);
    name.title = state === 'done' ? path || url : url || path;
    top.appendChild(name);
    if (state === 'active') {
      const x = el('button', 'dl-x', '✕');
      x.type = 'button';
      x.title = t('取消下载');
      x.addEventListener('click', (ev) => {
        ev.stopPropagation();
        call('cancel_download', { id: text(r.id) }).catch(log('cancel_download'));
      });
      top.appendChild(x);
    } else if (state === 'done') {
      top.appendChild(el('span', 'dl-done', '✓ ' + t('已完成')));
    }
    box.appendChild(top);
    if (state !== 'done') {
      const total = num(r.total);
      const bar = el('div', 'dl-bar' + (state === 'active' && total === 0 ? ' indet' : ''));
      const fill = el('div', 'dl-fill');
      if (total > 0 && state !== 'cancelled') fill.style.width = Math.min(100, (num(r.received) / total) * 100) + '%';
      bar.appendChild(fill);
      box.appendChild(bar);
    }
    box.appendChild(el('div', 'dl-meta', meta(r)));
    if (state === 'done' && path) {
      box.classList.add('clickable');
      box.addEventListener('click', () => call('reveal_download', { path }).catch(log('reveal_download')));
    }
    return box;
  };

  const paint = () => {
    const list = document.getElementById('list');
    if (rows.length === 0) {
      list.replaceChildren(el('div', 'dl-empty', t('还没有下载记录')));
      return;
    }
    list.replaceChildren(...rows.map(row));
  };

  // Anything but an array counts as no rows; a row that is not an object
  // is left out.
  const take = (v) => {
    rows = Array.isArray(v) ? v.filter((r) => r && typeof r === 'object' && !Array.isArray(r)) : [];
    paint();
  };

  let pushed = false; // a push that came before the first answer is newer
  window.__dl = (v) => { pushed = true; take(v); };
  window.__applyPrefs = () => applyTheme();

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady.catch(() => {});
    document.getElementById('dl-clear').addEventListener('click', () => call('clear_downloads').catch(log('clear_downloads')));
    applyTheme();
    let first = [];
    try { first = await call('list_downloads'); } catch (e) { log('list_downloads')(e); }
    if (!pushed) take(first);
  })();
})();
