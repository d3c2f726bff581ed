// The file search panel (ui/filesearch.html) in Chromium against a fake
// bridge (Asia/Shanghai). search_files answers are held in the page
// (window.__searches) until a test lets them go, so the order of answers is
// the test's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useClipPages, calls, until } from './support/clip_pages.mjs';

const env = useClipPages();
const NOW = new Date('2026-12-14T12:00:00+08:00').getTime();
const CATS = [['all', '全部'], ['text', '文本'], ['image', '图片'], ['video', '视频'], ['other', '其他'], ['fav', '收藏']]
  .map(([id, label]) => ({ id, label }));
const hit = (path, extra = {}) => {
  const cut = path.lastIndexOf('/');
  const name = path.slice(cut + 1);
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  return { name, dir: path.slice(0, cut), path, ext, kind: 'other', size: 0, modified: 0, isDir: false, missing: false, ...extra };
};
const HELD = { js: '(a) => new Promise((ok, fail) => (window.__searches = window.__searches || []).push({ a, ok, fail }))' };

async function openPanel(answers = {}, opts = {}) {
  const page = await env.open('/filesearch.html', {
    file_categories: CATS, list_favorites: [], search_files: HELD,
    get_prefs: { filePreview: true, fileMatchPath: false, fileClearOnShow: true }, ...answers,
  }, { viewport: { width: 1000, height: 620 }, ...opts });
  await until(page, () => document.activeElement && document.activeElement.id === 'fp-q' && document.querySelectorAll('.fp-tab').length > 0);
  return page;
}
const searches = (page) => page.evaluate(() => (window.__searches || []).map((s) => s.a));
// Answers the i-th held search with these hits (or a failure text).
const answer = (page, i, hits, extra = {}) => page.evaluate(([i, hits, extra]) => {
  const s = window.__searches[i];
  if (typeof hits === 'string') s.fail(hits);
  else s.ok({ hits, total: hits.length, truncated: false, ...extra });
}, [i, hits, extra]);
const names = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.fp-row .fp-name')).map((n) => n.textContent));
const listText = (page) => page.evaluate(() => document.getElementById('fp-list').textContent);
const count = (page) => page.evaluate(() => document.getElementById('fp-count').textContent);
const settle = (page) => page.waitForTimeout(30);
async function typeAndSearch(page, text) {
  const n = (await searches(page)).length;
  await page.fill('#fp-q', text);
  await until(page, (n) => (window.__searches || []).length > n, n);
}

test('one search per 120 ms pause, and an older answer never replaces a newer list', async () => {
  const page = await openPanel({}, { clock: NOW, paused: true });
  await page.keyboard.type('hol');
  await page.clock.runFor(119);
  assert.deepEqual(await searches(page), [], 'no search while the typing goes on');
  await page.keyboard.type('i');
  await page.clock.runFor(100);
  assert.deepEqual(await searches(page), []);
  await page.clock.runFor(20);
  assert.deepEqual(await searches(page), [{ query: 'holi', cat: 'all', matchPath: false }]);
  await page.keyboard.type('day  ');
  await page.clock.runFor(120);
  assert.deepEqual((await searches(page)).map((s) => s.query), ['holi', 'holiday'], 'trimmed, one per pause');

  await answer(page, 1, [hit('/p/holiday.png')]);
  await settle(page);
  await answer(page, 0, [hit('/p/holi-old.txt')]);
  await settle(page);
  assert.deepEqual(await names(page), ['holiday.png']);
  await page.fill('#fp-q', '   ');
  await page.clock.runFor(120);
  assert.equal((await searches(page)).length, 2, 'an empty box asks nothing');
  assert.equal(await listText(page), '输入文件名开始搜索（两个关键词就按完整路径匹配）');
  assert.equal(await count(page), '');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('收藏 while a search is in flight: the answer is dropped and the favourites stay, filtered here', async () => {
  const favs = [hit('/home/u/Report.PDF'), hit('/home/u/notes', { isDir: true }), hit('/gone/old.txt', { missing: true })];
  const page = await openPanel({ list_favorites: favs });
  await typeAndSearch(page, 'rep');
  await page.click('[data-cat="fav"]');
  assert.deepEqual(await names(page), ['Report.PDF'], 'the keyword filters the favourites, ignoring case');
  await answer(page, 0, [hit('/x/rep-result.txt')]);
  await settle(page);
  assert.deepEqual(await names(page), ['Report.PDF']);
  assert.equal(await count(page), '共 1 个收藏');
  await page.fill('#fp-q', '');
  await until(page, () => document.querySelectorAll('.fp-row').length === 3);
  assert.deepEqual(await names(page), ['Report.PDF', 'notes', 'old.txt']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.fp-row')[2].querySelector('.fp-meta').textContent), '路径已不存在 · /gone');
  assert.equal((await searches(page)).length, 1, 'the favourites never ask the engine');
  await page.fill('#fp-q', 'zzz');
  await until(page, () => document.getElementById('fp-list').textContent === '没有匹配的收藏');
  await page.close();
});

test('a star that fails goes back and its reason shows for 4 s above the rows', async () => {
  // A clock that only moves when told, so the 4 s are the page's and not the machine's.
  const page = await openPanel({ set_file_favorite: { fail: '磁盘满了' } }, { clock: NOW, paused: true });
  await page.fill('#fp-q', 'a');
  await page.clock.runFor(120);
  await until(page, () => (window.__searches || []).length === 1);
  await answer(page, 0, [hit('/d/a.txt'), hit('/d/a.txt/', { name: 'a.txt' })]);
  await until(page, () => document.querySelectorAll('.fp-row').length === 2);
  const stars = () => page.evaluate(() => Array.from(document.querySelectorAll('.fp-star')).map((s) => s.textContent));
  await page.evaluate(() => document.querySelector('.fp-star').click());
  await until(page, () => document.querySelector('.fp-flash'));
  assert.deepEqual(await stars(page), ['☆', '☆']);
  assert.equal(await page.evaluate(() => document.querySelector('.fp-flash').textContent), '磁盘满了');
  assert.deepEqual(await names(page), ['a.txt', 'a.txt'], 'the rows stay');
  assert.deepEqual(await calls(page, 'set_file_favorite'), [['set_file_favorite', { path: '/d/a.txt', on: true }]]);
  await page.clock.runFor(3990);
  assert.ok(await page.evaluate(() => document.querySelector('.fp-flash')));
  await page.clock.runFor(10);
  assert.equal(await page.evaluate(() => document.querySelector('.fp-flash')), null);

  // Succeeding: both rows of the same key light at once; a name in
  // another case is another file.
  await page.evaluate(() => { window.__answers.set_file_favorite = null; window.__answers.list_favorites = [{ path: '/d/a.txt', name: 'a.txt' }]; });
  await page.keyboard.press('Control+d');
  await until(page, () => Array.from(document.querySelectorAll('.fp-star')).every((s) => s.textContent === '★'));
  assert.equal(await page.evaluate(() => document.querySelector('.fp-star').title), '取消收藏（Ctrl+D）');
  await page.evaluate(() => { window.__answers.list_favorites = [{ path: '/D/A.TXT', name: 'A.TXT' }]; });
  await page.evaluate(() => window.__applyPrefs());
  await until(page, () => Array.from(document.querySelectorAll('.fp-star')).every((s) => s.textContent === '☆'));
  await page.close();
});

test('rows, count, size and time formats', async () => {
  const t = (s) => Math.floor(new Date(s).getTime() / 1000);
  const hits = [
    hit('/d/zero.bin', { size: 0, modified: 0 }),
    hit('/d/small.bin', { size: 1023, modified: t('2026-03-05T08:07:00+08:00') }),
    hit('/d/kb.bin', { size: 1536 }),
    hit('/d/twelve.bin', { size: 12 * 1024 + 300 }),
    hit('/d/mb.bin', { size: 1.5 * 1024 * 1024 }),
    hit('/d/tb.bin', { size: 5 * 1024 ** 4 }),
    hit('/d/pb.bin', { size: 2048 * 1024 ** 4 }),
    hit('/d/old.bin', { size: 1, modified: t('1969-07-20T20:17:00Z') }),
    hit('/d/sub', { isDir: true, size: 0, modified: t('2026-12-01T00:00:00+08:00') }),
    hit('/noext', { size: 2 }),
  ];
  const page = await openPanel();
  await typeAndSearch(page, 'x');
  await answer(page, 0, hits, { total: 1234, truncated: true });
  await until(page, () => document.querySelectorAll('.fp-row').length === 10);
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('.fp-row')).map((r) => [r.querySelector('.fp-chip').textContent, r.querySelector('.fp-meta').textContent]));
  assert.deepEqual(rows, [
    ['bin', '/d · 0 B'],
    ['bin', '/d · 1023 B · 2026-03-05 08:07'],
    ['bin', '/d · 1.5 KB'],
    ['bin', '/d · 12 KB'],
    ['bin', '/d · 1.5 MB'],
    ['bin', '/d · 5.0 TB'],
    ['bin', '/d · 2048 TB'],
    ['bin', '/d · 1 B · 1969-07-21 04:17'],
    ['目录', '/d · 目录 · 2026-12-01 00:00'],
    ['—', '2 B'],
  ]);
  assert.equal(await count(page), '共 1,234 个结果 · 显示前 10 条');
  await typeAndSearch(page, 'y');
  await answer(page, 1, [], { total: 0 });
  await until(page, () => document.getElementById('fp-list').textContent === '没有匹配的文件');
  assert.equal(await count(page), '共 0 个结果');
  await typeAndSearch(page, 'z');
  await answer(page, 2, 'Everything 未运行');
  await until(page, () => document.querySelector('.fp-error'));
  assert.equal(await listText(page), 'Everything 未运行');
  assert.equal(await count(page), '共 0 个结果', 'the count is redrawn for no hits');
  await page.close();
});

test('a name holding HTML is shown as text, in the row and in the preview', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">.txt';
  const page = await openPanel({ file_preview_text: { text: '<b>not bold</b>', truncated: true, binary: false, size: 300000 } });
  await typeAndSearch(page, 'img');
  await answer(page, 0, [hit('/d/' + evil, { kind: 'text', ext: 'txt' })]);
  await until(page, () => document.querySelector('.fp-row'));
  assert.deepEqual(await names(page), [evil]);
  await page.click('.fp-row');
  await until(page, () => document.querySelector('#fp-pv pre'));
  assert.equal(await page.evaluate(() => document.querySelector('#fp-pv pre').textContent), '<b>not bold</b>');
  assert.equal(await page.evaluate(() => document.querySelector('#fp-pv .fp-pv-name').textContent), evil);
  assert.equal(await page.evaluate(() => document.querySelector('#fp-pv .fp-note').textContent), '只显示开头的一部分（共 293 KB）');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#fp-pv img, #fp-list img, b').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('Esc unwinds one level per press: row to box, the pick, the keyword, then the panel', async () => {
  const page = await openPanel();
  await typeAndSearch(page, 'a');
  await answer(page, 0, [hit('/d/a.md', { kind: 'other' }), hit('/d/b.md')]);
  await until(page, () => document.querySelectorAll('.fp-row').length === 2);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const state = () => page.evaluate(() => ({
    focus: document.activeElement.id || document.activeElement.className,
    picked: Array.from(document.querySelectorAll('.fp-row')).findIndex((r) => r.classList.contains('on')),
    pane: !document.getElementById('fp-pv').hidden,
    box: document.getElementById('fp-q').value,
  }));
  assert.deepEqual(await state(), { focus: 'fp-row on', picked: 1, pane: true, box: 'a' });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { focus: 'fp-q', picked: 1, pane: true, box: 'a' });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { focus: 'fp-q', picked: -1, pane: false, box: 'a' });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { focus: 'fp-q', picked: -1, pane: false, box: '' });
  assert.deepEqual(await calls(page, 'hide_file_search'), []);
  await page.keyboard.press('Escape');
  await until(page, () => window.__calls.some((c) => c[0] === 'hide_file_search'));
  await page.close();
});

test('Enter opens the focused, else the picked, else the first hit, and nothing while composing', async () => {
  const page = await openPanel();
  await typeAndSearch(page, 'a');
  await answer(page, 0, [hit('/d/one'), hit('/d/two'), hit('/d/three')]);
  await until(page, () => document.querySelectorAll('.fp-row').length === 3);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.imeSetComposition', { text: '你', selectionStart: 1, selectionEnd: 1 });
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await calls(page, 'open_path'), []);
  await page.evaluate(() => document.getElementById('fp-q').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true })));
  assert.deepEqual(await calls(page, 'open_path'), []);
  await cdp.send('Input.insertText', { text: '' });
  await page.focus('#fp-q');
  await page.keyboard.press('Enter');
  await page.click('.fp-row:nth-child(3)');
  await page.keyboard.press('Enter');
  await page.focus('#fp-q');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual((await calls(page, 'open_path')).map((c) => c[1].path), ['/d/one', '/d/three', '/d/three']);
  await page.close();
});

test('the row menu: its items, hung at the row, clamped 6 px inside the card', async () => {
  const page = await openPanel({ copy_text: null });
  await typeAndSearch(page, 'a');
  await answer(page, 0, [hit('/d/a.txt', { missing: true }), hit('/rootfile')]);
  await until(page, () => document.querySelectorAll('.fp-row').length === 2);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  const menu = () => page.evaluate(() => {
    const m = document.getElementById('fp-menu');
    // The card's inside, within its border.
    const card = document.getElementById('card');
    const r = card.getBoundingClientRect();
    const c = { left: r.left + card.clientLeft, top: r.top + card.clientTop, right: r.left + card.clientLeft + card.clientWidth, bottom: r.top + card.clientTop + card.clientHeight };
    const b = m.getBoundingClientRect();
    return { hidden: m.hidden, items: Array.from(m.querySelectorAll('.fp-mi')).map((i) => (i.classList.contains('off') ? '-' : '') + (i.classList.contains('hi') ? '>' : '') + i.textContent),
      left: b.left - c.left, top: b.top - c.top, right: c.right - b.right, bottom: c.bottom - b.bottom };
  });
  let m = await menu();
  assert.deepEqual(m.items, ['-打开文件', '>打开目录', '复制文件名', '复制完整路径', '复制目录路径', '收藏']);
  const rowRight = await page.evaluate(() => { const card = document.getElementById('card'); return document.querySelector('.fp-row').getBoundingClientRect().right - card.getBoundingClientRect().left - card.clientLeft; });
  const menuWidth = await page.evaluate(() => document.getElementById('fp-menu').getBoundingClientRect().width);
  assert.ok(Math.abs(m.left + menuWidth - (rowRight - 6)) < 1, 'right-aligned 6 px inside the row');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'copy_text'), [['copy_text', { text: '/d' }]]);
  // A right click near the card's far corner (inside its rounding): the menu stays 6 px inside.
  const box = await page.evaluate(() => { const c = document.getElementById('card').getBoundingClientRect(); return { x: c.right - 12, y: c.bottom - 12 }; });
  await page.click('.fp-row:nth-child(2)', { button: 'right' });
  await page.mouse.click(box.x, box.y, { button: 'right' });
  m = await menu();
  assert.equal(m.hidden, false);
  assert.ok(Math.abs(m.right - 6) < 1 && Math.abs(m.bottom - 6) < 1, JSON.stringify(m));
  await page.keyboard.press('Escape');
  await page.click('.fp-row:nth-child(2)', { button: 'right' });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual((await calls(page, 'copy_text')).at(-1), ['copy_text', { text: '/rootfile' }], 'a file in the root copies its own path');
  await page.close();
});

test('with 清空 off, a hide and show keep the keyword, tab, rows and scroll, but not the pick', async () => {
  const prefs = { js: '() => ({ filePreview: true, fileMatchPath: false, fileClearOnShow: window.__clearPref !== false })' };
  const page = await openPanel({ get_prefs: prefs, set_file_clear_on_show: { js: '(a) => { window.__clearPref = a.on; return null; }' } });
  await page.click('#fp-clear');
  assert.equal(await page.getAttribute('#fp-clear', 'aria-pressed'), 'false');
  await page.click('[data-cat="text"]');
  await typeAndSearch(page, 'log');
  const many = Array.from({ length: 60 }, (_, i) => hit('/var/log/f' + i + '.log'));
  await answer(page, 0, many);
  await until(page, () => document.querySelectorAll('.fp-row').length === 60);
  await page.click('.fp-row:nth-child(3)');
  await page.evaluate(() => { document.getElementById('fp-list').scrollTop = 400; });
  const scrolled = await page.evaluate(() => document.getElementById('fp-list').scrollTop);
  assert.ok(scrolled > 0);
  await page.evaluate(() => window.__onHide());
  await page.evaluate(() => window.__onShow());
  await until(page, () => document.activeElement.id === 'fp-q');
  await settle(page);
  const after = await page.evaluate(() => ({
    box: document.getElementById('fp-q').value,
    tab: document.querySelector('.fp-tab.on').dataset.cat,
    rows: document.querySelectorAll('.fp-row').length,
    picked: document.querySelectorAll('.fp-row.on').length,
    pane: !document.getElementById('fp-pv').hidden,
    scroll: document.getElementById('fp-list').scrollTop,
  }));
  assert.deepEqual(after, { box: 'log', tab: 'text', rows: 60, picked: 0, pane: false, scroll: scrolled });
  // Switched on again, the next show starts afresh.
  await page.click('#fp-clear');
  await page.evaluate(() => window.__onShow());
  await until(page, () => document.getElementById('fp-q').value === '' && document.querySelector('.fp-tab.on').dataset.cat === 'all');
  await page.close();
});

test('a video in the pane is let go when the panel hides', async () => {
  const page = await openPanel();
  // The fake page cannot play tavixfile: addresses; the video stands in for
  // one that plays, so its load error is kept from the page.
  await page.evaluate(() => window.addEventListener('error', (e) => { if (e.target instanceof HTMLMediaElement) e.stopImmediatePropagation(); }, true));
  await typeAndSearch(page, 'clip');
  await answer(page, 0, [hit('/v/clip.mp4', { kind: 'video' }), hit('/v/pic.png', { kind: 'image' })]);
  await until(page, () => document.querySelectorAll('.fp-row').length === 2);
  await page.click('.fp-row');
  await until(page, () => document.querySelector('#fp-pv video'));
  const src = await page.evaluate(() => { window.__v = document.querySelector('#fp-pv video'); return window.__v.getAttribute('src'); });
  assert.equal(src, 'tavixfile://localhost/' + encodeURIComponent('/v/clip.mp4'));
  assert.equal(await page.evaluate(() => window.__v.preload), 'metadata');
  await page.evaluate(() => window.__onHide());
  assert.deepEqual(await page.evaluate(() => ({ src: window.__v.getAttribute('src'), paused: window.__v.paused, inPane: document.getElementById('fp-pv').contains(window.__v), hidden: document.getElementById('fp-pv').hidden })),
    { src: null, paused: true, inPane: false, hidden: true });
  await page.close();
});

test('the switches: preview off closes the pane and on previews the pick again; 路径 searches again; a failure reverts', async () => {
  const page = await openPanel({ set_file_preview: null, set_file_match_path: null });
  await typeAndSearch(page, 'a b');
  await answer(page, 0, [hit('/d/a b')]);
  await until(page, () => document.querySelector('.fp-row'));
  await page.click('.fp-row');
  await until(page, () => !document.getElementById('fp-pv').hidden);
  await page.click('#fp-toggle');
  assert.equal(await page.evaluate(() => document.getElementById('fp-pv').hidden), true);
  await page.click('#fp-toggle');
  assert.equal(await page.evaluate(() => document.getElementById('fp-pv').hidden), false);
  assert.deepEqual((await calls(page, 'set_file_preview')).map((c) => c[1].on), [false, true]);
  await page.click('#fp-path');
  await until(page, () => (window.__searches || []).length === 2);
  assert.deepEqual((await searches(page))[1], { query: 'a b', cat: 'all', matchPath: true });
  await page.evaluate(() => { window.__answers.set_file_match_path = { fail: 'no' }; });
  await page.click('#fp-path');
  await until(page, () => document.getElementById('fp-path').getAttribute('aria-pressed') === 'true');
  await page.close();
});

test('the pin, minimise and close buttons of the bar act for the panel "filesearch"', async () => {
  const page = await openPanel({ panel_pinned_state: true });
  await until(page, () => document.getElementById('fp-pin').getAttribute('aria-pressed') === 'true');
  await page.click('#fp-min');
  await page.click('#fp-close');
  await until(page, () => window.__calls.some((c) => c[0] === 'hide_file_search'));
  assert.deepEqual(await calls(page, 'panel_pinned_state'), [['panel_pinned_state', { label: 'filesearch' }]]);
  assert.deepEqual(await calls(page, 'minimize_window'), [['minimize_window', { label: 'filesearch' }]]);
  assert.deepEqual(page.errors, []);
  await page.close();
});
