// The clip editor page (ui/clipedit.html) in Chromium against a fake bridge.
// Pictures are checked pixel by pixel on the page's canvas; a saved picture
// goes through the native checker (tavix_check_dib, built with the tests),
// which runs the same check as the program's save.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useClipPages, calls, until } from './support/clip_pages.mjs';

const env = useClipPages();
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// A 24-bit bottom-up BMP data URL (what the program sends) of w × h pixels px(x, y) -> [r, g, b].
function bmpUrl(w, h, px) {
  const stride = Math.ceil((w * 3) / 4) * 4;
  const buf = Buffer.alloc(54 + stride * h);
  buf.write('BM', 0);
  buf.writeUInt32LE(buf.length, 2);
  buf.writeUInt32LE(54, 10);
  buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(w, 18);
  buf.writeInt32LE(h, 22);
  buf.writeUInt16LE(1, 26);
  buf.writeUInt16LE(24, 28);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const [r, g, b] = px(x, y);
      const o = 54 + (h - 1 - y) * stride + x * 3;
      buf[o] = b; buf[o + 1] = g; buf[o + 2] = r;
    }
  }
  return 'data:image/bmp;base64,' + buf.toString('base64');
}
const GRAD = (x, y) => [x * 20, y * 20, 200 - x * 5];

async function openEditor(target, answers = {}, pic = null) {
  const page = await env.open('/clipedit.html', {
    clip_edit_layout: { maximized: false, onTop: false },
    get_clip_edit_target: target,
    clip_image_preview: pic,
    ...answers,
  }, { viewport: { width: 900, height: 640 } });
  await until(page, () => window.__calls.some((c) => c[0] === 'get_clip_edit_target'));
  if (pic) await until(page, () => document.getElementById('ce-size').textContent !== '');
  return page;
}
async function openImage(w, h, px = GRAD, answers = {}) {
  return openEditor({ id: 'orig', kind: 'image', text: '', editable: true }, answers, { dataUrl: bmpUrl(w, h, px), w, h });
}
// The shown canvas as rows of [r, g, b, a].
const pixels = (page) => page.evaluate(() => {
  const c = document.getElementById('ce-canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const rows = [];
  for (let y = 0; y < c.height; y++) {
    const row = [];
    for (let x = 0; x < c.width; x++) row.push(Array.from(d.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)));
    rows.push(row);
  }
  return rows;
});
const source = (w, h, px = GRAD) => Array.from({ length: h }, (_, y) => Array.from({ length: w }, (_, x) => [...px(x, y), 255]));
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

// A drag on the picture from picture point a to b.
async function dragOn(page, a, b, steps = 4) {
  const box = await page.locator('#ce-overlay').boundingBox();
  const w = await page.evaluate(() => document.getElementById('ce-canvas').width);
  const h = await page.evaluate(() => document.getElementById('ce-canvas').height);
  const at = (p) => [box.x + p[0] * box.width / w, box.y + p[1] * box.height / h];
  await page.mouse.move(...at(a));
  await page.mouse.down();
  await page.mouse.move(...at(b), { steps });
  await page.mouse.up();
}
const clickOn = async (page, p) => dragOn(page, p, p, 1);

test('rotations swap the size and flips mirror, each replayed from the source', async () => {
  const W = 5, H = 3;
  const page = await openImage(W, H);
  const src = source(W, H);
  assert.deepEqual(await pixels(page), src);
  assert.equal(await text(page, 'ce-size'), '5 × 3');
  assert.equal(await text(page, 'ce-changes'), '未改动');
  const cw = (m) => m[0].map((_, x) => m.map((row) => row[x]).reverse());
  const ccw = (m) => m[0].map((_, x) => m.map((row) => row[row.length - 1 - x]));
  const fh = (m) => m.map((row) => [...row].reverse());
  const fv = (m) => [...m].reverse();
  const steps = [['rot-cw', cw, '3 × 5'], ['flip-h', fh, '3 × 5'], ['rot-ccw', ccw, '5 × 3'], ['flip-v', fv, '5 × 3']];
  let want = src;
  for (const [op, f, size] of steps) {
    await page.click(`[data-op="${op}"]`);
    want = f(want);
    assert.deepEqual(await pixels(page), want, op);
    assert.equal(await text(page, 'ce-size'), size, op);
  }
  assert.equal(await text(page, 'ce-changes'), '4 步改动');
  await page.click('#ce-undo');
  assert.deepEqual(await pixels(page), ccw(fh(cw(src))));
  await page.click('#ce-reset');
  assert.deepEqual(await pixels(page), src);
  assert.equal(await text(page, 'ce-changes'), '未改动');
  await page.close();
});

test('geometry on both sides of a drawing step applies in list order', async () => {
  const W = 5, H = 3;
  const page = await openImage(W, H);
  await page.click('[data-op="flip-h"]');
  await page.click('[data-tool="mosaic"]');
  await page.fill('#ce-mosaic-b', '4');
  await dragOn(page, [0.2, 0.2], [2.2, 2.2]);
  await page.click('[data-tool="mosaic"]');
  await page.click('[data-op="rot-cw"]');
  // flip-h, then one 2 × 2 cell averaged at the top left, then a quarter turn.
  const m = source(W, H).map((row) => [...row].reverse());
  const cell = [0, 1, 2, 3].map((k) => Math.round((m[0][0][k] + m[0][1][k] + m[1][0][k] + m[1][1][k]) / 4));
  for (const [x, y] of [[0, 0], [1, 0], [0, 1], [1, 1]]) m[y][x] = cell;
  const want = m[0].map((_, x) => m.map((row) => row[x]).reverse());
  assert.deepEqual(await pixels(page), want);
  assert.equal(await text(page, 'ce-changes'), '3 步改动');
  await page.close();
});

test('a crop 3 px wide is ignored with nothing to undo; a real crop keeps its rectangle', async () => {
  const page = await openImage(20, 12);
  await page.click('[data-tool="crop"]');
  assert.equal(await page.evaluate(() => document.querySelector('[data-settings="crop"]').hidden), false);
  await dragOn(page, [5.2, 2.2], [8.2, 9.2]);
  assert.equal(await text(page, 'ce-changes'), '未改动');
  assert.equal(await text(page, 'ce-size'), '20 × 12');
  await page.click('#ce-undo');
  assert.equal(await text(page, 'ce-size'), '20 × 12');
  await dragOn(page, [5.2, 4.2], [11.2, 9.2]);
  assert.equal(await text(page, 'ce-size'), '6 × 5');
  const src = source(20, 12);
  assert.deepEqual(await pixels(page), src.slice(4, 9).map((r) => r.slice(5, 11)));
  await page.close();
});

test('a mosaic whose rectangle is no multiple of the block averages each edge cell over its own pixels', async () => {
  const W = 10, H = 7;
  const page = await openImage(W, H);
  await page.click('[data-tool="mosaic"]');
  await page.fill('#ce-mosaic-b', '4');
  await page.evaluate(() => document.getElementById('ce-mosaic-b').dispatchEvent(new Event('input')));
  // The rectangle 0..6 × 0..5: cells 4 × 4, 2 × 4, 4 × 1, 2 × 1.
  await dragOn(page, [0.2, 0.2], [6.2, 5.2]);
  const got = await pixels(page);
  const src = source(W, H);
  const mean = (x0, y0, w, h) => [0, 1, 2, 3].map((k) => {
    let s = 0;
    for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) s += src[y][x][k];
    return Math.round(s / (w * h));
  });
  const cells = [[0, 0, 4, 4], [4, 0, 2, 4], [0, 4, 4, 1], [4, 4, 2, 1]];
  for (const [x0, y0, w, h] of cells) {
    for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) assert.deepEqual(got[y][x], mean(x0, y0, w, h), `${x},${y}`);
  }
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) if (x >= 6 || y >= 5) assert.deepEqual(got[y][x], src[y][x], `outside ${x},${y}`);
  await page.close();
});

test('markers number 1 + the markers in the list, so an undo frees the number; the ink follows luminance', async () => {
  const W = 200, H = 120;
  const flat = () => [40, 40, 40];
  const a = await openImage(W, H, flat);
  await a.click('[data-tool="marker"]');
  for (const p of [[20.5, 20.5], [60.5, 20.5], [100.5, 20.5]]) await clickOn(a, p);
  await a.click('#ce-undo');
  await clickOn(a, [140.5, 60.5]);
  const b = await openImage(W, H, flat);
  await b.click('[data-tool="marker"]');
  for (const p of [[20.5, 20.5], [60.5, 20.5], [140.5, 60.5]]) await clickOn(b, p);
  assert.equal(await text(a, 'ce-changes'), '3 步改动');
  assert.deepEqual(await pixels(a), await pixels(b), 'the third marker reads 3 in both');

  // Yellow takes the dark ink, navy the white one. r = max(10, round(120 × 0.018)) = 10.
  const inks = [['#ffff00', [0x16, 0x17, 0x1c]], ['#000080', [255, 255, 255]]];
  for (const [colour, ink] of inks) {
    await b.click('#ce-reset');
    await b.locator('#ce-marker-c').fill(colour);
    await clickOn(b, [100.5, 60.5]);
    const px = await pixels(b);
    const disc = [];
    for (let y = 52; y <= 68; y++) for (let x = 92; x <= 108; x++) disc.push(px[y][x].slice(0, 3).join(','));
    assert.ok(disc.includes(ink.join(',')), `${colour}: ink ${ink} inside the disc`);
    const other = inks.find((i) => i[0] !== colour)[1].join(',');
    assert.ok(!disc.includes(other), `${colour}: no ${other}`);
  }
  await a.close();
  await b.close();
});

function checkDib(b64) {
  const candidates = [process.env.BUILD_DIR, 'build', 'build-ci'].filter(Boolean)
    .map((d) => join(d.startsWith('/') ? d : join(repo, d), 'tests', 'clipboard', 'tavix_check_dib'));
  const bin = candidates.find((c) => existsSync(c));
  assert.ok(bin, 'tavix_check_dib is built with the tests (looked in ' + candidates.join(', ') + ')');
  return JSON.parse(execFileSync(bin, { input: b64 }).toString());
}

test('two saves: the second anchored to the first; the DIB passes check_dib with the canvas pixels', async () => {
  const page = await openImage(7, 5, GRAD, { save_clip_image: { js: '(a) => "new-" + window.__calls.filter((c) => c[0] === "save_clip_image").length' } });
  await page.click('[data-op="rot-cw"]');
  await page.click('#ce-save-img');
  await until(page, () => document.getElementById('ce-status').textContent !== '');
  assert.equal(await text(page, 'ce-status'), '已存为新条目，并写回剪贴板');
  await page.click('[data-op="flip-h"]');
  await page.click('#ce-save-img');
  await until(page, () => window.__calls.filter((c) => c[0] === 'save_clip_image').length === 2);
  const saves = await calls(page, 'save_clip_image');
  assert.deepEqual(saves.map((s) => s[1].id), ['orig', 'new-1']);
  const bytes = Buffer.from(saves[1][1].dibB64, 'base64');
  assert.equal(bytes.length, 108 + 5 * 7 * 4);
  const u32 = (o) => bytes.readUInt32LE(o);
  assert.deepEqual([u32(0), bytes.readInt32LE(4), bytes.readInt32LE(8), bytes.readUInt16LE(12), bytes.readUInt16LE(14), u32(16), u32(20),
    u32(24), u32(28), u32(32), u32(36), u32(40), u32(44), u32(48), u32(52), u32(56)],
  [108, 5, -7, 1, 32, 3, 140, 2835, 2835, 0, 0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x73524742]);
  assert.ok(bytes.subarray(60, 108).every((b) => b === 0), 'the other header fields are 0');

  const checked = checkDib(saves[1][1].dibB64);
  assert.equal(checked.ok, true, JSON.stringify(checked));
  assert.deepEqual([checked.w, checked.h], [5, 7]);
  const bgra = Buffer.from(checked.bgra, 'base64');
  const canvas = (await pixels(page)).flat().flatMap(([r, g, b, a]) => [b, g, r, a]);
  assert.deepEqual([...bgra], canvas);
  await page.close();
});

test('text recognition: the box gets the text, an empty answer says so, and the box saves as text', async () => {
  const page = await openImage(4, 4, GRAD, { ocr_clip_image: { js: '() => new Promise((r) => { window.__ocr = r; })' }, save_clip_text: 'txt-1' });
  await page.click('#ce-ocr');
  assert.equal(await page.isDisabled('#ce-ocr'), true);
  assert.equal(await text(page, 'ce-status'), '正在识别…');
  await page.evaluate(() => window.__ocr('第一行\nline 2'));
  await until(page, () => !document.getElementById('ce-ocr').disabled);
  assert.equal(await page.inputValue('#ce-ocr-text'), '第一行\nline 2');
  await page.fill('#ce-ocr-text', '改过的');
  await page.click('#ce-ocr-save');
  await until(page, () => document.getElementById('ce-status').textContent === '已存为文本条目');
  await page.evaluate(() => { window.__answers.ocr_clip_image = ''; });
  await page.click('#ce-ocr');
  await until(page, () => document.getElementById('ce-status').textContent === '这张图上没认出文字');
  const c = await calls(page);
  assert.deepEqual(c.filter((x) => x[0] === 'ocr_clip_image').map((x) => x[1]), [{ id: 'orig' }, { id: 'orig' }]);
  assert.deepEqual(c.filter((x) => x[0] === 'save_clip_text').map((x) => x[1]), [{ id: 'orig', text: '改过的' }]);
  await page.close();
});

test('an image that cannot be edited shows the format message and no tools', async () => {
  const page = await openEditor({ id: 'x', kind: 'image', text: '', editable: false });
  await until(page, () => !document.getElementById('ce-nothing').hidden);
  assert.equal(await text(page, 'ce-nothing-text'), '这个图片的格式不能编辑（只有 24/32 位的普通 DIB 能改）。');
  assert.equal(await page.locator('[data-tool]:visible, [data-op]:visible, #ce-save-img:visible').count(), 0);
  assert.deepEqual(await calls(page, 'clip_image_preview'), []);
  await page.close();
});

test('text mode: the count, Ctrl+Enter saves anchored to the last save, errors shown', async () => {
  const page = await openEditor({ id: 't0', kind: 'text', text: 'héllo', editable: true }, { save_clip_text: 't1' });
  assert.equal(await text(page, 'ce-title'), '编辑文本');
  assert.equal(await text(page, 'ce-count'), '5 字');
  await page.fill('#ce-text', '');
  assert.equal(await text(page, 'ce-count'), '空');
  await page.fill('#ce-text', 'abc');
  await page.keyboard.press('Control+Enter');
  await until(page, () => document.getElementById('ce-tstatus').textContent === '已存为新条目，并写回剪贴板');
  await page.evaluate(() => { window.__answers.save_clip_text = { fail: '和原来一样，没有保存' }; });
  await page.click('#ce-save-text');
  await until(page, () => document.getElementById('ce-tstatus').classList.contains('error'));
  assert.equal(await text(page, 'ce-tstatus'), '和原来一样，没有保存');
  assert.deepEqual((await calls(page, 'save_clip_text')).map((c) => c[1].id), ['t0', 't1']);
  await page.close();
});

test('the title strip paints the layout from the answers and closes its window', async () => {
  const page = await openEditor({ fail: '没有要编辑的条目' }, { set_clip_edit_layout: { maximized: false, onTop: true } });
  await until(page, () => !document.getElementById('ce-nothing').hidden);
  assert.equal(await text(page, 'ce-nothing-text'), '没有要编辑的条目');
  assert.equal(await text(page, 'ce-title'), '编辑');
  await page.click('#ce-max');
  await until(page, () => document.getElementById('ce-pin').getAttribute('aria-pressed') === 'true');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('ce-pin').title, document.getElementById('ce-max').title, document.getElementById('ce-max').getAttribute('aria-pressed')]),
    ['取消置顶', '放大：窗口占满工作区', 'false']);
  await page.click('#close');
  assert.deepEqual((await calls(page)).filter((c) => c[0] !== 'i18n_boot').map((c) => c[0]),
    ['clip_edit_layout', 'get_clip_edit_target', 'set_clip_edit_layout', 'close_window']);
  assert.deepEqual((await calls(page, 'close_window'))[0][1], { label: 'clipedit' });
  await page.close();
});
