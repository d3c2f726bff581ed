// The notebook panel's rail and search, its row menus, the frame's keys, the
// preferences and the show hook, in Chromium against the fake notes disk
// (support/notebook_page.mjs) on a paused clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useNotebook, until, settle, fileText, callsOf, nb, text, shown, external } from './support/notebook_page.mjs';

const env = useNotebook();
const TREE = { books: ['a', 'a/sub', 'ab', 'empty'], notes: { 'a/sub/n1': 'one\n', 'a/sub/n2': 'two\n', 'ab/x': 'ex\n', l: 'loose words\n' } };

const rows = (page) => page.$$eval('#nb-tree > :not(.nb-pad)', (rs) => rs.map((r) => {
  const kind = r.className.split(' ')[0];
  const name = r.querySelector('.nb-name');
  return [kind, name ? name.textContent : r.textContent, r.style.paddingLeft,
    r.querySelector('.nb-count') ? r.querySelector('.nb-count').textContent : undefined].filter((x) => x !== undefined && x !== '');
}));
const row = (page, title) => `#nb-tree [title="${title}"]`;

test('the tree: every notebook shut at first, counts over sub-notebooks only, "空" only for a notebook with nothing', async () => {
  const page = await env.open(TREE);
  assert.deepEqual(await rows(page), [
    ['nb-book', 'a', '6px', '2'], ['nb-book', 'ab', '6px', '1'], ['nb-book', 'empty', '6px', '0'],
    ['nb-line'], ['nb-note', 'l', '8px']]);
  assert.deepEqual((await nb(page)).cur, { book: 'a/sub', name: 'n1' }, 'the first notebook in the rail\'s order with notes of its own');
  await page.evaluate(() => { window.__disk.books.push('later'); });
  await page.click(row(page, 'a'));
  await page.click(row(page, 'empty'));
  await page.evaluate(() => window.__onShow());
  await settle(page);
  assert.deepEqual(await rows(page), [
    ['nb-book', 'a', '6px', '2'], ['nb-book', 'sub', '18px', '2'], ['nb-book', 'ab', '6px', '1'],
    ['nb-book', 'empty', '6px', '0'], ['nb-hint', '空', '28px'], ['nb-book', 'later', '6px', '0'],
    ['nb-line'], ['nb-note', 'l', '8px']]);
  await page.click(row(page, 'a/sub'));
  const sub = (await rows(page)).slice(1, 4);
  assert.deepEqual(sub, [['nb-book', 'sub', '18px', '2'], ['nb-note', 'n1', '40px'], ['nb-note', 'n2', '40px']]);
  assert.equal(await page.getAttribute(row(page, 'a'), 'title'), 'a');
  assert.equal(await page.textContent(row(page, 'a') + ' .nb-caret'), '▾');
  assert.equal(await page.textContent(row(page, 'ab') + ' .nb-caret'), '▸');
  assert.equal(await page.getAttribute('#nb-tree', 'data-i18n-off'), '');
  // The fold-all switch: anything open shuts all.
  assert.equal(await page.getAttribute('#nb-allbtn', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#nb-allbtn', 'title'), '收起全部');
  await page.click('#nb-allbtn');
  assert.equal((await rows(page)).filter((r) => r[0] === 'nb-book').length, 4);
  assert.equal(await page.getAttribute('#nb-allbtn', 'title'), '展开全部');
  await page.click('#nb-allbtn');
  assert.equal((await nb(page)).opened.length, 5);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('search: the delay, stale answers dropped, clearing shows the tree at once, hits and their second line', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => { window.__disk.hold.search_notes = true; });
  await page.fill('#nb-q', 'o');
  await page.clock.runFor(179);
  assert.equal((await callsOf(page, 'search_notes')).length, 0, 'nothing before 180 ms');
  await page.clock.runFor(1);
  assert.deepEqual(await callsOf(page, 'search_notes'), [{ query: 'o' }]);
  assert.deepEqual(await rows(page), [['nb-hint', '搜索中…']]);
  await page.fill('#nb-q', 'on');
  await page.clock.runFor(180);
  await page.evaluate(() => { window.__disk.hold.search_notes = false; window.__release('search_notes'); });
  await settle(page);
  assert.deepEqual(await page.$$eval('.nb-hit', (hs) => hs.map((h) => [h.querySelector('.nb-name').textContent, h.querySelector('.nb-sub').textContent])),
    [['n1', 'a/sub · one']], 'only the answer to "on" is drawn');
  await page.fill('#nb-q', 'l');
  await page.clock.runFor(180);
  await settle(page);
  assert.deepEqual(await page.$$eval('.nb-hit .nb-sub', (hs) => hs.map((h) => h.textContent)), ['根目录'],
    'a name hit without a snippet shows only its notebook');
  await page.fill('#nb-q', 'nothing-here');
  await page.clock.runFor(180);
  await settle(page);
  assert.deepEqual(await rows(page), [['nb-hint', '没有含「nothing-here」的笔记']]);
  await page.evaluate(() => { window.__disk.hold.search_notes = true; });
  await page.fill('#nb-q', 'two');
  await page.clock.runFor(180);
  await page.fill('#nb-q', '');
  assert.equal((await rows(page))[0][1], 'a', 'the tree is back as the key comes up');
  await page.evaluate(() => { window.__disk.hold.search_notes = false; window.__release('search_notes'); });
  await settle(page);
  assert.equal((await rows(page))[0][1], 'a', 'a late answer is ignored');
  // A failure is not "nothing found".
  await page.evaluate(() => { window.__disk.fail.search_notes = '笔记搜索超时'; });
  await page.fill('#nb-q', 'x');
  await page.clock.runFor(180);
  await settle(page);
  assert.deepEqual(await rows(page), [['nb-err', '笔记搜索超时']]);
  await page.close();
});

test('opening a hit inside shut notebooks opens them; Esc in the box clears it, then closes the panel', async () => {
  const page = await env.open(TREE);
  await page.fill('#nb-q', 'two');
  await page.clock.runFor(180);
  await settle(page);
  await page.click('.nb-hit');
  await settle(page);
  assert.deepEqual((await nb(page)).cur, { book: 'a/sub', name: 'n2' });
  assert.equal(await page.evaluate(() => document.querySelector('.nb-hit').classList.contains('cur')), true);
  await page.focus('#nb-q');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#nb-q'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nb-q');
  assert.equal((await callsOf(page, 'hide_notebook')).length, 0);
  assert.deepEqual((await rows(page)).slice(0, 4).map((r) => r[1]), ['a', 'sub', 'n1', 'n2']);
  assert.equal(await page.evaluate(() => document.querySelector('.nb-note.cur').title), 'a/sub/n2.md');
  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal((await callsOf(page, 'hide_notebook')).length, 1);
  await page.close();
});

test('renaming a notebook around the open note keeps it open under the new path, and its folders open', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => window.__nb.selectNote('a/sub', 'n1'));
  await settle(page);
  await page.click(row(page, 'a'), { button: 'right' });
  await page.click('.nb-mi:has-text("改名")');
  assert.equal(await page.evaluate(() => [document.activeElement.className, document.activeElement.value,
    document.activeElement.selectionStart, document.activeElement.selectionEnd].join()), 'nb-rename,a,0,1');
  await page.keyboard.type('renamed');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'rename_notebook'), [{ name: 'a', to: 'renamed' }]);
  const s = await nb(page);
  assert.deepEqual(s.cur, { book: 'renamed/sub', name: 'n1' });
  assert.deepEqual(s.opened.sort(), ['renamed', 'renamed/sub']);
  assert.equal(await text(page, 'nb-path'), 'renamed/sub/n1.md');
  // The next save goes to the file where it now is.
  await page.focus('#nb-text');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await page.clock.runFor(600);
  await settle(page);
  assert.equal(await fileText(page, 'renamed/sub', 'n1'), 'one!\n');
  await page.close();
});

test('a rename box: Esc and a click elsewhere cancel and keep the panel; F2 renames the open note; a refusal keeps the old name', async () => {
  const page = await env.open(TREE);
  await page.click(row(page, 'ab'));
  await page.evaluate(() => window.__nb.selectNote('ab', 'x'));
  await settle(page);
  await page.keyboard.press('F2');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'nb-rename');
  await page.keyboard.type('zzz');
  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal((await callsOf(page, 'hide_notebook')).length, 0);
  assert.equal((await callsOf(page, 'rename_note')).length, 0);
  assert.equal(await page.$$eval('.nb-rename', (b) => b.length), 0);
  await page.keyboard.press('F2');
  await page.keyboard.type('zzz');
  await page.click('#nb-text');
  await settle(page);
  assert.equal((await callsOf(page, 'rename_note')).length, 0, 'losing the focus cancels');
  await page.evaluate(() => { window.__disk.files['ab\u0000taken'] = { text: '', mtime: 1 }; });
  await page.keyboard.press('F2');
  await page.keyboard.type('taken');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await text(page, 'nb-state'), '已经有一条叫「taken」的笔记了');
  assert.equal(await text(page, 'nb-title'), 'x');
  await page.keyboard.press('F2');
  await page.keyboard.type('better');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await text(page, 'nb-title'), 'better');
  assert.deepEqual((await nb(page)).cur, { book: 'ab', name: 'better' });
  assert.equal(await fileText(page, 'ab', 'better'), 'ex\n');
  await page.close();
});

test('new notes: Ctrl+N with a loose note open makes it in the root; a notebook\'s own "新建笔记" opens its folders', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => window.__nb.selectNote('', 'l'));
  await settle(page);
  await page.fill('#nb-q', 'one');
  await page.keyboard.press('Control+n');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'create_note'), [{ book: '', name: null }]);
  assert.deepEqual((await nb(page)).cur, { book: '', name: '新笔记' });
  assert.equal(await page.inputValue('#nb-q'), '', 'the search is cleared');
  await page.click(row(page, 'a'), { button: 'right' });
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual((await callsOf(page, 'create_note'))[1], { book: 'a', name: null });
  assert.deepEqual((await nb(page)).cur, { book: 'a', name: '新笔记' });
  assert.ok((await nb(page)).opened.includes('a'));
  assert.equal(await page.evaluate(() => document.querySelector('.nb-note.cur').title), 'a/新笔记.md');
  // A new notebook is named in place.
  await page.click('#nb-newbook');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'create_notebook'), [{ name: '新笔记本' }]);
  assert.equal(await page.evaluate(() => document.activeElement.value), '新笔记本');
  await page.keyboard.type('Books');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'rename_notebook'), [{ name: '新笔记本', to: 'Books' }]);
  await page.close();
});

test('deleting: a note goes without a question; a notebook asks with its count and closes the open note inside it', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => window.__nb.selectNote('a/sub', 'n1'));
  await settle(page);
  await page.click(row(page, 'a'), { button: 'right' });
  await page.click('.nb-mi:has-text("删除笔记本")');
  assert.equal(await text(page, 'nb-gaptext'), '「a」里有 2 条笔记，整个删到回收站？');
  assert.deepEqual(await page.$$eval('#nb-gapacts button', (b) => b.map((x) => [x.textContent, x.classList.contains('danger')])),
    [['删除', true], ['取消', false]]);
  await page.click('#nb-gapacts button:has-text("删除")');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'delete_notebook'), [{ name: 'a' }]);
  assert.equal((await nb(page)).cur, null);
  assert.equal(await shown(page, 'nb-empty'), true);
  assert.equal(await shown(page, 'nb-text'), false);
  assert.equal(await shown(page, 'nb-gap'), false);
  await page.evaluate(() => window.__nb.selectNote('ab', 'x'));
  await settle(page);
  await page.click(row(page, 'ab/x.md'), { button: 'right' });
  assert.deepEqual((await nb(page)).menu.items, ['改名', '在资源管理器中显示', '-', '删除到回收站']);
  await page.click('.nb-mi:has-text("删除到回收站")');
  await settle(page);
  assert.equal(await fileText(page, 'ab', 'x'), null);
  assert.equal((await nb(page)).cur, null);
  assert.equal(await text(page, 'nb-state'), '');
  assert.equal(await page.$$eval('#nb-tree [title="ab/x.md"]', (r) => r.length), 0);
  await page.close();
});

test('the row menu: placed inside the card at the corner, keys wrap over the separator, Esc closes only the menu', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => {
    const r = document.querySelector('#nb-tree [title="ab"]');
    r.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 995, clientY: 615 }));
  });
  const box = await page.evaluate(() => {
    const m = document.getElementById('nb-menu').getBoundingClientRect();
    const c = document.getElementById('nb').getBoundingClientRect();
    return { m: [m.left, m.top, m.right, m.bottom], c: [c.left, c.top, c.right, c.bottom], inside: m.left >= c.left + 6 && m.top >= c.top + 6 && m.right <= c.right - 6 + 0.5 && m.bottom <= c.bottom - 6 + 0.5, w: m.width };
  });
  assert.equal(box.inside, true, JSON.stringify(box));
  assert.deepEqual((await nb(page)).menu, { sel: 0, items: ['新建笔记', '改名', '打开笔记目录', '-', '删除笔记本'] });
  await page.keyboard.press('ArrowUp');
  assert.equal((await nb(page)).menu.sel, 4, 'wraps to the last');
  await page.keyboard.press('ArrowUp');
  assert.equal((await nb(page)).menu.sel, 2, 'skips the separator');
  await page.hover('.nb-mi:has-text("改名")');
  assert.equal((await nb(page)).menu.sel, 1);
  await page.keyboard.press('Escape');
  assert.equal((await nb(page)).menu, null);
  assert.equal((await callsOf(page, 'hide_notebook')).length, 0);
  await page.click(row(page, 'ab'), { button: 'right' });
  await page.mouse.click(700, 300);
  assert.equal((await nb(page)).menu, null, 'a press outside closes it');
  await page.click(row(page, 'ab'), { button: 'right' });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal((await callsOf(page, 'open_notes_root')).length, 1);
  await page.close();
});

test('preferences: no notebookRail shows the rail; a refused switch flips back with the error; a failing read keeps it', async () => {
  const page = await env.open({ ...TREE, extra: { prefs: {} } });
  assert.equal(await shown(page, 'nb-rail'), true);
  assert.equal(await page.getAttribute('#nb-railbtn', 'aria-pressed'), 'true');
  await page.click('#nb-railbtn');
  await settle(page);
  assert.equal(await shown(page, 'nb-rail'), false);
  assert.deepEqual(await callsOf(page, 'set_notebook_rail'), [{ on: false }]);
  await page.evaluate(() => { window.__disk.fail.set_notebook_rail = '窗口不在了'; });
  await page.click('#nb-railbtn');
  await settle(page);
  assert.equal(await shown(page, 'nb-rail'), false, 'put back');
  assert.equal(await page.getAttribute('#nb-railbtn', 'aria-pressed'), 'false');
  assert.equal(await text(page, 'nb-state'), '窗口不在了');
  await page.evaluate(() => { window.__disk.prefs = { notebookRail: true }; window.__disk.fail.get_prefs = 'x'; window.__applyPrefs(); });
  await settle(page);
  assert.equal(await shown(page, 'nb-rail'), false, 'a failed read changes nothing');
  await page.evaluate(() => { delete window.__disk.fail.get_prefs; window.__themeNow = 'light'; window.__applyPrefs(); });
  await settle(page);
  assert.equal(await shown(page, 'nb-rail'), true);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.close();
});

test('showing: a clean note is read again, a dirty one is left alone; a note deleted outside closes with its error', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => window.__nb.selectNote('ab', 'x'));
  await settle(page);
  await external(page, 'ab', 'x', 'outside\n');
  await page.evaluate(() => window.__onShow());
  await settle(page);
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), 'outside\n');
  await page.focus('#nb-text');
  await page.keyboard.type('typed ');
  const reads = (await callsOf(page, 'read_note')).length;
  await page.evaluate(() => window.__onShow());
  await settle(page);
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), 'typed outside\n');
  assert.equal((await callsOf(page, 'read_note')).length, reads, 'a dirty note is not read');
  await page.clock.runFor(600);
  await settle(page);
  await page.evaluate(() => { delete window.__disk.files['ab\u0000x']; });
  await page.evaluate(() => window.__onShow());
  await settle(page);
  assert.equal(await text(page, 'nb-state'), '这条笔记不在了');
  assert.equal((await nb(page)).cur, null);
  assert.equal(await shown(page, 'nb-empty'), true);
  await page.close();
});

test('two loads one after the other: only the second one\'s text is shown; a read that fails leaves the rail re-read', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => { window.__disk.hold.read_note = true; });
  await page.evaluate(() => { window.__nb.selectNote('', 'l'); });
  await settle(page);
  await page.evaluate(() => { window.__nb.selectNote('a/sub', 'n2'); });
  await settle(page);
  // The second answer first, then the first one.
  await page.evaluate(() => {
    const q = window.__disk.held.read_note;
    window.__disk.held.read_note = [];
    q[1]();
    setTimeout(() => q[0](), 0);
  });
  await page.clock.runFor(5);
  await settle(page);
  assert.deepEqual((await nb(page)).cur, { book: 'a/sub', name: 'n2' });
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), 'two\n');
  assert.equal(await text(page, 'nb-title'), 'n2');
  await page.evaluate(() => { window.__disk.hold.read_note = false; delete window.__disk.files['\u0000l']; });
  const before = (await callsOf(page, 'list_notebooks')).length;
  await page.evaluate(() => window.__nb.selectNote('', 'l'));
  await settle(page);
  assert.equal(await text(page, 'nb-state'), '这条笔记不在了');
  assert.deepEqual((await nb(page)).cur, { book: 'a/sub', name: 'n2' }, 'the open note stays');
  assert.equal((await callsOf(page, 'list_notebooks')).length, before + 1);
  assert.equal(await page.$$eval('#nb-tree [title="l.md"]', (r) => r.length), 0);
  await page.close();
});

test('a drag that starts in the editor selects text and never moves the window; a drag on the bar does', async () => {
  const page = await env.open(TREE);
  const r = await page.evaluate(() => { const b = document.getElementById('nb-text').getBoundingClientRect(); return { x: b.left + 20, y: b.top + 20 }; });
  await page.mouse.move(r.x, r.y);
  await page.mouse.down();
  await page.mouse.move(r.x + 60, r.y + 2, { steps: 4 });
  await page.mouse.up();
  assert.equal((await callsOf(page, '__shell_begin_move')).length, 0);
  await page.mouse.move(400, 18);
  await page.mouse.down();
  await page.mouse.move(460, 30, { steps: 4 });
  await page.mouse.up();
  assert.equal((await callsOf(page, '__shell_begin_move')).length, 1);
  await page.close();
});

test('renaming the open note while its write is on the way: the write lands first, under the old name, and the token stays right', async () => {
  const page = await env.open(TREE);
  await page.evaluate(() => window.__nb.selectNote('ab', 'x'));
  await settle(page);
  await page.focus('#nb-text');
  await page.keyboard.type('w');
  await page.evaluate(() => { window.__disk.hold.write_note = true; });
  await page.clock.runFor(600);
  await settle(page);
  await page.keyboard.press('F2');
  await page.keyboard.type('y');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal((await callsOf(page, 'rename_note')).length, 0, 'the move waits');
  await page.evaluate(() => { window.__disk.hold.write_note = false; window.__release('write_note'); });
  await settle(page);
  assert.deepEqual(await callsOf(page, 'rename_note'), [{ book: 'ab', name: 'x', to: 'y' }]);
  assert.equal(await fileText(page, 'ab', 'y'), 'wex\n');
  await page.focus('#nb-text');
  await page.evaluate(() => { const p = document.querySelector('#nb-text p'); getSelection().collapse(p.firstChild, 0); });
  await page.keyboard.type('z');
  await page.clock.runFor(600);
  await settle(page);
  assert.equal(await fileText(page, 'ab', 'y'), 'zwex\n', 'written, not refused');
  assert.equal((await nb(page)).conflict, false);
  await page.close();
});

test('a notebook of 100,000 notes: its count in the tree, its notes drawn a window at a time and asked a page at a time as the list scrolls', async () => {
  const page = await env.open({ books: ['big', 'small'], notes: { 'small/x': 'x\n', l: 'loose\n' }, extra: { big: { big: 100000 } } });
  const drawn = () => page.$$eval('#nb-tree > :not(.nb-pad)', (rs) => rs.length);
  // Rows follow the scroll on the list's scroll event, after the next frame.
  const shows = async (name) => {
    await until(page, (n) => [...document.querySelectorAll('#nb-tree .nb-name')].some((e) => e.textContent === n), name);
    await settle(page);
  };
  const asked = async () => (await callsOf(page, 'list_notes')).map((a) => [a.book, a.offset, a.limit]);
  // The first notebook with notes opens its first note from one page.
  assert.deepEqual((await nb(page)).cur, { book: 'big', name: 'n000000' });
  assert.deepEqual((await asked()).sort(), [['', 0, 200], ['big', 0, 200]], 'the loose notes in sight, and the first note');
  assert.deepEqual((await rows(page)).filter((r) => r[0] === 'nb-book'), [['nb-book', 'big', '6px', '100000'], ['nb-book', 'small', '6px', '1']]);
  await page.click(row(page, 'big'));
  await settle(page);
  assert.ok(await drawn() < 60, 'only the rows in sight are in the page');
  const height = await page.$eval('#nb-tree', (t) => t.scrollHeight);
  assert.ok(height >= 100000 * 26, 'the list is as tall as every row: ' + height);
  assert.deepEqual((await rows(page)).slice(0, 3).map((r) => r[1]), ['big', 'n000000', 'n000001']);
  assert.equal(await page.evaluate(() => document.querySelector('.nb-note.cur').title), 'big/n000000.md');
  // Into the middle and to the end: the pages there are asked, nothing else.
  await page.$eval('#nb-tree', (t) => { t.scrollTop = 50000 * 26; });
  await shows('n050000');
  const middle = (await rows(page)).filter((r) => r[0] === 'nb-note').map((r) => r[1]);
  assert.ok(middle.includes('n050000'), middle.join());
  assert.ok(await drawn() < 60);
  await page.$eval('#nb-tree', (t) => { t.scrollTop = t.scrollHeight; });
  await shows('n099999');
  const end = (await rows(page)).map((r) => r[1]);
  assert.deepEqual(end.slice(-5), ['n099998', 'n099999', 'small', undefined, 'l']);
  assert.deepEqual((await asked()).filter((a) => a[0] === 'big').map((a) => a[1]).sort((a, b) => a - b)
    .filter((o, i, all) => all.indexOf(o) === i), [0, 49800, 50000, 99800], 'only the pages in sight');
  assert.ok((await asked()).every((a) => a[2] <= 200));
  // A note far down opens from its row.
  await page.click(row(page, 'big/n099998.md'));
  await settle(page);
  assert.deepEqual((await nb(page)).cur, { book: 'big', name: 'n099998' });
  // The tree read again (the panel shown): only the pages in sight are read again, and the offset stays.
  const before = (await asked()).length;
  const shownBefore = (await rows(page)).map((r) => r[1]);
  await page.evaluate(() => { window.__disk.big.big = 100010; return window.__onShow(); });
  await settle(page);
  const again = (await asked()).slice(before);
  assert.ok(again.length >= 1 && again.length <= 3 && again.every((a) => (a[0] === 'big' && a[1] >= 99800) || (a[0] === '' && a[1] === 0)),
    JSON.stringify(again));
  assert.deepEqual((await rows(page)).map((r) => r[1]).slice(0, 10), shownBefore.slice(0, 10), 'the offset stays');
  await page.$eval('#nb-tree', (t) => { t.scrollTop = t.scrollHeight; });
  await shows('n100009');
  assert.deepEqual((await rows(page)).map((r) => r[1]).slice(-5), ['n100008', 'n100009', 'small', undefined, 'l']);
  await page.$eval('#nb-tree', (t) => { t.scrollTop = 0; });
  await shows('n000000');
  assert.deepEqual((await rows(page))[0], ['nb-book', 'big', '6px', '100010']);
  assert.ok(await drawn() < 60);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a page of notes the native side refuses leaves its rows waiting and is asked again with the next reading of the tree', async () => {
  const page = await env.open({ books: ['b'], notes: { 'b/one': '1\n', 'b/two': '2\n' }, extra: { fail: { list_notes: '读不出来' } } });
  await page.click(row(page, 'b'));
  await settle(page);
  assert.deepEqual((await rows(page)).map((r) => r[0]), ['nb-book', 'nb-note', 'nb-note']);
  assert.equal(await page.$$eval('.nb-wait', (w) => w.length), 2);
  const asked = (await callsOf(page, 'list_notes')).length;
  await page.$eval('#nb-tree', (t) => t.dispatchEvent(new Event('scroll')));
  await settle(page);
  assert.equal((await callsOf(page, 'list_notes')).length, asked, 'a failed page is not asked in a loop');
  await page.evaluate(() => { delete window.__disk.fail.list_notes; return window.__onShow(); });
  await settle(page);
  assert.deepEqual((await rows(page)).map((r) => r[1]), ['b', 'one', 'two']);
  assert.equal(await page.$$eval('.nb-wait', (w) => w.length), 0);
  await page.close();
});

test('a new notebook that sorts below the rows in sight is brought into sight to be named', async () => {
  const books = Array.from({ length: 60 }, (_, i) => 'b' + String(i).padStart(2, '0'));
  const page = await env.open({ books, notes: { 'b00/n': 'x\n' } });
  await page.click('#nb-newbook');
  await settle(page);
  assert.equal(await page.evaluate(() => document.activeElement.className + ':' + document.activeElement.value), 'nb-rename:新笔记本');
  const box = await page.evaluate(() => {
    const b = document.activeElement.getBoundingClientRect();
    const t = document.getElementById('nb-tree').getBoundingClientRect();
    return b.top >= t.top && b.bottom <= t.bottom;
  });
  assert.equal(box, true, 'the box is in sight');
  await page.keyboard.type('zz');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'rename_notebook'), [{ name: '新笔记本', to: 'zz' }]);
  await page.close();
});
