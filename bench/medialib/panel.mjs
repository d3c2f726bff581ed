// The media-library panel with 10,000 tiles, scrolled from top to bottom in
// headless Chromium (Debian's, as the page tests use it) against a fake
// bridge: the time between frames while the grid scrolls, with every tile
// near the visible part loading its placeholder picture. Chromium cannot
// load the program's tavixthumb:/tavixfile: schemes, so the page is served
// with those two address prefixes pointing at this server, which answers
// every picture with the same small PNG. Prints p50/p95 and PASS or FAIL
// against 16.7 ms; exits 1 on FAIL.
//
// The anchor beside it is a plain page with the same grid: the panel's
// style, the same tiles with the same markup and the same pictures, loaded
// by the browser's own lazy loading, built in one go. Both pages are open
// at once and scrolled in turn, ROUNDS times each, so a change in the
// machine's load falls on both.
//
// The browser is driven over its DevTools pipe with page scripts only
// (bare.mjs), not through Playwright, whose record of every request would
// fall on the page's thread with each picture.
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { createServer } from 'node:http';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { launchBare } from './bare.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const TILES = Number(process.env.TILES || 10000);
const STEP = Number(process.env.STEP || 240);  // px scrolled per frame
const ROUNDS = Number(process.env.ROUNDS || 3);
const TARGET_MS = 16.7;
// Headless Chromium draws at 60 Hz, so every gap between frames is a whole
// number of periods; the frame times a page sees are coarsened and jitter
// by a tenth of a millisecond, so a frame in time can read 16.8 ms. Each
// gap is counted in periods, and the target is one period at the 95th
// percentile.
const PERIOD_MS = 1000 / 60;
const periods = (gap) => Math.max(1, Math.round(gap / PERIOD_MS));
// How many of the gaps came after more than one period.
const lateCount = (gaps) => gaps.filter((g) => periods(g) > 1).length;
const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css', json: 'application/json' };

// A 64 x 64 PNG, a colour gradient (about 8.5 KB).
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => { let c = 0xffffffff; for (const x of b) c = crcTable[(c ^ x) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const w = 64, h = 64;
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) raw.set([40 + x * 3, 90, 160 + y], y * (w * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
const PICTURE = png();

const files = {};
for (const f of readdirSync(ui)) {
  const ext = f.split('.').pop();
  if (TYPES[ext]) files['/' + f] = [TYPES[ext], readFileSync(join(ui, f))];
}
files['/medialib.js'][1] = Buffer.from(String(files['/medialib.js'][1])
  .replace("'tavixthumb://localhost/'", "'/t/'").replace("'tavixfile://localhost/'", "'/f/'"));

// The library both pages show: every tenth item a video. Each page makes
// it from this function's source.
const library = (n) => Array.from({ length: n }, (_, i) => ({ root: i % 3, rel: `y/${i}.jpg`, name: `IMG_${i}.jpg`,
  kind: i % 10 ? 'image' : 'video', size: 1000, mtime: 1700000000 - i, path: `/media/y/${i}.jpg` }));

// The fake bridge, the panel's first script: the library in pages of at
// most 500, and the boot answer.
function fakeBridge(n) {
  const items = library(n);
  const roots = [0, 1, 2].map((index) => ({ index, name: 'R' + index, path: '/r' + index, count: items.filter((x) => x.root === index).length }));
  window.invoke = (name, a) => {
    if (name === 'media_library') {
      const limit = a.limit === 0 ? 1 : Math.min(a.limit, 500);
      return Promise.resolve({ roots, total: n, offset: a.offset, items: items.slice(a.offset, a.offset + limit), truncated: false, scannedAt: 1 });
    }
    if (name === 'i18n_boot') return Promise.resolve({ lang: 'zh', theme: 'dark' });
    return Promise.resolve(null);
  };
}
const panelHtml = String(files['/medialib.html'][1]);
if (!panelHtml.includes('<head>')) throw new Error('medialib.html has no <head>');
files['/medialib.html'][1] = Buffer.from(panelHtml.replace('<head>',
  `<head>\n<script>const library = ${library};\n(${fakeBridge})(${TILES});</script>`));

// The anchor: the panel's card and style, the same tiles with the same
// markup and pictures (a thumbnail address per tile, as the panel asks),
// the browser's lazy loading and nothing else: no paging, no viewer, and
// all tiles in one grid, not cut into the panel's blocks of rows.
files['/anchor.html'] = [TYPES.html, `<!doctype html><meta charset="utf-8">
<link rel="stylesheet" href="panel.css"><link rel="stylesheet" href="medialib.css">
<div id="card"><div id="ml-body"><div id="ml-grid"><div class="ml-rows"></div></div></div></div>
<script>
window.build = (items) => {
  // One grid of every tile (the panel's row style, without its blocks).
  const grid = document.querySelector('#ml-grid .ml-rows');
  grid.textContent = '';
  const frag = document.createDocumentFragment();
  for (const it of items) {
    const t = document.createElement('button');
    t.className = 'ml-tile';
    t.setAttribute('aria-label', it.name);
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.src = '/t/' + encodeURIComponent(it.path) + '?v=' + it.mtime;
    const pic = document.createElement('span');
    pic.className = 'ml-pic';
    pic.append(img);
    t.append(pic);
    if (it.kind !== 'image') {
      const play = document.createElement('span');
      play.className = 'ml-play';
      play.textContent = '\u25B6\uFE0E';
      t.append(play);
    }
    const b = document.createElement('span');
    b.className = 'ml-badge';
    b.textContent = it.name;
    t.append(b);
    frag.append(t);
  }
  grid.append(frag);
  return grid.offsetHeight;
};
</script>`];

const server = createServer((req, res) => {
  const path = req.url.split('?')[0];
  if (path.startsWith('/t/') || path.startsWith('/f/')) {
    res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store' });
    res.end(PICTURE);
    return;
  }
  const f = files[path];
  if (!f) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'content-type': f[0] });
  res.end(f[1]);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = launchBare({ width: 1120, height: 720 });

// Frame gaps while the grid scrolls from top to bottom by step px a frame.
// A page the browser takes for hidden gets no frames at all: after 10 s
// without one the scroll gives up, saying where it was.
const scroll = (step) => new Promise((done, fail) => {
  const b = document.getElementById('ml-body');
  const gaps = [];
  let last = 0;
  let watch = 0;
  const stalled = () => fail(new Error(`no frame for 10 s at ${b.scrollTop} of ${b.scrollHeight} px (visibility ${document.visibilityState})`));
  const frame = (t) => {
    clearTimeout(watch);
    if (last) gaps.push(t - last);
    last = t;
    if (b.scrollTop + b.clientHeight >= b.scrollHeight) { done(gaps); return; }
    b.scrollTop += step;
    watch = setTimeout(stalled, 10000);
    requestAnimationFrame(frame);
  };
  watch = setTimeout(stalled, 10000);
  requestAnimationFrame(frame);
});

// Every page loaded: the grid is scrolled to its end until it holds them
// all (or five minutes pass).
const allLoaded = (n) => new Promise((done, fail) => {
  const until = Date.now() + 300000;
  const poll = setInterval(() => {
    const b = document.getElementById('ml-body');
    b.scrollTop = b.scrollHeight;
    const have = document.querySelectorAll('.ml-tile').length;
    if (have === n) { clearInterval(poll); done(); }
    else if (Date.now() > until) { clearInterval(poll); fail(new Error(`${have} of ${n} tiles after five minutes`)); }
  }, 50);
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// The machine's busy and stolen clock ticks so far (/proc/stat): stolen is
// time a core was wanted and the virtual machine's host ran something
// else. On a shared host that moved the share of late frames more than any
// change to the page, so each round says how much the host took.
const ticks = () => {
  const [, user, nice, system, , , irq, softirq, steal] = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).map(Number);
  return { busy: user + nice + system + irq + softirq, steal };
};
const top = (p) => p.evaluate("document.getElementById('ml-body').scrollTop = 0");
// Each round scrolls both from the top, in turn; the gaps are pooled per side.
const frames = [];
const floor = [];
const load = [];
const rounds = [];
try {
  const page = await browser.open(origin + '/medialib.html');
  await page.evaluate(`(${allLoaded})(${TILES})`);
  const anchor = await browser.open(origin + '/anchor.html');

  for (let r = 0; r < ROUNDS; r++) {
    load.push(loadavg()[0]);
    for (const [p, out] of r % 2 ? [[anchor, floor], [page, frames]] : [[page, frames], [anchor, floor]]) {
      // A page behind the other gets one frame a second: the one scrolled
      // comes to the front first.
      await p.front();
      // The anchor's lazy pictures stay once loaded: it is built again, so
      // each round it fetches its pictures anew, as the panel does.
      if (p === anchor) await anchor.evaluate(`window.build((${library})(${TILES}))`);
      await top(p);
      await sleep(1000);
      const t0 = ticks();
      const gaps = await p.evaluate(`(${scroll})(${STEP})`);
      const t1 = ticks();
      out.push(...gaps);
      if (p === page) {
        const stolen = t1.steal - t0.steal, busy = t1.busy - t0.busy;
        rounds.push({ late: lateCount(gaps) / gaps.length, stolen: stolen / Math.max(1, busy + stolen) });
      }
    }
  }
} finally {
  await browser.close();
  server.close();
}

const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const inPeriods = (xs) => xs.map((g) => periods(g) * PERIOD_MS);
const panel = inPeriods(frames);
const base = inPeriods(floor);
const p50 = pct(panel, 0.5), p95 = pct(panel, 0.95);
const ok = periods(p95) <= 1;
const late = lateCount(frames);
console.log(`load average (1 min) at each round: ${load.map((x) => x.toFixed(1)).join(', ')}`);
console.log(`the panel's rounds, frames late: ${rounds.map((r) => (100 * r.late).toFixed(1) + ' %').join(', ')}` +
  `; the host took ${rounds.map((r) => (100 * r.stolen).toFixed(1) + ' %').join(', ')} of the CPU time wanted`);
console.log(`anchor (same grid and pictures, the browser's lazy loading): p50 ${pct(base, 0.5).toFixed(1)} ms, p95 ${pct(base, 0.95).toFixed(1)} ms`);
console.log(`panel scroll, ${TILES} tiles, ${frames.length} frames of ${STEP} px in ${ROUNDS} rounds: p50 ${p50.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms` +
  ` (target p95 <= ${TARGET_MS} ms) ${ok ? 'PASS' : 'FAIL'}; ${(100 * late / frames.length).toFixed(1)} % of its frames late`);
process.exit(ok ? 0 : 1);
