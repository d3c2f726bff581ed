// Rich editing in the notebook panel: the typing rules, the toolbar, lists
// and task items, Enter on items, links; in Chromium against the fake notes
// disk (support/notebook_page.mjs), checked by the bytes written. The cases
// of support/notebook_cases.mjs are the ones the WebKitGTK runs take too:
// both engines must write the same Markdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useNotebook, settle, caretEnd, fileText, text, shown, callsOf, until } from './support/notebook_page.mjs';
import { CASES } from './support/notebook_cases.mjs';

const env = useNotebook();

// A panel with one note holding `body`, the caret at its end.
async function editing(body = '') {
  const page = await env.open({ books: ['w'], notes: { 'w/n': body } });
  await caretEnd(page);
  return page;
}
// Saves now and gives the bytes on disk.
async function saved(page) {
  await page.keyboard.press('Control+s');
  await settle(page);
  return fileText(page, 'w', 'n');
}
const keys = async (page, seq) => {
  for (const k of seq) {
    if (k.startsWith('!')) await page.keyboard.press(k.slice(1));
    else await page.keyboard.type(k);
  }
};

// Puts a text into the rich surface as a load does, the caret at its end.
async function reset(page, body = '') {
  await page.evaluate((b) => Md.mount(document.getElementById('nb-text'), b), body);
  await caretEnd(page);
}
const html = (page) => page.evaluate(() => document.getElementById('nb-text').innerHTML);
const has = (page, sel) => page.evaluate((s) => !!document.querySelector('#nb-text ' + s), sel);
// Selects the first occurrence of `word` in the rich surface.
const selectWord = (page, word) => page.evaluate((w) => {
  const walk = document.createTreeWalker(document.getElementById('nb-text'), NodeFilter.SHOW_TEXT);
  while (walk.nextNode()) {
    const n = walk.currentNode;
    const at = n.data.indexOf(w);
    if (at < 0) continue;
    const r = document.createRange();
    r.setStart(n, at);
    r.setEnd(n, at + w.length);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    return true;
  }
  return false;
}, word);

// One step of a shared case (support/notebook_cases.mjs).
async function step(page, st) {
  if (typeof st === 'string') await page.keyboard.type(st);
  else if (st.press) await page.keyboard.press(st.press);
  else if (st.select) assert.equal(await page.evaluate((w) => window.__nb.selectText(w), st.select), true, st.select);
  else if (st.cmd) await page.evaluate((c) => window.__nb.runCmd(c), st.cmd);
  else if (st.cell !== undefined) await page.evaluate((i) => window.__nb.caretInCell(i), st.cell);
  else if (st.menu) await page.evaluate(([i, l]) => window.__nb.cellMenu(i, l), st.menu);
}

test('every shared editing case writes its Markdown', async () => {
  const page = await editing();
  for (const c of CASES) {
    await reset(page, c.body);
    for (const st of c.steps) await step(page, st);
    assert.equal(await saved(page), c.bytes, c.name);
    if (c.has) assert.equal(await has(page, c.has), true, c.name + ': ' + c.has);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('typed markers that are no rule make nothing', async () => {
  const page = await editing();
  for (const typed of ['####### h', 'text # x', '- a\n- b']) {
    await reset(page);
    for (const [k, part] of typed.split('\n').entries()) {
      if (k) await page.keyboard.press('Enter');
      await page.keyboard.type(part);
    }
    assert.equal(await page.evaluate(() => document.querySelector('#nb-text h1, #nb-text h6, #nb-text ol, #nb-text ul ul')), null, typed);
  }
  await reset(page, 'para\n');
  await keys(page, ['!Enter', '- item']);
  assert.equal(await page.evaluate(() => document.querySelector('#nb-text ul').parentElement.id), 'nb-text', 'a list of its own');
  await page.close();
});

test('inline rules: the closing marker turns the run into its element; a space inside the markers keeps it text', async () => {
  const page = await editing();
  const CASES = [['**w**', 'b'], ['*w*', 'i'], ['~~w~~', 's'], ['`w`', 'code']];
  for (const [typed, tag] of CASES) {
    await reset(page);
    await keys(page, ['x ' + typed, ' after']);
    assert.equal(await page.evaluate((t) => {
      const el = document.querySelector('#nb-text ' + t);
      return el && el.textContent + '|' + el.nextSibling.textContent;
    }, tag), 'w| after', typed);
    assert.equal(await saved(page), 'x ' + typed + ' after\n');
  }
  for (const typed of ['** w**', 'a*w*', '`` ``']) {
    await reset(page);
    await keys(page, [typed]);
    assert.equal(await page.evaluate(() => document.querySelector('#nb-text b, #nb-text i, #nb-text code')), null, typed);
  }
  await page.close();
});

test('Enter on items: a task item copies its box, an empty last item ends the list, an empty middle item goes', async () => {
  const page = await editing();
  await keys(page, ['- ', '[ ] a', '!Enter', 'b']);
  assert.equal(await saved(page), '- [ ] a\n- [ ] b\n');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#nb-text li > .md-check').length), 2);

  await reset(page);
  await keys(page, ['- a', '!Enter', '!Enter', 'p']);
  assert.equal(await saved(page), '- a\n\np\n');

  await reset(page);
  await keys(page, ['- ', '!Enter']);
  assert.equal(await saved(page), '', 'a note that was one empty item is empty');
  assert.equal(await has(page, 'ul'), false);

  await reset(page);
  await keys(page, ['- a', '!Enter', 'c', '!Home', '!Enter', '!ArrowUp', '!Enter', 'X']);
  assert.equal(await saved(page), '- aX\n- c\n');
  assert.equal(await has(page, 'p'), false);
  await page.close();
});

test('the toolbar and its keys: lists lifted out of their line, the task button, formats, code, the kept-as-is refusal', async () => {
  const page = await editing('word\n');
  await selectWord(page, 'word');
  await page.keyboard.press('Control+Shift+8');
  assert.equal(await saved(page), '- word\n');
  assert.equal(await page.evaluate(() => document.querySelector('#nb-text ul').parentElement.id), 'nb-text');
  await reset(page, 'word\n');
  await page.click('#nb-tools [data-cmd="ol"]');
  assert.equal(await saved(page), '1. word\n');
  await reset(page, 'word\n');
  await page.click('#nb-tools [data-cmd="task"]');
  assert.equal(await saved(page), '- [ ] word\n');
  await page.click('#nb-tools [data-cmd="task"]');
  assert.equal(await saved(page), '- [x] word\n');
  await page.click('#nb-tools [data-cmd="task"]');
  assert.equal(await saved(page), '- [ ] word\n', 'never back to a plain item');
  // Ticking the box with the mouse leaves the caret alone.
  await page.click('#nb-text .md-check');
  assert.equal(await saved(page), '- [x] word\n');

  await reset(page, 'one two\n');
  await selectWord(page, 'two');
  await page.keyboard.press('Control+b');
  assert.equal(await saved(page), 'one **two**\n');
  await selectWord(page, 'one');
  await page.keyboard.press('Control+i');
  assert.equal(await saved(page), '*one* **two**\n');
  await reset(page, 'head\n');
  await page.click('#nb-tools [data-cmd="h2"]');
  assert.equal(await saved(page), '## head\n');
  await reset(page, 'said\n');
  await page.click('#nb-tools [data-cmd="quote"]');
  assert.equal(await saved(page), '> said\n');
  await reset(page, 'a b\n');
  await page.click('#nb-tools [data-cmd="code"]');
  assert.equal(await text(page, 'nb-state'), '先选中要作为代码的文字');
  await selectWord(page, 'b');
  await page.click('#nb-tools [data-cmd="code"]');
  assert.equal(await saved(page), 'a `b`\n');

  await reset(page, '#\tkept\n\nplain\n');
  assert.equal(await has(page, '.md-raw'), true);
  await selectWord(page, 'kept');
  const before = await html(page);
  await page.keyboard.press('Control+b');
  assert.equal(await text(page, 'nb-state'), '这一段是原样保留的，Ctrl+E 到源码里改');
  assert.equal(await page.evaluate(() => document.getElementById('nb-state').classList.contains('warn')), true);
  assert.equal(await html(page), before);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#nb-tools [data-cmd="code"]')).display !== 'none'), true);
  assert.deepEqual(await page.$$eval('#nb-tools button', (bs) => bs.map((b) => b.dataset.cmd || b.id)),
    ['h1', 'h2', 'h3', 'bold', 'italic', 'strike', 'code', 'ul', 'ol', 'task', 'quote', 'pre', 'hr', 'table', 'link', 'nb-srcbtn']);
  assert.equal(await page.evaluate(() => document.querySelector('#nb-tools').textContent.match(/\p{Extended_Pictographic}/u)), null);
  await page.close();
});

test('links: Ctrl+K asks in the strip; web addresses open on a click, other schemes ask first, relative ones warn', async () => {
  const page = await editing('see ');
  await page.keyboard.press('Control+k');
  assert.equal(await text(page, 'nb-gaptext'), '链接地址：');
  assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'https://');
  await page.keyboard.type('a b');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, 'nb-state'), '链接地址里不能有空格或括号');
  assert.equal(await has(page, 'a'), false);
  await page.keyboard.press('Control+k');
  await page.keyboard.type('https://example.org/x');
  await page.keyboard.press('Enter');
  assert.equal(await shown(page, 'nb-gap'), false);
  assert.equal(await saved(page), 'see [https://example.org/x](https://example.org/x)', 'the file had no last line end');
  await page.click('#nb-text a');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'open_path'), [{ path: 'https://example.org/x' }]);
  assert.equal(await page.evaluate(() => location.pathname), '/notebook.html');

  await reset(page, '[run](tavix-x:do?it=1) [mail](mailto:a@b.c) [rel](notes/x.md)\n');
  await page.click('#nb-text a >> nth=0');
  await settle(page);
  assert.equal(await text(page, 'nb-gaptext'), '用默认程序打开这个地址？tavix-x:do?it=1');
  assert.equal((await callsOf(page, 'open_path')).length, 1, 'nothing opens before the answer');
  await page.click('#nb-gapacts button:has-text("取消")');
  assert.equal((await callsOf(page, 'open_path')).length, 1);
  await page.click('#nb-text a >> nth=0');
  await page.click('#nb-gapacts button:has-text("打开")');
  await settle(page);
  assert.deepEqual((await callsOf(page, 'open_path'))[1], { path: 'tavix-x:do?it=1' });
  await page.click('#nb-text a >> nth=1');
  await settle(page);
  assert.deepEqual((await callsOf(page, 'open_path'))[2], { path: 'mailto:a@b.c' });
  await page.click('#nb-text a >> nth=2');
  assert.equal(await text(page, 'nb-state'), '相对路径的链接要等阶段 3 的图片/附件支持');
  assert.equal((await callsOf(page, 'open_path')).length, 3);
  await page.close();
});

test('unsaved text outlives a reload of the page, and never overwrites a file changed meanwhile', async () => {
  const page = await env.open({ books: ['w'], notes: { 'w/n': 'base\n' } });
  await caretEnd(page);
  await page.keyboard.type(' more');
  // No save yet (the delay has not run); a toolbar press keeps the text first.
  await page.click('#nb-tools [data-cmd="h2"]');
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.__disk.writes), []);
  // The page goes as in a crash: the write its hiding asks for never lands.
  const crash = () => page.evaluate(() => { window.__disk.hold.write_note = true; }).then(() => page.reload());
  await crash();
  await until(page, () => window.__nb && window.__nb.state().cur && window.__nb.state().dirty);
  // The hiding page kept its newest text, the heading included.
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '## base more\n');
  assert.equal(await text(page, 'nb-state'), '正在保存…');
  await page.keyboard.press('Control+s');
  await settle(page);
  assert.equal(await fileText(page, 'w', 'n'), '## base more\n');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('nb-unsaved')), null, 'nothing kept once on disk');
  await page.reload();
  await until(page, () => window.__nb && window.__nb.state().cur);
  await settle(page);
  assert.equal(await page.evaluate(() => window.__nb.state().dirty), false);

  // Typed, kept, and then another program writes the file before the page
  // comes back: the kept text is shown, and its write is refused. (The fake
  // disk starts afresh with every load: the note is "base" again.)
  await caretEnd(page);
  await page.keyboard.type(' again');
  await page.click('#nb-tools [data-cmd="h2"]');
  await page.context().addInitScript(() => {
    window.__disk.files['w\u0000n'] = { text: 'other program\n', mtime: 900 };
  });
  await crash();
  await until(page, () => window.__nb && window.__nb.state().cur && window.__nb.state().dirty);
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '## base again\n');
  await page.keyboard.press('Control+s');
  await settle(page);
  assert.equal(await fileText(page, 'w', 'n'), 'other program\n');
  assert.equal(await text(page, 'nb-gaptext'), '这个文件在磁盘上更新了（可能是别的编辑器或同步客户端改的）。');
  assert.deepEqual(page.errors, []);
  await page.close();
});
