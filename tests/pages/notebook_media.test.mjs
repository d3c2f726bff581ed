// Tables and pictures in the notebook panel's rich surface: the table button,
// Tab through cells, the cell menu; pasted and dropped pictures stored through
// the notes commands and shown through tavixfile addresses. In Chromium
// against the fake notes disk (support/notebook_page.mjs), checked by the
// bytes written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useNotebook, until, settle, caretEnd, fileText, nb, text, callsOf } from './support/notebook_page.mjs';

const env = useNotebook();
const ROOT = '/home/u/.config/tavix/notes';
const EMPTY3 = '|  |  |  |\n| --- | --- | --- |\n|  |  |  |\n|  |  |  |\n';

async function editing(body = '', disk = {}) {
  const page = await env.open({ books: ['w', 'v'], notes: { 'w/n': body, 'v/other': 'other\n', ...(disk.notes || {}) } });
  await page.evaluate(() => window.__nb.selectNote('w', 'n'));
  await settle(page);
  await caretEnd(page);
  return page;
}
async function saved(page, book = 'w', name = 'n') {
  await page.keyboard.press('Control+s');
  await settle(page);
  return fileText(page, book, name);
}
const cellMenu = async (page, sel) => {
  await page.click('#nb-text ' + sel, { button: 'right' });
  return (await nb(page)).menu.items;
};
const pick = (page, label) => page.click(`.nb-mi:text-is("${label}")`);
const caretCell = (page) => page.evaluate(() => {
  const n = getSelection().getRangeAt(0).startContainer;
  const c = (n.nodeType === 1 ? n : n.parentElement).closest('td, th');
  if (!c) return null;
  const cells = [...c.closest('table').querySelectorAll('td, th')];
  return cells.indexOf(c);
});

test('the table button: at the end of an empty paragraph and in the middle of one, a block of its own saved as a pipe table', async () => {
  const page = await editing('');
  await page.click('#nb-tools [data-cmd="table"]');
  assert.equal(await caretCell(page), 0, 'the caret in the first cell');
  assert.equal(await page.evaluate(() => document.querySelector('#nb-text table').parentElement.id), 'nb-text');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#nb-text table br').length), 0);
  assert.equal(await saved(page), EMPTY3);
  await page.evaluate(() => { Md.mount(document.getElementById('nb-text'), 'ab\n'); });
  await page.evaluate(() => {
    const n = document.querySelector('#nb-text p').firstChild;
    const r = document.createRange(); r.setStart(n, 1); r.collapse(true);
    document.getElementById('nb-text').focus();
    getSelection().removeAllRanges(); getSelection().addRange(r);
  });
  await page.click('#nb-tools [data-cmd="table"]');
  assert.equal(await page.evaluate(() => document.querySelector('#nb-text table').parentElement.id), 'nb-text');
  const out = await saved(page);
  assert.ok(out.includes('\n\n' + EMPTY3), JSON.stringify(out));
  assert.equal(out.replace(EMPTY3, '').replace(/\n+/g, '|'), 'a|b|', JSON.stringify(out));
  await page.click('#nb-text th >> nth=0');
  await page.click('#nb-tools [data-cmd="table"]');
  assert.equal(await text(page, 'nb-state'), '格子里放不下表格');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#nb-text table').length), 1);
  await page.close();
});

test('Tab walks the cells and adds a row after the last; Shift+Tab in the first cell stays', async () => {
  const page = await editing('| a | b |\n| --- | --- |\n| c | d |\n');
  await page.click('#nb-text th >> nth=0');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await caretCell(page), 0);
  // WebKitGTK's Shift+Tab: the key "Unidentified", the code "Tab".
  assert.equal(await page.evaluate(() => {
    const ev = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    document.getElementById('nb-text').dispatchEvent(ev);
    return ev.defaultPrevented;
  }), true);
  assert.equal(await caretCell(page), 0);
  for (let i = 1; i <= 3; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await caretCell(page), i);
  }
  await page.keyboard.press('Tab');
  assert.equal(await caretCell(page), 4, 'the first cell of the new row');
  await page.keyboard.type('e');
  assert.equal(await saved(page), '| a | b |\n| --- | --- |\n| c | d |\n| e |  |\n');
  // Outside a table Tab is left alone.
  await caretEnd(page);
  await page.evaluate(() => { window.__tabSeen = null; document.addEventListener('keydown', (e) => { window.__tabSeen = e.defaultPrevented; }); });
  await page.evaluate(() => { const p = document.createElement('p'); p.textContent = 'x'; document.getElementById('nb-text').append(p);
    const r = document.createRange(); r.setStart(p.firstChild, 1); getSelection().removeAllRanges(); getSelection().addRange(r); });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => window.__tabSeen), false);
  await page.close();
});

test('the cell menu: rows above the header go to the top of the body, the header only clears, columns keep the table square', async () => {
  const page = await editing('| a | b |\n| --- | --- |\n| c | d |\n| e | f |\n');
  assert.deepEqual(await cellMenu(page, 'th >> nth=0'), ['上面插一行', '下面插一行', '清空这一行', '-', '左边插一列', '右边插一列', '删除这一列']);
  await pick(page, '上面插一行');
  assert.equal(await caretCell(page), 2, 'the caret in the new row');
  await page.keyboard.type('n');
  assert.equal(await saved(page), '| a | b |\n| --- | --- |\n| n |  |\n| c | d |\n| e | f |\n');
  assert.deepEqual(await cellMenu(page, 'td:text-is("c")'), ['上面插一行', '下面插一行', '删除这一行', '-', '左边插一列', '右边插一列', '删除这一列']);
  await pick(page, '下面插一行');
  assert.equal(await saved(page), '| a | b |\n| --- | --- |\n| n |  |\n| c | d |\n|  |  |\n| e | f |\n');
  for (let i = 0; i < 4; i++) {
    await cellMenu(page, 'tbody td >> nth=0');
    await pick(page, '删除这一行');
  }
  assert.equal(await saved(page), '| a | b |\n| --- | --- |\n');
  await cellMenu(page, 'th:text-is("a")');
  await pick(page, '清空这一行');
  assert.equal(await saved(page), '|  |  |\n| --- | --- |\n');
  await cellMenu(page, 'th >> nth=1');
  await pick(page, '删除这一列');
  assert.equal(await saved(page), '|  |\n| --- |\n');
  await cellMenu(page, 'th >> nth=0');
  await pick(page, '删除这一列');
  assert.equal(await text(page, 'nb-state'), '这是最后一列了');
  assert.equal(await saved(page), '|  |\n| --- |\n');
  await page.close();
});

test('a table of one row refuses its last row; a new column appends to a shorter row', async () => {
  const page = await editing('x\n');
  await page.evaluate(() => {
    document.getElementById('nb-text').insertAdjacentHTML('beforeend',
      '<table><tbody><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td></tr></tbody></table>');
  });
  await cellMenu(page, 'td:text-is("3")');
  await pick(page, '右边插一列');
  assert.deepEqual(await page.$$eval('#nb-text tr', (rs) => rs.map((r) => r.children.length)), [4, 2]);
  await cellMenu(page, 'td:text-is("2")');
  await pick(page, '左边插一列');
  assert.deepEqual(await page.$$eval('#nb-text tr', (rs) => rs.map((r) => [...r.children].map((c) => c.textContent).join(','))),
    ['1,,2,3,', '4,,']);
  await cellMenu(page, 'td:text-is("4")');
  await pick(page, '删除这一行');
  await cellMenu(page, 'td:text-is("1")');
  await pick(page, '删除这一行');
  assert.equal(await text(page, 'nb-state'), '这是最后一行了');
  assert.equal(await page.$$eval('#nb-text tr', (rs) => rs.length), 1);
  await page.close();
});

// A pasted file's bytes are read without a timer: wait for the n-th store.
const stored = async (page, n) => {
  await until(page, (k) => window.__disk.calls.filter((c) => c[0] === 'save_asset').length >= k, n);
  await settle(page);
};
const PNG = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82];
const pasteFile = (page, type, bytes) => page.evaluate(([t, b]) => {
  const dt = new DataTransfer();
  dt.items.add(new File([new Uint8Array(b)], 'shot', { type: t }));
  const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
  document.getElementById('nb-text').dispatchEvent(ev);
  return ev.defaultPrevented;
}, [type, bytes]);

test('a pasted screenshot is stored with save_asset and shown at the caret; the note keeps only its path', async () => {
  const page = await editing('before\n');
  assert.equal(await pasteFile(page, 'image/png', PNG), true);
  await stored(page, 1);
  assert.deepEqual(await callsOf(page, 'save_asset'), [{ book: 'w', ext: 'png', bytes: PNG }]);
  const img = await page.evaluate(() => { const i = document.querySelector('#nb-text img'); return [i.getAttribute('data-md-src'), i.getAttribute('src')]; });
  assert.deepEqual(img, ['assets/pic1.png', 'tavixfile://localhost/' + encodeURIComponent(ROOT + '/w/assets/pic1.png')]);
  const out = await saved(page);
  assert.equal(out, 'before![](assets/pic1.png)\n');
  assert.ok(!out.includes('tavixfile') && !out.includes('blob:'));
  // A jpeg keeps the short extension; a refused kind is said and inserts nothing.
  await pasteFile(page, 'image/jpeg', [1, 2]);
  await stored(page, 2);
  assert.equal((await callsOf(page, 'save_asset'))[1].ext, 'jpg');
  await pasteFile(page, 'image/svg+xml', [1]);
  await stored(page, 3);
  assert.equal((await callsOf(page, 'save_asset'))[2].ext, 'svg');
  assert.equal(await text(page, 'nb-state'), '不支持这种图片：svg');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#nb-text img').length), 2);
  await page.close();
});

const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? `${a.tagName}#${a.id}.${a.className}[${a.placeholder || ''}]` : '';
});
// The shell's paste hook with a picture's bytes; what the page then asks of the program.
const hookPaste = async (page) => {
  await page.evaluate((b) => window.__nbPastePicture(btoa(String.fromCharCode(...b)), 'png'), PNG);
  await settle(page);
  return { stored: (await callsOf(page, 'save_asset')).length, back: (await callsOf(page, 'notebook_paste_back')).length };
};

test('the shell\'s paste hook stores the bytes it read; in source mode the paste goes back to the engine', async () => {
  const page = await editing('t\n');
  assert.deepEqual(await hookPaste(page), { stored: 1, back: 0 });
  assert.deepEqual(await callsOf(page, 'save_asset'), [{ book: 'w', ext: 'png', bytes: PNG }]);
  assert.equal(await saved(page), 't![](assets/pic1.png)\n');
  await page.keyboard.press('Control+e');
  const src = await page.evaluate(() => document.getElementById('nb-src').value);
  assert.deepEqual(await hookPaste(page), { stored: 1, back: 1 });
  assert.equal(await page.evaluate(() => document.getElementById('nb-src').value), src);
  await page.evaluate(() => window.__emit('nb-drop', ['/p/a.png']));
  await settle(page);
  assert.equal((await callsOf(page, 'copy_asset')).length, 0, 'a drop in source mode does nothing');
  await page.close();
});

test('a picture pasted while a box outside the editor has the focus goes back to the engine and nothing is inserted', async () => {
  const places = [
    ['the search box', (p) => p.focus('#nb-q')],
    ['the rename box', async (p) => { await p.keyboard.press('F2'); await until(p, () => document.activeElement.classList.contains('nb-rename')); }],
    ['the link box', async (p) => { await p.keyboard.press('Control+k'); await until(p, () => document.activeElement.placeholder === 'https://'); }],
    ['nothing, the selection outside the editor', (p) => p.evaluate(() => {
      document.activeElement.blur();
      getSelection().selectAllChildren(document.getElementById('nb-keys'));
    })],
  ];
  for (const [where, focus] of places) {
    const page = await editing('keep\n');
    await focus(page);
    const active = await focused(page);
    assert.deepEqual(await hookPaste(page), { stored: 0, back: 1 }, where);
    assert.equal(await focused(page), active, where + ': the focus stays');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#nb-text img').length), 0, where);
    assert.equal(await page.evaluate(() => window.__nb.readEditor()), 'keep\n', where);
    await page.evaluate(() => window.__nb.saveNow());
    await settle(page);
    assert.equal(await fileText(page, 'w', 'n'), 'keep\n', where);
    await page.close();
  }
  // No note open: nothing to put a picture in.
  const page = await env.open({ books: ['w'] });
  assert.equal(await page.evaluate(() => window.__nb.state().cur), null);
  assert.deepEqual(await hookPaste(page), { stored: 0, back: 1 });
  await page.close();
});

test('with the focus on nothing but the selection still in the editor, the picture goes at the caret', async () => {
  const page = await editing('ab\n');
  await page.evaluate(() => {
    const t = document.querySelector('#nb-text p').firstChild;
    const r = document.createRange();
    r.setStart(t, 1);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    document.activeElement.blur();
  });
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  assert.deepEqual(await hookPaste(page), { stored: 1, back: 0 });
  assert.equal(await saved(page), 'a![](assets/pic1.png)b\n');
  await page.close();
});

test('switching to a note of another notebook while a pasted picture is stored leaves both notes without it', async () => {
  const page = await editing('mine\n');
  await page.evaluate(() => { window.__disk.hold.save_asset = true; });
  await pasteFile(page, 'image/png', PNG);
  await stored(page, 1);
  assert.equal(await text(page, 'nb-state'), '正在存图…');
  await page.evaluate(() => window.__nb.selectNote('v', 'other'));
  await settle(page);
  await page.evaluate(() => window.__release('save_asset'));
  await settle(page);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#nb-text img').length), 0);
  assert.equal(await saved(page, 'v', 'other'), 'other\n');
  assert.equal(await fileText(page, 'w', 'n'), 'mine\n');
  await page.close();
});

test('dropped files go in the order dropped; a file that is not a picture is refused and the others still go in', async () => {
  const page = await editing('d\n');
  await page.evaluate(() => document.getElementById('nb-q').focus());
  await page.evaluate(() => window.__emit('nb-drop', ['/p/a.png', '/p/b.txt', '/p/c.jpg']));
  await settle(page);
  assert.deepEqual((await callsOf(page, 'copy_asset')).map((a) => a.path), ['/p/a.png', '/p/b.txt', '/p/c.jpg']);
  assert.equal(await text(page, 'nb-state'), '正在保存…');
  assert.equal(await saved(page), 'd![](assets/a.png)![](assets/c.jpg)\n');
  await page.close();
});

test('a picture whose file is gone is drawn as the placeholder and saves with its path unchanged', async () => {
  const page = await editing('x ![shot](assets/gone.png)\n');
  await until(page, () => document.querySelector('#nb-text img').classList.contains('nb-broken'));
  const box = await page.evaluate(() => { const r = document.querySelector('#nb-text img').getBoundingClientRect(); return [r.width, r.height]; });
  assert.deepEqual(box, [160, 40]);
  await page.evaluate(() => { const p = document.querySelector('#nb-text p'); p.insertBefore(document.createTextNode('y'), p.firstChild); });
  assert.equal(await saved(page), 'yx ![shot](assets/gone.png)\n');
  await page.close();
});

test('plain text pasted with the keyboard is the browser\'s paste', async () => {
  const page = await editing('p\n');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.evaluate(() => navigator.clipboard.writeText('pasted words'));
  await caretEnd(page);
  await page.evaluate(() => { window.__inputs = []; document.getElementById('nb-text').addEventListener('input', (e) => window.__inputs.push(e.inputType)); });
  await page.keyboard.press('Control+v');
  await page.clock.runFor(5);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.__inputs), ['insertFromPaste']);
  assert.equal(await saved(page), 'ppasted words\n');
  assert.equal((await callsOf(page, 'save_asset')).length, 0);
  await page.close();
});

test('text the engine\'s paste does not insert (offered only as UTF8_STRING) goes in as plain text; HTML stays the engine\'s', async () => {
  const page = await editing('p\n');
  const paste = (types) => page.evaluate((ts) => {
    const dt = new DataTransfer();
    for (const [k, v] of ts) dt.setData(k, v);
    const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
    document.getElementById('nb-text').dispatchEvent(ev);
  }, types);
  await paste([['text/plain', ' from a terminal <b>']]);
  await page.clock.runFor(1);
  await settle(page);
  assert.equal(await saved(page), 'p from a terminal <b>\n');
  assert.equal(await page.evaluate(() => document.querySelector('#nb-text b')), null, 'as text, never markup');
  await paste([['text/plain', 'x'], ['text/html', '<i>x</i>']]);
  await page.clock.runFor(1);
  await settle(page);
  assert.equal(await saved(page), 'p from a terminal <b>\n');
  await page.close();
});
