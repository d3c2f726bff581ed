// The clipboard pages' heavy paths, side by side in one Chromium run:
//   - a filter keystroke in the clipboard panel to the rebuilt, laid-out
//     list, with 500 rows and with 10,000 pinned rows, against an anchor page
//     that builds the same row markup with one replaceChildren;
//   - one change in the clip editor replaying 20 operations on a
//     1920 × 1080 picture.
// Prints one line per measure and PASS/FAIL against its target.
import { launchChromium } from '../../tests/pages/support/browser.mjs';
import { serveFiles } from '../../tests/pages/support/static_server.mjs';
import { allUiFiles, TYPES } from '../../tests/pages/support/ui_server.mjs';
import { pct, fmt, verdicts } from './measure.mjs';

const ROUNDS = Number(process.env.ROUNDS || 60);

const files = allUiFiles();
// The anchor: the panel's list box and style, rows made of the same
// elements, classes and texts, built in one go.
files['/anchor.html'] = [TYPES.html, `<!doctype html><meta charset="utf-8">
<link rel="stylesheet" href="panel.css"><link rel="stylesheet" href="clipboard.css">
<div id="card"><input id="f"><div id="cp-list"></div></div>
<script>
const el = (t, c, x) => { const e = document.createElement(t); if (c) e.className = c; if (x !== undefined) e.textContent = x; return e; };
window.build = (rows, q) => {
  const list = document.getElementById('cp-list');
  const shown = rows.filter((r) => r.text.toLowerCase().includes(q));
  list.replaceChildren(...shown.map((r) => {
    const row = el('div', 'cp-row'); row.tabIndex = 0; row.dataset.id = r.id;
    const main = el('div', 'cp-main'); main.append(el('span', 'cp-text', r.text));
    const star = el('span', 'cp-star', '★'); star.title = '已收藏';
    const del = el('button', 'cp-del', '✕'); del.type = 'button'; del.tabIndex = -1; del.title = '删除这条记录';
    row.append(el('span', 'cp-chip', '文本'), main, star, el('span', 'cp-meta', '刚刚 · ' + r.size + ' 字'), del);
    return row;
  }));
  return list.offsetHeight;
};
</script>`];

const rowsOf = (n) => Array.from({ length: n }, (_, i) => ({
  id: 'id-' + i, kind: 'text', text: 'clipboard row number ' + i + ' with some words', files: [], w: 0, h: 0,
  size: 40, at: Date.now() - 1000, fav: true,
}));

function bmp1080() {
  const w = 1920, h = 1080, stride = w * 3;
  const buf = Buffer.alloc(54 + stride * h);
  buf.write('BM', 0); buf.writeUInt32LE(buf.length, 2); buf.writeUInt32LE(54, 10); buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(w, 18); buf.writeInt32LE(h, 22); buf.writeUInt16LE(1, 26); buf.writeUInt16LE(24, 28);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
    const o = 54 + y * stride + x * 3;
    buf[o] = x & 255; buf[o + 1] = y & 255; buf[o + 2] = (x ^ y) & 255;
  }
  return 'data:image/bmp;base64,' + buf.toString('base64');
}

async function fakeBridge(page, answers) {
  await page.addInitScript((a) => {
    window.invoke = (name) => Promise.resolve(a[name] === undefined ? null : a[name]);
  }, answers);
}

const server = await serveFiles(files);
const browser = await launchChromium();
const { report, exitCode } = verdicts(52);
try {
  for (const n of [500, 10000]) {
    const rows = rowsOf(n);
    const panel = await browser.newPage();
    await fakeBridge(panel, { list_clipboard: [], clip_thumbs: {}, i18n_boot: { lang: 'zh' } });
    await panel.goto(server.origin + '/clipboard.html');
    await panel.waitForFunction(() => document.activeElement && document.activeElement.id === 'cp-filter');
    await panel.evaluate((r) => window.__clip(r), rows);
    const anchor = await browser.newPage();
    await anchor.goto(server.origin + '/anchor.html');
    const panelTimes = [];
    const anchorTimes = [];
    // Taking turns, so both see the same machine load.
    for (let i = 0; i < ROUNDS; i++) {
      const q = i % 2 ? 'row' : 'ro';
      panelTimes.push(await panel.evaluate((q) => {
        const box = document.getElementById('cp-filter');
        const t0 = performance.now();
        box.value = q;
        box.dispatchEvent(new Event('input'));
        void document.getElementById('cp-list').offsetHeight;
        return performance.now() - t0;
      }, q));
      anchorTimes.push(await anchor.evaluate(([r, q]) => {
        const t0 = performance.now();
        window.build(r, q);
        return performance.now() - t0;
      }, [rows, q]));
    }
    const p50 = pct(panelTimes, 0.5), a50 = pct(anchorTimes, 0.5), p95 = pct(panelTimes, 0.95);
    report(`filter keystroke, ${n} rows: p50 panel / anchor`, `${fmt(p50)} / ${fmt(a50)} = ${(p50 / a50).toFixed(2)}×`, '≤ 1.5×', p50 <= 1.5 * a50);
    if (n === 500) report('filter keystroke, 500 rows: p95', fmt(p95), '< 16 ms', p95 < 16);
    await panel.close();
    await anchor.close();
  }

  const editor = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await fakeBridge(editor, {
    i18n_boot: { lang: 'zh' }, clip_edit_layout: { maximized: false, onTop: false },
    get_clip_edit_target: { id: 'b', kind: 'image', text: '', editable: true },
    clip_image_preview: { dataUrl: bmp1080(), w: 1920, h: 1080 },
  });
  await editor.goto(server.origin + '/clipedit.html');
  await editor.waitForFunction(() => document.getElementById('ce-size').textContent === '1920 × 1080', null, { timeout: 60000 });
  // 19 operations of every kind, the 20th added and undone per round.
  const drag = async (tool, a, b) => {
    await editor.click(`[data-tool="${tool}"]`);
    const box = await editor.locator('#ce-overlay').boundingBox();
    const at = (p) => [box.x + p[0] * box.width, box.y + p[1] * box.height];
    await editor.mouse.move(...at(a));
    await editor.mouse.down();
    await editor.mouse.move(...at([(a[0] + b[0]) / 2, (a[1] + b[1]) / 2 + 0.05]), { steps: 3 });
    await editor.mouse.move(...at(b), { steps: 3 });
    await editor.mouse.up();
    await editor.click(`[data-tool="${tool}"]`);
  };
  for (let i = 0; i < 3; i++) {
    await drag('mosaic', [0.1 + i * 0.25, 0.1], [0.3 + i * 0.25, 0.5]);
    await drag('brush', [0.1, 0.6 + i * 0.1], [0.9, 0.7 + i * 0.1]);
    await drag('arrow', [0.2, 0.2 + i * 0.2], [0.8, 0.3 + i * 0.2]);
  }
  await editor.click('[data-tool="marker"]');
  for (let i = 0; i < 3; i++) {
    const box = await editor.locator('#ce-overlay').boundingBox();
    await editor.mouse.click(box.x + box.width * (0.2 + i * 0.2), box.y + box.height * 0.8);
  }
  await editor.click('[data-tool="marker"]');
  await editor.click('[data-tool="watermark"]');
  await editor.fill('#ce-wm-text', '内部资料');
  await editor.click('#ce-wm-add');
  await editor.click('[data-tool="watermark"]');
  for (const op of ['rot-cw', 'flip-h', 'rot-ccw', 'flip-v', 'flip-h']) await editor.click(`[data-op="${op}"]`);
  await drag('crop', [0.05, 0.05], [0.95, 0.95]);
  const count = await editor.evaluate(() => document.getElementById('ce-changes').textContent);
  const times = [];
  for (let i = 0; i < Math.max(20, ROUNDS / 2); i++) {
    times.push(await editor.evaluate(() => {
      const t0 = performance.now();
      document.querySelector('[data-op="flip-v"]').click();
      return performance.now() - t0;
    }));
    await editor.evaluate(() => document.getElementById('ce-undo').click());
  }
  report(`editor change replaying 20 operations (${count} + 1), 1920 × 1080: p95`, fmt(pct(times, 0.95)), '< 100 ms', pct(times, 0.95) < 100);
} finally {
  await browser.close();
  await server.close();
}
process.exit(exitCode());
