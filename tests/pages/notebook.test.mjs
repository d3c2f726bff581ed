// The notebook panel's frame, loading and saving with the conflict strip, in
// Chromium against a fake bridge over an in-memory notes root (see
// support/notebook_page.mjs), on a paused clock: checked by the bytes the
// fake disk receives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useNotebook, until, settle, fileText, writes, callsOf, nb, text, shown, external } from './support/notebook_page.mjs';

const env = useNotebook();
const DISK = { books: ['work', 'work/deep', 'zeta'], notes: { 'work/a': '# A\n\nalpha\n', 'work/b': 'beta\n', 'zeta/z': 'zz\n', loose1: 'l\n' } };

test('start-up opens the first notebook note, rich mode, title and path, state 已保存', async () => {
  const page = await env.open(DISK);
  const s = await nb(page);
  assert.deepEqual(s.cur, { book: 'work', name: 'a' });
  assert.equal(s.mode, 'rich');
  assert.equal(await text(page, 'nb-title'), 'a');
  assert.equal(await text(page, 'nb-path'), 'work/a.md');
  assert.equal(await text(page, 'nb-state'), '已保存');
  assert.equal(await page.evaluate(() => document.getElementById('nb-path').title), '/home/u/.config/tavix/notes/work/a.md');
  assert.equal(await shown(page, 'nb-text'), true);
  assert.equal(await shown(page, 'nb-empty'), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Puts the caret at the end of the rich surface's last text and types.
async function typeAtEnd(page, s) {
  await page.evaluate(() => {
    const ed = document.getElementById('nb-text');
    ed.focus();
    const w = document.createTreeWalker(ed, NodeFilter.SHOW_TEXT);
    let last = null;
    while (w.nextNode()) last = w.currentNode;
    const r = document.createRange();
    if (last) r.setStart(last, last.data.length); else r.setStart(ed, ed.childNodes.length);
    r.collapse(true);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  });
  await page.keyboard.type(s);
}
const names = (page) => page.evaluate(() => window.__disk.calls.map((c) => c[0] + (c[1].name ? ':' + c[1].name : '')));
const clickRow = (page, title) => page.click(`#nb-tree [title="${title}"]`);

test('no note anywhere: the empty line and no editor, at start-up and on every show', async () => {
  const page = await env.open({ books: ['empty'] });
  assert.equal((await nb(page)).cur, null);
  for (let i = 0; i < 2; i++) {
    assert.equal(await shown(page, 'nb-empty'), true);
    assert.equal(await text(page, 'nb-empty'), '左栏里选一条笔记，或者点上面的新建笔记按钮');
    for (const id of ['nb-text', 'nb-src', 'nb-tools']) assert.equal(await shown(page, id), false, id);
    assert.equal(await text(page, 'nb-title'), '笔记本');
    assert.equal(await page.evaluate(() => document.getElementById('nb-title').classList.contains('dim')), true);
    await page.evaluate(() => window.__onShow());
    await settle(page);
  }
  await page.close();
});

test('typing, then picking another note within 600 ms: the first is written before the second is read', async () => {
  const page = await env.open(DISK);
  await page.evaluate(() => { window.__disk.calls.length = 0; });
  await typeAtEnd(page, ' more');
  assert.equal(await text(page, 'nb-state'), '正在保存…');
  await page.clock.runFor(300);
  await page.evaluate(() => window.__nb.selectNote('work', 'b'));
  await settle(page);
  const seen = (await names(page)).filter((n) => n.startsWith('write_note') || n.startsWith('read_note'));
  assert.deepEqual(seen, ['write_note:a', 'read_note:b']);
  assert.equal(await fileText(page, 'work', 'a'), '# A\n\nalpha more\n');
  assert.deepEqual((await nb(page)).cur, { book: 'work', name: 'b' });
  await page.clock.runFor(1000);
  await settle(page);
  assert.equal((await writes(page)).length, 1, 'the delay left behind writes nothing more');
  await page.close();
});

test('typing while a write is in flight keeps the note dirty, and the delay writes the newer text', async () => {
  const page = await env.open(DISK);
  await typeAtEnd(page, ' one');
  await page.evaluate(() => { window.__disk.hold.write_note = true; });
  await page.clock.runFor(600);
  await settle(page);
  await typeAtEnd(page, ' two');
  await page.evaluate(() => { window.__disk.hold.write_note = false; window.__release('write_note'); });
  await settle(page);
  assert.equal(await fileText(page, 'work', 'a'), '# A\n\nalpha one\n');
  let s = await nb(page);
  assert.equal(s.dirty, true);
  assert.equal(await text(page, 'nb-state'), '正在保存…');
  await page.clock.runFor(600);
  await settle(page);
  assert.equal(await fileText(page, 'work', 'a'), '# A\n\nalpha one two\n');
  s = await nb(page);
  assert.equal(s.dirty, false);
  assert.equal(await text(page, 'nb-state'), '已保存');
  await page.close();
});

async function conflictPage() {
  const page = await env.open(DISK);
  await external(page, 'work', 'a', 'other program\n');
  await typeAtEnd(page, ' mine');
  await page.clock.runFor(600);
  await settle(page);
  return page;
}

test('a file changed elsewhere: the write is refused, the strip asks, "仍然覆盖" writes with force', async () => {
  const page = await conflictPage();
  assert.equal(await fileText(page, 'work', 'a'), 'other program\n');
  assert.equal(await shown(page, 'nb-gap'), true);
  assert.equal(await text(page, 'nb-gaptext'), '这个文件在磁盘上更新了（可能是别的编辑器或同步客户端改的）。');
  assert.deepEqual(await page.$$eval('#nb-gapacts button', (b) => b.map((x) => x.textContent)), ['重新载入', '仍然覆盖']);
  assert.equal(await text(page, 'nb-state'), '磁盘上更新了');
  assert.equal(await page.evaluate(() => document.getElementById('nb-state').classList.contains('warn')), true);
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '# A\n\nalpha mine\n');
  // Typing now arms nothing: a write would be refused the same way.
  await typeAtEnd(page, '!');
  await page.clock.runFor(2000);
  await settle(page);
  assert.equal((await writes(page)).length, 1);
  await page.click('#nb-gapacts button:has-text("仍然覆盖")');
  await settle(page);
  assert.equal(await fileText(page, 'work', 'a'), '# A\n\nalpha mine!\n');
  const w = await writes(page);
  assert.equal(w[w.length - 1].force, true);
  assert.equal(await shown(page, 'nb-gap'), false);
  assert.equal(await text(page, 'nb-state'), '已保存');
  await page.close();
});

test('"重新载入" replaces the editor with the file, and the note is clean', async () => {
  const page = await conflictPage();
  await page.click('#nb-gapacts button:has-text("重新载入")');
  await settle(page);
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), 'other program\n');
  const s = await nb(page);
  assert.equal(s.dirty, false);
  assert.equal(s.conflict, false);
  assert.equal(await shown(page, 'nb-gap'), false);
  assert.equal(await fileText(page, 'work', 'a'), 'other program\n');
  await page.close();
});

test('after a refusal, hide, blur and Ctrl+S each write nothing; the strip comes back; Esc hides only the strip', async () => {
  const page = await conflictPage();
  await page.keyboard.press('Escape');
  assert.equal(await shown(page, 'nb-gap'), false);
  assert.equal((await callsOf(page, 'hide_notebook')).length, 0, 'the panel stays');
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '# A\n\nalpha mine\n');
  const signals = [
    () => page.evaluate(() => window.__onHide()),
    () => page.evaluate(() => window.dispatchEvent(new Event('blur'))),
    () => page.keyboard.press('Control+s'),
  ];
  for (const signal of signals) {
    await signal();
    await settle(page);
    assert.equal(await fileText(page, 'work', 'a'), 'other program\n');
    assert.equal(await shown(page, 'nb-gap'), true);
    await page.keyboard.press('Escape');
  }
  assert.equal((await callsOf(page, 'hide_notebook')).length, 0);
  const w = await writes(page);
  assert.deepEqual(w.map((x) => x.written), [false, false, false, false]);
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '# A\n\nalpha mine\n');
  await page.evaluate(() => window.__onShow());
  await settle(page);
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '# A\n\nalpha mine\n', 'a show never reads a conflicting note');
  await page.keyboard.press('Control+s');
  await settle(page);
  await page.keyboard.press('Escape');
  assert.equal((await callsOf(page, 'hide_notebook')).length, 0);
  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal((await callsOf(page, 'hide_notebook')).length, 1, 'the second Esc closes the panel');
  await page.close();
});

test('while a conflict is open, another note, a new note or a search hit switches nothing', async () => {
  const page = await conflictPage();
  await page.keyboard.press('Escape');
  await page.click('#nb-tree [title="work"]').catch(() => {});
  await page.evaluate(() => window.__nb.selectNote('work', 'b'));
  await settle(page);
  assert.deepEqual((await nb(page)).cur, { book: 'work', name: 'a' });
  assert.equal(await shown(page, 'nb-gap'), true);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+n');
  await settle(page);
  assert.deepEqual((await nb(page)).cur, { book: 'work', name: 'a' });
  assert.equal((await callsOf(page, 'create_note')).length, 0);
  assert.equal(await shown(page, 'nb-gap'), true);
  await page.fill('#nb-q', 'zz');
  await page.clock.runFor(200);
  await settle(page);
  await page.click('.nb-hit');
  await settle(page);
  assert.deepEqual((await nb(page)).cur, { book: 'work', name: 'a' });
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '# A\n\nalpha mine\n');
  assert.equal(await fileText(page, 'work', 'a'), 'other program\n');
  assert.equal((await callsOf(page, 'read_note')).filter((a) => a.name !== 'a').length, 0);
  await page.close();
});

test('a new time with the same bytes is written without a question; Ctrl+S writes an unchanged note', async () => {
  const page = await env.open(DISK);
  await external(page, 'work', 'a', '# A\n\nalpha\n');
  await page.keyboard.press('Control+s');
  await settle(page);
  let w = await writes(page);
  assert.deepEqual(w.map((x) => [x.text, x.written]), [['# A\n\nalpha\n', true]]);
  assert.equal(await shown(page, 'nb-gap'), false);
  await external(page, 'work', 'a', 'changed\n');
  await page.keyboard.press('Control+s');
  await settle(page);
  w = await writes(page);
  assert.equal(w[1].written, false, 'an explicit save is refused like any write');
  assert.equal(await shown(page, 'nb-gap'), true);
  await page.close();
});

test('CRLF in source mode goes back as CRLF and counts as clean; an unfaithful file opens as source with the warning', async () => {
  const page = await env.open({ books: ['w'], notes: { 'w/crlf': 'one\r\ntwo\r\n', 'w/odd': 'a\r\nb\nc\n' } });
  await page.keyboard.press('Control+e');
  assert.equal((await nb(page)).mode, 'src');
  assert.equal(await text(page, 'nb-keys'), '源码模式 · Ctrl+E 所见即所得 · Ctrl+S 保存 · Esc 关闭');
  await page.keyboard.press('Control+s');
  await settle(page);
  assert.equal(await fileText(page, 'w', 'crlf'), 'one\r\ntwo\r\n');
  assert.equal((await nb(page)).dirty, false);
  await page.evaluate(() => window.__nb.selectNote('w', 'odd'));
  await settle(page);
  assert.equal((await nb(page)).mode, 'src');
  assert.equal(await page.evaluate(() => document.getElementById('nb-src').value), 'a\nb\nc\n');
  assert.equal(await text(page, 'nb-keys'), '源码模式：这个文件的写法还原不成一模一样 · Ctrl+E 强行所见即所得 · Ctrl+S 保存');
  assert.equal(await page.evaluate(() => document.getElementById('nb-keys').classList.contains('warn')), true);
  await page.keyboard.press('Control+e');
  assert.equal((await nb(page)).mode, 'rich');
  assert.equal(await page.evaluate(() => document.getElementById('nb-keys').classList.contains('warn')), true,
    'the warning stays in either mode');
  assert.equal((await writes(page)).length, 1, 'switching writes nothing');
  await page.keyboard.press('Control+s');
  await settle(page);
  assert.equal(await fileText(page, 'w', 'odd'), await page.evaluate(() => Md.serialize(Md.parse('a\r\nb\nc\n'))),
    'the next save writes the module\'s own form');
  await page.close();
});

test('a rejected write keeps the note dirty and the next save writes it; a flush with nothing pending writes nothing', async () => {
  const page = await env.open(DISK);
  await typeAtEnd(page, ' x');
  await page.evaluate(() => { window.__disk.fail.write_note = '写不了笔记：磁盘满了'; });
  await page.clock.runFor(600);
  await settle(page);
  assert.equal(await text(page, 'nb-state'), '写不了笔记：磁盘满了');
  assert.equal((await nb(page)).dirty, true);
  await page.evaluate(() => { delete window.__disk.fail.write_note; window.__onHide(); });
  await settle(page);
  assert.equal(await fileText(page, 'work', 'a'), '# A\n\nalpha x\n');
  assert.equal((await nb(page)).dirty, false);
  await page.evaluate(() => { window.__onHide(); document.dispatchEvent(new Event('visibilitychange')); window.__nb.flush(); });
  await settle(page);
  assert.equal((await writes(page)).length, 1, 'nothing pending, nothing written');
  await page.close();
});

test('source mode: typing schedules a save, a composition saves only when it ends, and Ctrl+E back keeps the text', async () => {
  const page = await env.open(DISK);
  await page.keyboard.press('Control+e');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nb-src');
  await page.keyboard.press('Control+End');
  await page.evaluate(() => {
    const s = document.getElementById('nb-src');
    s.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
    s.value += '中';
    s.dispatchEvent(new InputEvent('input', { data: '中', isComposing: true }));
  });
  await page.clock.runFor(2000);
  await settle(page);
  assert.equal((await writes(page)).length, 0, 'nothing while composing');
  assert.equal((await nb(page)).dirty, false);
  await page.evaluate(() => document.getElementById('nb-src').dispatchEvent(new CompositionEvent('compositionend', { data: '中' })));
  assert.equal(await text(page, 'nb-state'), '正在保存…');
  await page.clock.runFor(600);
  await settle(page);
  assert.equal(await fileText(page, 'work', 'a'), '# A\n\nalpha\n中');
  await page.keyboard.type('!');
  await page.clock.runFor(600);
  await settle(page);
  assert.equal(await fileText(page, 'work', 'a'), '# A\n\nalpha\n中!');
  await page.keyboard.press('Control+e');
  assert.equal((await nb(page)).mode, 'rich');
  assert.equal(await page.evaluate(() => window.__nb.readEditor()), '# A\n\nalpha\n中!');
  assert.equal(await page.getAttribute('#nb-srcbtn', 'aria-pressed'), 'false');
  assert.equal(await text(page, 'nb-keys'), 'Ctrl+S 保存 · Ctrl+B 粗体 · Ctrl+K 链接 · Ctrl+E 源码 · F2 改名 · Esc 关闭');
  await page.close();
});

test('the frame: ids and texts, the script order, the close button, the pin and minimise mounted for "notebook"', async () => {
  const page = await env.open(DISK);
  const f = await page.evaluate(() => ({
    scripts: [...document.scripts].map((s) => s.getAttribute('src')),
    lang: document.documentElement.getAttribute('lang'),
    title: document.title,
    rail: [document.getElementById('nb-railbtn').textContent, document.getElementById('nb-railbtn').title],
    close: [document.getElementById('nb-close').textContent, document.getElementById('nb-close').title],
    ed: [document.getElementById('nb-text').getAttribute('contenteditable'), document.getElementById('nb-text').spellcheck,
      document.getElementById('nb-text').getAttribute('aria-label'), document.getElementById('nb-src').spellcheck],
    q: [document.getElementById('nb-q').placeholder, document.getElementById('nb-q').autocomplete],
    svg: !!document.querySelector('#nb-bar > svg'),
    emoji: /\p{Extended_Pictographic}/u.test(document.getElementById('nb').textContent.replace('✕', '')),
  }));
  assert.deepEqual(f.scripts, ['i18n.js', 'typing.js', 'page.js', 'md.js', 'pin.js', 'panel_min.js', 'panel_drag.js', 'notebook.js']);
  assert.equal(f.title, '笔记本');
  assert.deepEqual(f.rail, ['左栏', '左栏（笔记本列表）—— 关掉后编辑区占满整张卡片，窗口也会变窄']);
  assert.deepEqual(f.close, ['✕', '关闭（Esc）']);
  assert.deepEqual(f.ed, ['true', false, '笔记正文', false]);
  assert.deepEqual(f.q, ['搜索标题和正文', 'off']);
  assert.equal(f.svg, true);
  assert.equal(f.emoji, false);
  assert.deepEqual(await callsOf(page, 'panel_pinned_state'), [{ label: 'notebook' }]);
  await page.click('#nb-min');
  await page.click('#nb-close');
  await settle(page);
  assert.deepEqual(await callsOf(page, 'minimize_window'), [{ label: 'notebook' }]);
  assert.deepEqual(await callsOf(page, 'hide_notebook'), [{}]);
  const widths = await page.evaluate(() => [document.getElementById('nb-rail').getBoundingClientRect().width,
    document.getElementById('nb-main').getBoundingClientRect().width]);
  assert.deepEqual(widths.map(Math.round), [280, 718]);
  await page.close();
});

test('in English: the page\'s texts are translated when shown, the user\'s names never are', async () => {
  const { readFileSync } = await import('node:fs');
  const dict = JSON.parse(readFileSync(new URL('../../ui/i18n/en.json', import.meta.url), 'utf8'));
  const page = await env.open({ books: ['左栏'], notes: { '左栏/笔记本': 'x\n' }, extra: { boot: { lang: 'en', theme: 'light', dict } } });
  await page.click('#nb-tree [title="左栏"]');
  assert.equal(await text(page, 'nb-state'), 'Saved');
  assert.equal(await text(page, 'nb-title'), '笔记本', 'the note\'s own name');
  assert.equal(await text(page, 'nb-railbtn'), 'Rail');
  assert.equal(await text(page, 'nb-keys'), dict['Ctrl+S 保存 · Ctrl+B 粗体 · Ctrl+K 链接 · Ctrl+E 源码 · F2 改名 · Esc 关闭']);
  assert.deepEqual(await page.$$eval('#nb-tree .nb-name', (n) => n.map((x) => x.textContent)), ['左栏', '笔记本']);
  assert.equal(await page.getAttribute('#nb-q', 'placeholder'), 'Search titles and text');
  assert.equal(await page.getAttribute('#nb-allbtn', 'title'), 'Collapse all');
  await page.close();
});
