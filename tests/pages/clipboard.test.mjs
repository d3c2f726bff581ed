// The clipboard panel (ui/clipboard.html) in Chromium against a fake bridge
// and a fixed clock (Asia/Shanghai).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { useClipPages, calls, until } from './support/clip_pages.mjs';

const EN = JSON.parse(readFileSync(new URL('../../ui/i18n/en.json', import.meta.url), 'utf8'));

const env = useClipPages();
const NOW = new Date('2026-12-14T12:00:00+08:00').getTime();
const text = (id, t, extra = {}) => ({ id, kind: 'text', text: t, files: [], w: 0, h: 0, size: t.length, at: 0, fav: false, ...extra });
const image = (id, extra = {}) => ({ id, kind: 'image', text: '', files: [], w: 40, h: 30, size: 4800, at: 0, fav: false, ...extra });
const files = (id, paths, extra = {}) => ({ id, kind: 'files', text: paths.join('\n'), files: paths, w: 0, h: 0, size: paths.length, at: 0, fav: false, ...extra });
const many = (n) => Array.from({ length: n }, (_, i) => text('r' + i, 'row ' + i));

async function openPanel(list, answers = {}) {
  const page = await env.open('/clipboard.html', { list_clipboard: list, clip_thumbs: {}, ...answers }, { fixed: NOW });
  await until(page, () => document.activeElement && document.activeElement.id === 'cp-filter' && window.__calls.some((c) => c[0] === 'list_clipboard'));
  await page.waitForTimeout(30);
  return page;
}
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (a && a.id === 'cp-filter') return 'box';
  const r = a && a.closest && a.closest('.cp-row');
  return r ? r.dataset.id : (a ? a.tagName : null);
});
const shownIds = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.cp-row')).map((r) => r.dataset.id));
const listText = (page) => page.evaluate(() => document.getElementById('cp-list').textContent);
const footer = (page) => page.evaluate(() => document.getElementById('cp-count').textContent);
const clip = (page, rows) => page.evaluate((r) => window.__clip(r), rows);
const settle = (page) => page.waitForTimeout(30);

test('rows show the age on a fixed clock, the kind part with byte units, and the footer count', async () => {
  const at = (s) => new Date(s).getTime();
  const cases = [
    [text('a', 'no age', { at: 0 }), '6 字'],
    [text('b', 'half a minute', { at: NOW - 30000 }), '刚刚 · 13 字'],
    [text('c', 'this morning', { at: at('2026-12-14T09:05:00+08:00') }), '09:05 · 12 字'],
    [text('d', 'last night', { at: at('2026-12-13T23:59:00+08:00') }), '昨天 23:59 · 10 字'],
    [text('e', 'spring', { at: at('2026-03-05T08:07:00+08:00') }), '3月5日 08:07 · 6 字'],
    [text('f', 'last year', { at: at('2025-01-02T03:04:00+08:00') }), '2025/1/2 03:04 · 9 字'],
    [image('g', { size: 0 }), '40×30 · 0 B'],
    [image('h', { size: 1023 }), '40×30 · 1023 B'],
    [image('i', { size: 1024 }), '40×30 · 1.0 KB'],
    [image('j', { size: 1536 * 1024 }), '40×30 · 1.5 MB'],
    [image('k', { size: 3 * 1024 ** 3 }), '40×30 · 3.0 GB'],
    [image('l', { size: 5 * 1024 ** 4 }), '40×30 · 5120.0 GB'],
    [files('m', ['/home/u/a.txt', '/home/u/b.txt', '/c']), '3 项'],
  ];
  const page = await openPanel(cases.map((c) => c[0]));
  const metas = await page.evaluate(() => Array.from(document.querySelectorAll('.cp-meta')).map((m) => m.textContent));
  assert.deepEqual(metas, cases.map((c) => c[1]));
  assert.equal(await footer(page), '共 13 条');
  const filesRow = await page.evaluate(() => document.querySelector('[data-id="m"] .cp-main').textContent);
  assert.equal(filesRow, 'a.txt/home/u等 3 个文件');
  await clip(page, [files('n', ['/root.txt']), text('o', ''), text('p', 'x', { fav: true })]);
  assert.equal(await page.evaluate(() => document.querySelector('[data-id="n"] .cp-main').textContent), 'root.txt');
  assert.equal(await page.evaluate(() => document.querySelector('[data-id="o"] .cp-main').textContent), '（空白）');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.cp-star')).map((s) => [s.closest('.cp-row').dataset.id, s.title])), [['p', '已收藏']]);
  await page.type('#cp-filter', ' X ');
  assert.equal(await footer(page), '2 / 3 条', 'the trimmed, lower-cased filter matches a path and a text');
  await page.close();
});

test('the empty texts: none at all, a filter, the favourites tab and a kind tab', async () => {
  const page = await env.open('/clipboard.html', { list_clipboard: { js: '() => new Promise(() => {})' } });
  await settle(page);
  assert.equal(await listText(page), '正在读取剪贴板记录…');
  await clip(page, []);
  assert.equal(await listText(page), '还没有记录');
  await clip(page, [text('a', 'alpha')]);
  await page.fill('#cp-filter', '  Zeta ');
  assert.equal(await listText(page), '没有匹配「Zeta」的记录');
  await page.fill('#cp-filter', '');
  await page.click('[data-tab="fav"]');
  assert.equal(await listText(page), '还没有收藏的记录');
  await page.click('[data-tab="image"]');
  assert.equal(await listText(page), '还没有图片记录');
  await page.close();
});

test('__clip keeps the focused entry focused at its new position, else the old index', async () => {
  const page = await openPanel([text('a', 'a'), text('b', 'b'), text('c', 'c')]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'b');
  await clip(page, [text('n', 'new'), text('a', 'a'), text('c', 'c'), text('b', 'b')]);
  assert.equal(await focused(page), 'b');
  assert.deepEqual(await shownIds(page), ['n', 'a', 'c', 'b']);
  // With the focus in the box the focus stays there.
  await page.focus('#cp-filter');
  await clip(page, [text('a', 'a')]);
  assert.equal(await focused(page), 'box');
  await page.close();
});

test('deleting the selected row, the last row and the only row', async () => {
  const page = await openPanel([text('a', 'a'), text('b', 'b'), text('c', 'c')]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Delete');
  assert.deepEqual(await calls(page, 'delete_clipboard'), [['delete_clipboard', { id: 'a' }]]);
  await clip(page, [text('b', 'b'), text('c', 'c')]);
  assert.equal(await focused(page), 'b', 'the next row slides in');
  await page.keyboard.press('End');
  await page.click('[data-id="c"] .cp-del');
  assert.deepEqual((await calls(page, 'delete_clipboard')).at(-1), ['delete_clipboard', { id: 'c' }]);
  assert.equal(await focused(page), 'c', 'the ✕ leaves the focus on its row');
  await clip(page, [text('b', 'b')]);
  assert.equal(await focused(page), 'b', 'the new last row');
  await page.keyboard.press('Delete');
  await clip(page, []);
  assert.equal(await focused(page), 'box');
  assert.equal(await calls(page, 'paste_clipboard').then((c) => c.length), 0);
  await page.close();
});

test('Enter pastes from a row and from the box, and does nothing while an input method composes', async () => {
  const page = await openPanel([text('a', 'alpha'), text('b', 'beta')]);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.imeSetComposition', { text: '你', selectionStart: 1, selectionEnd: 1 });
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await calls(page, 'paste_clipboard'), []);
  assert.equal(await focused(page), 'box');
  // A key event marked as composing (key code 229) is ignored the same way.
  await page.evaluate(() => document.getElementById('cp-filter').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true })));
  assert.deepEqual(await calls(page, 'paste_clipboard'), []);
  await cdp.send('Input.insertText', { text: '' });
  await page.fill('#cp-filter', 'bet');
  await page.keyboard.press('Enter');
  await page.fill('#cp-filter', '');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'paste_clipboard'), [['paste_clipboard', { id: 'b' }], ['paste_clipboard', { id: 'a' }]]);
  await page.close();
});

test('a failed paste puts one error line at the top of the list', async () => {
  const page = await openPanel([text('a', 'alpha')], { paste_clipboard: { fail: '<b>粘贴失败</b>' } });
  await page.click('[data-id="a"]');
  await until(page, () => document.querySelector('.cp-error'));
  await page.click('[data-id="a"]');
  await settle(page);
  const errs = await page.evaluate(() => Array.from(document.querySelectorAll('#cp-list > *')).map((e) => [e.className, e.textContent]));
  assert.deepEqual(errs[0], ['cp-error', '<b>粘贴失败</b>']);
  assert.equal(errs.filter((e) => e[0] === 'cp-error').length, 1);
  await page.close();
});

test('a printable key on a row lands in the filter at its caret', async () => {
  const page = await openPanel([text('a', 'apple'), text('b', 'grape'), text('c', 'cherry')]);
  await page.fill('#cp-filter', 'ap');
  await page.evaluate(() => document.getElementById('cp-filter').setSelectionRange(1, 1));
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'a');
  await page.keyboard.press('r');
  assert.equal(await page.inputValue('#cp-filter'), 'arp');
  assert.equal(await focused(page), 'box');
  assert.deepEqual(await shownIds(page), []);
  await page.keyboard.press('Backspace');
  assert.equal(await page.inputValue('#cp-filter'), 'ap');
  assert.deepEqual(await shownIds(page), ['a', 'b']);
  // Space and Ctrl chords stay out of the box.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press(' ');
  await page.keyboard.press('Control+a');
  assert.equal(await page.inputValue('#cp-filter'), 'ap');
  await page.close();
});

test('walking: arrows, Home/End, PageUp/PageDown by 8 clamped, ↑ on the first row to the box', async () => {
  const page = await openPanel(many(20));
  const steps = [
    ['ArrowDown', 'r0'], ['ArrowDown', 'r1'], ['PageDown', 'r9'], ['PageDown', 'r17'], ['PageDown', 'r19'],
    ['ArrowDown', 'r19'], ['PageUp', 'r11'], ['Home', 'r0'], ['End', 'r19'], ['PageUp', 'r11'], ['PageUp', 'r3'],
    ['PageUp', 'r0'], ['ArrowUp', 'box'], ['Escape', 'box'],
  ];
  for (const [key, want] of steps.slice(0, -1)) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), want, key);
  }
  assert.deepEqual(await calls(page, 'hide_clipboard'), []);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'box', 'Esc on a row goes back to the box');
  assert.deepEqual(await calls(page, 'hide_clipboard'), []);
  await page.keyboard.press('Escape');
  assert.deepEqual(await calls(page, 'hide_clipboard'), [['hide_clipboard', {}]]);
  await page.close();
});

test('tabs change by click and Ctrl+Tab only and keep the selected row focused while shown', async () => {
  const page = await openPanel([text('a', 'a'), image('b'), files('c', ['/x']), text('d', 'd', { fav: true })]);
  await page.keyboard.press('ArrowDown');
  const tab = () => page.evaluate(() => document.querySelector('.cp-tab[aria-selected="true"]').dataset.tab);
  await page.keyboard.press('Control+Tab');
  assert.equal(await tab(), 'fav');
  assert.deepEqual(await shownIds(page), ['d']);
  assert.equal(await focused(page), 'box', 'the selected row is not shown');
  await page.keyboard.press('Control+Shift+Tab');
  await page.keyboard.press('Control+Shift+Tab');
  assert.equal(await tab(), 'files');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'c');
  await page.click('[data-tab="all"]');
  assert.equal(await tab(), 'all');
  assert.equal(await focused(page), 'c', 'still shown: focused again');
  for (const key of ['ArrowLeft', 'ArrowRight', 'Tab']) {
    await page.keyboard.press('Escape');
    await page.keyboard.press(key);
    assert.equal(await tab(), 'all', key);
    assert.ok(!(await page.evaluate(() => document.activeElement.classList.contains('cp-tab'))), key);
  }
  await page.close();
});

test('the row menu: drawn in the card, 编辑 greyed for files and skipped, keys, and closing onto its row', async () => {
  const page = await openPanel([text('a', 'a'), files('f', ['/x', '/y'], { fav: true })]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  const menu = () => page.evaluate(() => {
    const m = document.getElementById('cp-menu');
    if (m.hidden) return null;
    return Array.from(m.querySelectorAll('.cp-mi')).map((i) => (i.classList.contains('hi') ? '>' : '') + (i.classList.contains('off') ? '-' : '') + i.textContent);
  });
  assert.deepEqual(await menu(), ['-编辑', '>取消收藏', '删除', '悬浮']);
  const box = await page.evaluate(() => {
    const c = document.getElementById('card').getBoundingClientRect();
    const m = document.getElementById('cp-menu').getBoundingClientRect();
    return m.left >= c.left + 6 && m.right <= c.right - 6 && m.top >= c.top + 6 && m.bottom <= c.bottom - 6;
  });
  assert.ok(box, 'the menu stays inside the card with its inset');
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await menu(), ['-编辑', '取消收藏', '删除', '>悬浮'], '↑ wraps and skips the greyed item');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await menu(), ['-编辑', '>取消收藏', '删除', '悬浮']);
  for (const key of ['Escape', 'ArrowLeft', 'ArrowRight']) {
    if (!(await menu())) await page.keyboard.press('ArrowRight');
    await page.keyboard.press(key);
    assert.equal(await menu(), null, key);
    assert.equal(await focused(page), 'f', key);
  }
  // Any other key closes it and is dropped.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('q');
  assert.equal(await menu(), null);
  assert.equal(await page.inputValue('#cp-filter'), '');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'set_clip_fav'), [['set_clip_fav', { id: 'f', fav: false }]]);
  assert.equal(await focused(page), 'f');
  // Right-click on a text row: 编辑 enabled and first; a click outside closes it onto its row.
  await page.click('[data-id="a"]', { button: 'right' });
  assert.deepEqual(await menu(), ['>编辑', '收藏', '删除', '悬浮']);
  await page.click('#cp-foot');
  assert.equal(await menu(), null);
  assert.equal(await focused(page), 'a');
  // Background right-click with a row selected opens that row's menu.
  await page.click('#cp-foot', { button: 'right' });
  await page.click('.cp-mi:has-text("悬浮")');
  assert.deepEqual(await calls(page, 'open_note'), [['open_note', { id: 'a' }]]);
  assert.deepEqual(await calls(page, 'paste_clipboard'), []);
  await page.close();
});

test('thumbnails: batches of at most 60 shown ids, each asked once, a missing one keeps its chip', async () => {
  const imgs = Array.from({ length: 130 }, (_, i) => image('i' + i));
  const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
  const page = await openPanel([text('t', 'x'), ...imgs], {
    clip_thumbs: { js: `(a) => Object.fromEntries(a.ids.filter((id) => id !== 'i5').map((id) => [id, '${dot}']))` },
  });
  await until(page, () => document.querySelectorAll('.cp-thumb img').length === 129);
  const asked = await calls(page, 'clip_thumbs');
  assert.deepEqual(asked.map((c) => c[1].ids.length), [60, 60, 10]);
  assert.equal(new Set(asked.flatMap((c) => c[1].ids)).size, 130);
  assert.equal(await page.evaluate(() => document.querySelector('[data-thumb="i5"]').textContent), '图片');
  // Later renders ask nobody again, the missing one included.
  await page.fill('#cp-filter', 'zz');
  await page.fill('#cp-filter', '');
  await clip(page, [image('i5'), image('new')]);
  await settle(page);
  assert.deepEqual((await calls(page, 'clip_thumbs')).slice(3).map((c) => c[1].ids), [['new']]);
  await page.close();
});

test('show and hide reset the view and re-read the list', async () => {
  const page = await openPanel([text('a', 'apple'), text('b', 'berry')]);
  await page.click('[data-tab="text"]');
  await page.fill('#cp-filter', 'ber');
  await page.evaluate(() => window.__onHide());
  assert.equal(await page.inputValue('#cp-filter'), '');
  assert.equal(await page.evaluate(() => document.querySelector('.cp-tab[aria-selected="true"]').dataset.tab), 'all');
  await page.evaluate(() => { window.__answers.list_clipboard = [{ id: 'z', kind: 'text', text: 'zed', files: [], w: 0, h: 0, size: 3, at: 0, fav: false }]; });
  await page.fill('#cp-filter', 'app');
  await page.evaluate(() => window.__onShow());
  await until(page, () => document.querySelectorAll('.cp-row').length === 1);
  assert.deepEqual(await shownIds(page), ['z']);
  assert.equal(await page.inputValue('#cp-filter'), '');
  assert.equal(await focused(page), 'box');
  assert.equal((await calls(page, 'list_clipboard')).length, 2);
  await page.close();
});

test('a row is lit while the pointer moves over it, and not after the panel is shown again', async () => {
  const page = await openPanel([text('a', 'apple'), text('b', 'berry')]);
  const lit = () => page.evaluate(() => Array.from(document.querySelectorAll('.cp-row'))
    .filter((r) => getComputedStyle(r).backgroundColor !== 'rgba(0, 0, 0, 0)').map((r) => r.dataset.id));
  const box = await page.$eval('.cp-row[data-id="b"]', (r) => { const b = r.getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await until(page, () => document.querySelector('.cp-row.hot')?.dataset.id === 'b');
  assert.deepEqual(await lit(page), ['b']);
  // Hidden and shown again with the pointer's last place over a row: the
  // replayed move there lights nothing.
  await page.evaluate(() => window.__onHide());
  await page.evaluate(() => window.__onShow());
  await until(page, () => document.querySelectorAll('.cp-row').length === 2);
  await page.mouse.move(box.x, box.y);
  await settle(page);
  assert.deepEqual(await lit(page), []);
  // A real move lights the row under the pointer; leaving the list puts it out.
  await page.mouse.move(box.x, box.y - 30);
  await until(page, () => !!document.querySelector('.cp-row.hot'));
  assert.equal((await lit(page)).length, 1);
  await page.mouse.move(box.x, 2);
  await until(page, () => !document.querySelector('.cp-row.hot'));
  assert.deepEqual(await lit(page), []);
  await page.close();
});

test('English rows: one item and one char in the singular, the file count whole beside a long folder', async () => {
  const deep = '/home/user/' + 'a-very-long-folder-name/'.repeat(8);
  const page = await openPanel([
    files('f1', [deep + 'one.txt']),
    files('f2', [deep + 'one.txt', deep + 'two.txt']),
    text('t1', 'x'),
    text('t2', 'xy'),
  ], { i18n_boot: { lang: 'en', theme: 'light', dict: EN } });
  const metas = await page.$$eval('.cp-row .cp-meta', (els) => els.map((e) => e.textContent));
  assert.match(metas[0], /(^|· )1 item$/);
  assert.match(metas[1], /(^|· )2 items$/);
  assert.match(metas[2], /(^|· )1 char$/);
  assert.match(metas[3], /(^|· )2 chars$/);
  const more = await page.$eval('.cp-row[data-id="f2"] .cp-more', (e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth }));
  assert.deepEqual(more, { text: '2 files', cut: false });
  await page.close();
});

test('Esc works before the bridge is ready', async () => {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__calls = [];
    setTimeout(() => { window.invoke = (n, a) => { window.__calls.push([n, a]); return new Promise(() => {}); }; }, 300);
  });
  await page.goto(env.origin + '/clipboard.html');
  await page.keyboard.press('Escape');
  await until(page, () => window.__calls.some((c) => c[0] === 'hide_clipboard'));
  await context.close();
});
