// The sticky note page (ui/clipnote.html) in Chromium against a fake bridge
// and a paused fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useClipPages, calls, until } from './support/clip_pages.mjs';

const env = useClipPages();
const T0 = new Date('2026-12-14T12:00:00+08:00').getTime();
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

async function openNote(target, answers = {}, viewport) {
  const page = await env.open('/clipnote.html', { get_note_target: target, ...answers }, { clock: T0, paused: true, viewport });
  await until(page, () => window.__calls.some((c) => c[0] === 'get_note_target'));
  await page.clock.runFor(50);
  return page;
}
const statusLine = (page) => page.evaluate(() => [document.getElementById('nt-status').textContent, document.getElementById('nt-status').className]);

test('text: a copy of the edited box, its status cleared after 2.5 s, "没有内容" on an empty box', async () => {
  const page = await openNote({ id: 'e1', kind: 'text', text: '原文 abc', files: [] });
  assert.equal(await page.evaluate(() => document.getElementById('nt-title').textContent), '便签文本');
  assert.equal(await page.inputValue('#nt-text'), '原文 abc');
  assert.equal(await page.evaluate(() => document.getElementById('nt-count').textContent), '6 字');
  await page.fill('#nt-text', '改过 😀');
  assert.equal(await page.evaluate(() => document.getElementById('nt-count').textContent), '4 字', 'characters, not UTF-16 units');
  await page.click('#nt-copy');
  await page.clock.runFor(1);
  assert.deepEqual(await calls(page, 'copy_text'), [['copy_text', { text: '改过 😀' }]]);
  assert.deepEqual(await calls(page, 'copy_clip_entry'), [], 'the entry itself is never written back');
  assert.deepEqual(await statusLine(page), ['已复制到剪贴板', 'status']);
  await page.clock.runFor(2400);
  assert.equal((await statusLine(page))[0], '已复制到剪贴板');
  await page.clock.runFor(150);
  assert.equal((await statusLine(page))[0], '');

  await page.fill('#nt-text', '');
  await page.click('#nt-copy');
  assert.deepEqual(await statusLine(page), ['没有内容', 'status error']);
  await page.clock.runFor(5000);
  assert.deepEqual(await statusLine(page), ['没有内容', 'status error'], 'an error stays');
  // Esc is left to the text box.
  await page.focus('#nt-text');
  await page.keyboard.press('Escape');
  assert.deepEqual(await calls(page, 'close_note'), []);
  assert.equal((await calls(page, 'copy_text')).length, 1);
  await page.close();
});

test('a deleted entry shows its error text in the box, no count, and the note still closes', async () => {
  const page = await openNote({ fail: '<i>找不到这条记录</i>' });
  assert.equal(await page.inputValue('#nt-text'), '<i>找不到这条记录</i>');
  assert.equal(await page.evaluate(() => document.getElementById('nt-title').textContent), '便签');
  assert.equal(await page.evaluate(() => document.getElementById('nt-count').textContent), '');
  await page.click('#close');
  assert.deepEqual(await calls(page, 'close_note'), [['close_note', {}]]);
  await page.close();
});

test('image: wheel steps coalesce into one note_resize 16 ms after the last, keeping the aspect', async () => {
  const page = await openNote({ id: 'p1', kind: 'image', text: '', files: [] },
    { clip_image_preview: { dataUrl: PNG, w: 40, h: 30 } }, { width: 200, height: 150 });
  assert.equal(await page.evaluate(() => document.getElementById('nt-img').getAttribute('src')), PNG);
  await page.mouse.move(100, 75);
  await page.mouse.wheel(0, -100);
  await page.clock.runFor(10);
  await page.mouse.wheel(0, -100);
  await page.clock.runFor(15);
  assert.deepEqual(await calls(page, 'note_resize'), []);
  await page.clock.runFor(2);
  // 200 × 1.1 = 220, × 1.1 = 242; 242 × 30 / 40 = 181.5.
  assert.deepEqual(await calls(page, 'note_resize'), [['note_resize', { w: 242, h: 182 }]]);
  assert.ok(await page.evaluate(() => document.getElementById('nt-hint').hidden));
  await page.mouse.wheel(0, 100);
  await page.clock.runFor(20);
  // The window has not changed here: 200 ÷ 1.1 = 181.8.
  assert.deepEqual((await calls(page, 'note_resize')).at(-1), ['note_resize', { w: 182, h: 137 }]);
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal((await calls(page, '__shell_begin_move')).length, 1, 'a press on the picture moves the window');
  await page.keyboard.press('Escape');
  assert.deepEqual(await calls(page, 'close_note'), [['close_note', {}]]);
  await page.close();
});

test('files: jitter under 4 px opens the file, a move of 4 px drags once per press, copy says so', async () => {
  const page = await openNote({ id: 'f1', kind: 'files', text: '', files: ['/home/u/a.txt', '/home/u/docs/b.pdf'] },
    { drag_clip_files: { js: '() => new Promise(() => {})' } });
  assert.equal(await page.evaluate(() => document.getElementById('nt-count').textContent), '2 个文件');
  const files = await page.evaluate(() => Array.from(document.querySelectorAll('.nt-file')).map((b) => [b.title, b.textContent]));
  assert.deepEqual(files, [['/home/u/a.txt', 'a.txt/home/u'], ['/home/u/docs/b.pdf', 'b.pdf/home/u/docs']]);
  const box = await page.locator('.nt-file').nth(1).boundingBox();
  const x = box.x + 20, y = box.y + 10;
  // Jitter: 2 + 1 = 3 px.
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 2, y + 1);
  await page.mouse.up();
  assert.deepEqual(await calls(page, 'reveal_download'), [['reveal_download', { path: '/home/u/docs/b.pdf' }]]);
  assert.deepEqual(await calls(page, 'drag_clip_files'), []);
  // 2 + 2 = 4 px, then more moves in the same press.
  await page.mouse.down();
  await page.mouse.move(x + 4, y + 3);
  await page.mouse.move(x + 30, y + 10);
  await page.mouse.move(x + 60, y + 10);
  await page.mouse.up();
  assert.deepEqual(await calls(page, 'drag_clip_files'), [['drag_clip_files', { id: 'f1' }]]);
  assert.equal((await calls(page, 'reveal_download')).length, 1, 'a drag is no click');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 8);
  await page.mouse.up();
  assert.equal((await calls(page, 'drag_clip_files')).length, 2, 'one per press');

  await page.click('#nt-copy');
  await page.clock.runFor(1);
  assert.deepEqual(await calls(page, 'copy_clip_entry'), [['copy_clip_entry', { id: 'f1' }]]);
  assert.deepEqual(await statusLine(page), ['已复制，到目标软件里 Ctrl+V', 'status']);
  await page.clock.runFor(2600);
  assert.equal((await statusLine(page))[0], '');
  await page.evaluate(() => { window.__answers.drag_clip_files = { fail: '文件都不在了' }; });
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 10, y);
  await page.mouse.up();
  await page.clock.runFor(1);
  assert.deepEqual(await statusLine(page), ['文件都不在了', 'status error']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await calls(page, 'close_note'), [['close_note', {}]]);
  await page.close();
});
