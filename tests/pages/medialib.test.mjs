// The media-library panel (ui/medialib.html) in Chromium against a fake
// bridge. media_library answers from a library kept in the page
// (window.__lib: items of every root in the library order) the way the
// native side cuts pages; window.__hold makes the next answers wait in
// window.__held until a test lets them go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { useClipPages, fakeBridge, calls, until } from './support/clip_pages.mjs';

const env = useClipPages();
const EN = JSON.parse(readFileSync(new URL('../../ui/i18n/en.json', import.meta.url), 'utf8'));

const item = (root, i, kind = 'image') => {
  const name = `${kind === 'image' ? 'p' : 'v'}${String(i).padStart(3, '0')}.${kind === 'image' ? 'jpg' : 'mp4'}`;
  return { root, rel: `d/${name}`, name, kind, size: 10, mtime: 1700000000 - i, path: `/m/r${root}/d/${name}` };
};

// The native side's paging over the page's library.
const MEDIA = {
  js: `(a) => {
    const cut = () => {
      const lib = window.__lib;
      const roots = lib.roots.map((r, index) => ({ index, name: r, path: '/m/r' + index,
        count: lib.items.filter((x) => x.root === index).length }));
      const filtered = a.root !== null && a.root !== undefined && a.root < roots.length;
      const sel = filtered ? lib.items.filter((x) => x.root === a.root) : lib.items;
      const limit = a.limit === 0 ? 1 : Math.min(a.limit, 500);
      return { roots, total: sel.length, offset: a.offset, items: sel.slice(a.offset, a.offset + limit),
        truncated: !!lib.truncated, scannedAt: 1 };
    };
    if (window.__fail) return Promise.reject(window.__fail);
    if (!window.__hold) return cut();
    return new Promise((ok, fail) => window.__held.push({ a, go: () => ok(cut()), fail }));
  }`,
};

// Lets the page start: the library is put in before the first call.
async function started(page) {
  await until(page, () => window.__calls.some((c) => c[0] === 'media_library'));
}
const state = (page) => page.evaluate(() => ({
  count: document.getElementById('ml-count').textContent,
  tiles: document.querySelectorAll('.ml-tile').length,
  empty: !document.getElementById('ml-empty').hidden,
  warn: !document.getElementById('ml-warn').hidden,
  chips: Array.from(document.querySelectorAll('.ml-chip')).map((c) => c.textContent + (c.getAttribute('aria-pressed') === 'true' ? '*' : '')),
}));
const lib130 = () => ({ roots: ['相册'], items: Array.from({ length: 130 }, (_, i) => item(0, i)) });
const scrollToEnd = (page) => page.evaluate(() => { const b = document.getElementById('ml-body'); b.scrollTop = b.scrollHeight; });
// Until the page has drawn two frames and run the tasks queued before them:
// whatever an answer let go (or a failure) sets off is done by then.
const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));

// The library is in the page before its first call.
function open130() {
  return openPanelWith(lib130());
}
async function openPanelWith(lib, answers, { quietMedia = false } = {}) {
  const page = await env.browser.newContext({ viewport: { width: 1120, height: 720 } }).then(async (ctx) => {
    const p = await ctx.newPage();
    p.errors = [];
    p.on('pageerror', (e) => p.errors.push(String(e)));
    p.close = ((close) => async () => { await close(); await ctx.close(); })(p.close.bind(p));
    return p;
  });
  await page.addInitScript(({ lib, quietMedia }) => {
    // Media failures fired by the test only: Chromium's own (it cannot load
    // these schemes) are stopped before the page sees them.
    if (quietMedia) {
      window.addEventListener('error', (e) => {
        if (!window.__fire && (e.target instanceof HTMLImageElement || e.target instanceof HTMLMediaElement)) e.stopImmediatePropagation();
      }, true);
    }
    window.__lib = lib;
    window.__held = [];
  }, { lib, quietMedia });
  await page.addInitScript(fakeBridge, { i18n_boot: { lang: 'zh', theme: 'dark' }, media_library: MEDIA, hide_media_library: null,
    panel_pinned_state: false, panel_minimize_on_blur_state: false, ...answers });
  await page.goto(env.origin + '/medialib.html');
  await started(page);
  return page;
}

test('130 items: a first page of 120, the second when scrolled to, then the plain count', async () => {
  const page = await open130();
  await until(page, () => document.querySelectorAll('.ml-tile').length === 120);
  assert.equal((await state(page)).count, '共 130 项，已显示 120 项');
  const first = (await calls(page, 'media_library'))[0][1];
  assert.deepEqual(first, { force: false, root: null, offset: 0, limit: 120 }, 'the first page comes from the scan cache');
  await scrollToEnd(page);
  await until(page, () => document.querySelectorAll('.ml-tile').length === 130);
  const s = await state(page);
  assert.equal(s.count, '共 130 项');
  assert.equal(s.empty, false);
  assert.deepEqual((await calls(page, 'media_library'))[1][1], { force: false, root: null, offset: 120, limit: 120 });
  assert.deepEqual(s.chips, ['全部130*', '相册130'], 'the chip row names every root with its count');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('chips: 全部 sums the roots, a pressed chip does nothing, two quick clicks show only the second root', async () => {
  const lib = { roots: ['A', 'B', 'C'], items: [item(0, 1), item(1, 2, 'video'), item(2, 3), item(1, 4), item(0, 5)] };
  const page = await openPanelWith(lib);
  await until(page, () => document.querySelectorAll('.ml-tile').length === 5);
  assert.deepEqual((await state(page)).chips, ['全部5*', 'A2', 'B2', 'C1']);

  await page.click('.ml-chip:nth-child(1)');
  assert.equal((await calls(page, 'media_library')).length, 1, 'the selected chip asks nothing');

  await page.evaluate(() => { window.__hold = true; });
  await page.click('.ml-chip:nth-child(2)');
  await page.click('.ml-chip:nth-child(3)');
  await until(page, () => window.__held.length === 2);
  const asked = (await calls(page, 'media_library')).slice(1).map((c) => c[1]);
  assert.deepEqual(asked, [{ force: true, root: 0, offset: 0, limit: 120 }, { force: true, root: 1, offset: 0, limit: 120 }],
    'every chip click rescans');
  // The second answer first, then the first one: the first is dropped.
  await page.evaluate(() => { window.__held[1].go(); });
  await until(page, () => document.querySelectorAll('.ml-tile').length === 2);
  await page.evaluate(() => { window.__held[0].go(); });
  await settled(page);
  const names = await page.evaluate(() => Array.from(document.querySelectorAll('.ml-tile')).map((t) => t.getAttribute('aria-label')));
  assert.deepEqual(names, ['v002.mp4', 'p004.jpg']);
  const s = await state(page);
  assert.deepEqual(s.chips, ['全部5', 'A2', 'B2*', 'C1'], '全部 keeps the sum of the roots, not the filtered total');
  assert.equal(s.count, '共 2 项');
  await page.close();
});

test('the viewer: next on the 119th item loads the second page and stays; caption as text; Esc closes it, then hides', async () => {
  const lib = lib130();
  lib.items[118].rel = 'd/<b>bold</b>.jpg';
  const page = await openPanelWith(lib);
  await until(page, () => document.querySelectorAll('.ml-tile').length === 120);
  await page.evaluate(() => document.querySelectorAll('.ml-tile')[118].click());
  const v = () => page.evaluate(() => ({
    open: !document.getElementById('ml-viewer').hidden,
    src: document.getElementById('ml-vimg').getAttribute('src'),
    cap: document.getElementById('ml-vcap').textContent,
    bold: document.querySelectorAll('#ml-vcap b').length,
    next: !document.getElementById('ml-next').classList.contains('ml-off'),
    prev: !document.getElementById('ml-prev').classList.contains('ml-off'),
  }));
  let s = await v();
  assert.equal(s.open, true);
  assert.equal(s.cap, '相册 · d/<b>bold</b>.jpg');
  assert.equal(s.bold, 0);
  assert.equal(s.src, 'tavixfile://localhost/' + encodeURIComponent('/m/r0/d/p118.jpg'));
  await until(page, () => document.querySelectorAll('.ml-tile').length === 130);
  assert.deepEqual((await calls(page, 'media_library'))[1][1], { force: false, root: null, offset: 120, limit: 120 });
  await page.click('#ml-next');
  s = await v();
  assert.equal(s.next, true, 'more items follow the 120th');
  assert.equal(s.src, 'tavixfile://localhost/' + encodeURIComponent('/m/r0/d/p119.jpg'));
  await page.keyboard.press('ArrowRight');
  assert.equal((await v()).src, 'tavixfile://localhost/' + encodeURIComponent('/m/r0/d/p120.jpg'));
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await v()).src, 'tavixfile://localhost/' + encodeURIComponent('/m/r0/d/p118.jpg'));

  // The last item hides "next"; the first hides "previous".
  await page.evaluate(() => document.querySelectorAll('.ml-tile')[129].click());
  assert.equal((await v()).next, false);
  await page.evaluate(() => document.querySelectorAll('.ml-tile')[0].click());
  assert.equal((await v()).prev, false);

  await page.keyboard.press('Escape');
  s = await v();
  assert.equal(s.open, false);
  assert.equal(s.src, null);
  assert.equal((await calls(page, 'hide_media_library')).length, 0, 'the first Esc only closes the viewer');
  await page.keyboard.press('Escape');
  await until(page, () => window.__calls.some((c) => c[0] === 'hide_media_library'));
  await page.close();
});

test('the viewer: a video from its file, released on a step, on the backdrop and on hide; a click on its content keeps it open', async () => {
  const lib = { roots: ['R'], items: [item(0, 1, 'video'), item(0, 2), item(0, 3, 'video')] };
  const page = await openPanelWith(lib, {}, { quietMedia: true });
  await until(page, () => document.querySelectorAll('.ml-tile').length === 3);
  const v = () => page.evaluate(() => ({
    open: !document.getElementById('ml-viewer').hidden,
    video: document.getElementById('ml-vvideo').getAttribute('src'),
    videoShown: !document.getElementById('ml-vvideo').hidden,
    img: document.getElementById('ml-vimg').getAttribute('src'),
  }));
  const file = (p) => 'tavixfile://localhost/' + encodeURIComponent(p);
  await page.evaluate(() => document.querySelectorAll('.ml-tile')[0].click());
  assert.deepEqual(await v(), { open: true, video: file('/m/r0/d/v001.mp4'), videoShown: true, img: null },
    'a video from the start, not from its first-frame mark');
  await page.click('#ml-next');
  assert.deepEqual(await v(), { open: true, video: null, videoShown: false, img: file('/m/r0/d/p002.jpg') });
  await page.click('#ml-next');
  assert.equal((await v()).video, file('/m/r0/d/v003.mp4'));
  await page.click('#ml-vcap');
  assert.equal((await v()).open, true, 'a click on the content');
  // The backdrop: a point of the viewer that none of its content covers.
  const spot = await page.evaluate(() => {
    const viewer = document.getElementById('ml-viewer').getBoundingClientRect();
    for (let y = viewer.top + 2; y < viewer.bottom; y += 4) {
      for (let x = viewer.left + 2; x < viewer.right; x += 4) {
        if (document.elementFromPoint(x, y) === document.getElementById('ml-viewer')) return { x, y };
      }
    }
    return null;
  });
  assert.ok(spot, 'some of the backdrop is uncovered');
  await page.mouse.click(spot.x, spot.y);
  const closed = async () => { const s = await v(); return { open: s.open, video: s.video, img: s.img }; };
  assert.deepEqual(await closed(), { open: false, video: null, img: null });

  await page.evaluate(() => document.querySelectorAll('.ml-tile')[2].click());
  assert.equal((await v()).video, file('/m/r0/d/v003.mp4'));
  await page.evaluate(() => window.__onHide());
  assert.deepEqual(await closed(), { open: false, video: null, img: null });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Esc hides the panel before the page has reached the native side', async () => {
  const page = await env.browser.newContext().then((c) => c.newPage());
  await page.addInitScript(() => {
    window.__hidden = 0;
    // The bridge arrives late: only then may the hide be asked for.
    setTimeout(() => { window.invoke = (n) => { if (n === 'hide_media_library') window.__hidden++; return new Promise(() => {}); }; }, 400);
  });
  await page.goto(env.origin + '/medialib.html');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__hidden === 1, null, { timeout: 15000 });
  await page.context().close();
});

test('a failing thumbnail falls back to the file, a video to its first frame, a second failure breaks the tile', async () => {
  const lib = { roots: ['R'], items: [item(0, 1), item(0, 2, 'video')] };
  const page = await openPanelWith(lib);
  // With Chromium's own failures both chains end broken.
  await until(page, () => document.querySelectorAll('.ml-tile.broken').length === 2);
  const broken = await page.evaluate(() => Array.from(document.querySelectorAll('.ml-tile')).map((t) => t.querySelectorAll('img, video').length));
  assert.deepEqual(broken, [0, 0], 'a broken tile keeps no media');

  // Step by step with a fresh panel whose media fail only when told.
  const p2 = await openPanelWith(lib, {}, { quietMedia: true });
  await until(p2, () => document.querySelectorAll('.ml-tile').length === 2);
  const fire = (i) => p2.evaluate((i) => {
    const m = document.querySelectorAll('.ml-tile')[i].querySelector('img, video');
    if (!m) return null;
    window.__fire = true;
    m.dispatchEvent(new Event('error'));
    window.__fire = false;
    const n = document.querySelectorAll('.ml-tile')[i].querySelector('img, video');
    return n ? n.tagName + ' ' + n.getAttribute('src') : 'broken';
  }, i);
  const now = (i) => p2.evaluate((i) => {
    const t = document.querySelectorAll('.ml-tile')[i];
    const n = t.querySelector('img, video');
    return t.classList.contains('broken') ? 'broken' : n.tagName + ' ' + n.getAttribute('src');
  }, i);
  const thumb = (p, v) => 'IMG tavixthumb://localhost/' + encodeURIComponent(p) + '?v=' + v;
  const file = (tag, p, frag = '') => tag + ' tavixfile://localhost/' + encodeURIComponent(p) + frag;
  const chain = async (i, steps) => {
    assert.equal(await now(i), steps[0], `tile ${i} starts at its thumbnail`);
    for (let k = 1; k < steps.length; k++) assert.equal(await fire(i), steps[k], `tile ${i}, step ${k}`);
  };
  await chain(0, [thumb('/m/r0/d/p001.jpg', 1700000000 - 1), file('IMG', '/m/r0/d/p001.jpg'), 'broken']);
  await chain(1, [thumb('/m/r0/d/v002.mp4', 1700000000 - 2), file('VIDEO', '/m/r0/d/v002.mp4', '#t=0.1'), 'broken']);
  const v = await p2.evaluate(() => document.querySelectorAll('.ml-tile')[1].classList.contains('broken'));
  assert.equal(v, true);
  await p2.close();
  await page.close();
});

test("a failure reported by a tile of a replaced list does nothing: no error, no media for another list's item", async () => {
  const lib = { roots: ['A', 'B'], items: [item(0, 1, 'video'), item(0, 2), item(1, 3, 'video'), item(1, 4)] };
  const page = await openPanelWith(lib, {}, { quietMedia: true });
  await until(page, () => document.querySelectorAll('.ml-tile').length === 4);
  await page.evaluate(() => { window.__old = Array.from(document.querySelectorAll('.ml-tile')); });
  const failOld = () => page.evaluate(() => window.__old.map((t) => {
    const m = t.querySelector('img, video');
    window.__fire = true;
    if (m) m.dispatchEvent(new Event('error'));
    window.__fire = false;
    const n = t.querySelector('img, video');
    return (t.classList.contains('broken') ? 'broken ' : '') + (n ? n.tagName + ' ' + n.getAttribute('src') : 'none');
  }));
  const before = await page.evaluate(() => window.__old.map((t) => {
    const n = t.querySelector('img, video');
    return n.tagName + ' ' + n.getAttribute('src');
  }));
  // While the chip's answer is held (no items at all), then once it is in
  // (two items, under the old tiles' indexes).
  await page.evaluate(() => { window.__hold = true; });
  await page.click('.ml-chip:nth-child(3)');
  await until(page, () => window.__held.length === 1);
  assert.deepEqual(await failOld(), before);
  await page.evaluate(() => { window.__held[0].go(); });
  await until(page, () => document.querySelectorAll('.ml-tile').length === 2);
  assert.deepEqual(await failOld(), before);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the empty state only when done, total 0 and idle; an error shows in the count line instead', async () => {
  const page = await openPanelWith({ roots: [], items: [] });
  await until(page, () => !document.getElementById('ml-empty').hidden);
  let s = await state(page);
  assert.equal(s.count, '共 0 项');
  assert.deepEqual(s.chips, []);
  assert.equal(await page.evaluate(() => document.getElementById('ml-roots').hidden), true, 'no roots, no chip row');

  await page.evaluate(() => { window.__hold = true; });
  await page.click('#ml-refresh');
  await until(page, () => window.__held.length === 1);
  s = await state(page);
  assert.equal(s.empty, false, 'not while loading');
  await page.evaluate(() => window.__held[0].fail('扫描失败了'));
  await until(page, () => document.getElementById('ml-count').textContent === '扫描失败了');
  assert.equal((await state(page)).empty, false, 'an error is no empty library');

  const bad = await openPanelWith({ roots: ['R'], items: [], truncated: true }, { media_library: { js: '() => Promise.reject({ message: "磁盘不见了" })' } });
  await until(bad, () => document.getElementById('ml-count').textContent === '磁盘不见了');
  await settled(bad);
  assert.equal((await calls(bad, 'media_library')).length, 1, 'a failed page is not asked again on its own');
  assert.equal((await state(bad)).empty, false);
  await bad.close();
  await page.close();
});

test('names with markup stay text; the truncation warning; refresh spins until loading ends', async () => {
  const lib = { roots: ['<i>root</i>'], truncated: true,
    items: [{ ...item(0, 1), name: '<img src=x onerror="window.__pwned=1">.jpg' }] };
  const page = await openPanelWith(lib);
  await until(page, () => document.querySelectorAll('.ml-tile').length === 1);
  const s = await state(page);
  assert.equal(s.warn, true);
  assert.deepEqual(s.chips, ['全部1*', '<i>root</i>1']);
  const out = await page.evaluate(() => ({
    badge: document.querySelector('.ml-badge').textContent,
    tags: document.querySelectorAll('#ml-grid i, .ml-badge img, #ml-roots i').length,
    pwned: window.__pwned === 1,
  }));
  assert.deepEqual(out, { badge: '<img src=x onerror="window.__pwned=1">.jpg', tags: 0, pwned: false });

  await page.evaluate(() => {
    window.__hold = true;
    // Counts the button's checks of the loading state: it must still spin
    // after a few of them.
    window.__ticks = 0;
    const every = window.setInterval;
    window.setInterval = (fn, ms) => every(() => { fn(); window.__ticks++; }, ms);
  });
  await page.click('#ml-refresh');
  await until(page, () => window.__held.length === 1);
  const spin = () => page.evaluate(() => ({ spin: document.getElementById('ml-refresh').classList.contains('ml-spin'),
    off: document.getElementById('ml-refresh').disabled }));
  await until(page, () => window.__ticks >= 3);
  assert.deepEqual(await spin(), { spin: true, off: true }, 'spinning while the page loads');
  await page.evaluate(() => window.__held[0].go());
  await until(page, () => !document.getElementById('ml-refresh').classList.contains('ml-spin'));
  assert.deepEqual(await spin(), { spin: false, off: false });
  assert.deepEqual((await calls(page, 'media_library')).at(-1)[1], { force: true, root: null, offset: 0, limit: 120 });
  await page.close();
});

test('a re-show reads the first page again from the scan cache and closes the viewer', async () => {
  const page = await open130();
  await until(page, () => document.querySelectorAll('.ml-tile').length === 120);
  await page.evaluate(() => document.querySelectorAll('.ml-tile')[3].click());
  await page.evaluate(() => { window.__lib.items.unshift({ root: 0, rel: 'new.jpg', name: 'new.jpg', kind: 'image', size: 1, mtime: 1800000000, path: '/m/r0/new.jpg' }); window.__onShow(); });
  await until(page, () => document.querySelector('.ml-tile') && document.querySelector('.ml-tile').getAttribute('aria-label') === 'new.jpg');
  assert.equal(await page.evaluate(() => document.getElementById('ml-viewer').hidden), true);
  assert.deepEqual((await calls(page, 'media_library')).at(-1)[1], { force: false, root: null, offset: 0, limit: 120 });
  assert.equal((await state(page)).count, '共 131 项，已显示 120 项');

  // A page still coming when the panel is shown again belongs to the old
  // list: it arrives after the new first page and is dropped.
  await page.evaluate(() => { window.__hold = true; });
  await scrollToEnd(page);
  await until(page, () => window.__held.length === 1);  // the second page, asked for by the scroll
  await page.evaluate(() => { window.__lib.items.shift(); window.__onShow(); });
  await until(page, () => window.__held.length === 2);
  await page.evaluate(() => window.__held[1].go());
  await until(page, () => document.querySelector('.ml-tile') && document.querySelector('.ml-tile').getAttribute('aria-label') === 'p000.jpg');
  await page.evaluate(() => window.__held[0].go());
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal((await state(page)).tiles, 120, 'the old second page is not appended');
  assert.equal((await state(page)).count, '共 130 项，已显示 120 项');
  await page.close();
});

test('a re-show after an empty answer asks again: folders added meanwhile show', async () => {
  const page = await openPanelWith({ roots: [], items: [] });
  await until(page, () => !document.getElementById('ml-empty').hidden);
  await page.evaluate(() => { window.__lib = { roots: ['新'], items: [{ root: 0, rel: 'a.jpg', name: 'a.jpg', kind: 'image', size: 1, mtime: 1, path: '/m/r0/a.jpg' }] }; window.__onHide(); window.__onShow(); });
  await until(page, () => document.querySelectorAll('.ml-tile').length === 1);
  const s = await state(page);
  assert.equal(s.count, '共 1 项');
  assert.equal(s.empty, false);
  assert.deepEqual(s.chips, ['全部1*', '新1']);
  assert.deepEqual((await calls(page, 'media_library')).at(-1)[1], { force: false, root: null, offset: 0, limit: 120 });
  await page.close();
});

test("in English the panel's own texts are translated and the folders' names are not", async () => {
  const page = await openPanelWith(lib130(), { i18n_boot: { lang: 'en', theme: 'light', dict: EN } });
  await until(page, () => document.querySelectorAll('.ml-tile').length === 120);
  const s = await state(page);
  assert.equal(s.count, '130 items, 120 shown');
  assert.deepEqual(s.chips, ['All130*', '相册130']);
  const labels = await page.evaluate(() => ({
    roots: document.getElementById('ml-roots').getAttribute('aria-label'),
    refresh: document.getElementById('ml-refresh').title,
  }));
  assert.deepEqual(labels, { roots: 'Virtual folders', refresh: EN['重新扫描'] });
  await page.close();
});

// A tile away from the visible part keeps a blank data: picture in place of
// its own: "holding a source" means holding the tile's own address.
const ownSource = (page) => page.evaluate(() => {
  window.__own = (m) => { const s = m.getAttribute('src'); return !!s && !s.startsWith('data:'); };
});

test('only tiles within 1200 px of the visible part hold a source, lazily; the blank of a far tile is never a failure', async () => {
  const lib = { roots: ['R'], items: Array.from({ length: 120 }, (_, i) => item(0, i, i === 0 ? 'video' : 'image')) };
  const page = await openPanelWith(lib, {}, { quietMedia: true });
  await ownSource(page);
  await until(page, () => document.querySelectorAll('.ml-tile').length === 120);
  const held = () => page.evaluate(() => Array.from(document.querySelectorAll('.ml-tile'))
    .map((t) => window.__own(t.querySelector('img, video'))));
  // Every tile holding its own picture loads it lazily (in WebKit only once
  // it reaches the visible part).
  const eager = () => page.evaluate(() => Array.from(document.querySelectorAll('.ml-tile img'))
    .filter((m) => window.__own(m) && m.loading !== 'lazy').length);
  await until(page, () => window.__own(document.querySelector('.ml-tile img')));
  let h = await held();
  assert.equal(h[0], true);
  assert.equal(h[119], false, 'a tile far below holds nothing yet');
  assert.equal(await eager(), 0);
  // The video tile's fallback element, then far away: let go and reloaded.
  await page.evaluate(() => {
    window.__fire = true;
    document.querySelector('.ml-tile img').dispatchEvent(new Event('error'));
    window.__fire = false;
  });
  assert.equal(await page.evaluate(() => document.querySelector('.ml-tile video').getAttribute('src').endsWith('#t=0.1')), true);
  await scrollToEnd(page);
  await until(page, () => !document.querySelector('.ml-tile video').getAttribute('src'));
  h = await held();
  assert.equal(h[119], true);
  assert.equal(h[0], false);
  assert.equal(await eager(), 0);
  assert.equal(await page.evaluate(() => document.querySelector('.ml-tile').classList.contains('broken')), false,
    'taking the source away is no failure');
  // A far image tile: a failure reported while it shows the blank starts no
  // fallback, so back in view it asks for its thumbnail again.
  const far = () => page.evaluate(() => {
    const m = document.querySelectorAll('.ml-tile')[1].querySelector('img');
    return m && m.getAttribute('src').split(':')[0];
  });
  assert.equal(await far(), 'data');
  await page.evaluate(() => {
    window.__fire = true;
    document.querySelectorAll('.ml-tile')[1].querySelector('img').dispatchEvent(new Event('error'));
    document.querySelectorAll('.ml-tile')[1].querySelector('img').dispatchEvent(new Event('error'));
    window.__fire = false;
  });
  await page.evaluate(() => { document.getElementById('ml-body').scrollTop = 0; });
  await until(page, () => window.__own(document.querySelectorAll('.ml-tile')[1].querySelector('img')));
  assert.equal(await far(), 'tavixthumb');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.ml-tile')[1].classList.contains('broken')), false);
  await page.close();
});

// The tiles holding a source against the tiles' own boxes: every tile whose
// box lies within 1200 px of the body's visible part, and no other, wherever
// the grid is scrolled, after a width that changes the tiles per row, and
// with the warning pushing the grid down.
test('the tiles holding a source are exactly those within 1200 px, after scrolls, a resize and the warning', async () => {
  const lib = { roots: ['R'], truncated: true, items: Array.from({ length: 500 }, (_, i) => item(0, i)) };
  const page = await openPanelWith(lib, { media_library: { js: MEDIA.js.replace('Math.min(a.limit, 500)', '500') } },
    { quietMedia: true });
  await ownSource(page);
  await until(page, () => document.querySelectorAll('.ml-tile').length === 500);
  // Held tiles and near tiles as two lists of indices.
  const agrees = () => page.waitForFunction(() => {
    const b = document.getElementById('ml-body');
    const r = b.getBoundingClientRect();
    const lo = r.top + b.clientTop - 1200;
    const hi = r.top + b.clientTop + b.clientHeight + 1200;
    const held = [];
    const near = [];
    document.querySelectorAll('.ml-tile').forEach((t, i) => {
      if (window.__own(t.querySelector('img'))) held.push(i);
      const box = t.getBoundingClientRect();
      if (box.bottom >= lo && box.top <= hi) near.push(i);
    });
    window.__seen = { held, near };
    return held.length > 0 && held.join() === near.join();
  }, null, { timeout: 15000 }).catch(async (e) => {
    const seen = await page.evaluate(() => window.__seen);
    assert.fail(`held ${JSON.stringify(seen.held)} against near ${JSON.stringify(seen.near)}: ${e.message}`);
  });
  assert.equal((await state(page)).warn, true);
  await agrees();
  for (const y of [1000, 2345, 5000, 999999, 3000, 0]) {
    await page.evaluate((y) => { document.getElementById('ml-body').scrollTop = y; }, y);
    await agrees();
  }
  const cols = () => page.evaluate(() => {
    const t = [...document.querySelectorAll('.ml-tile')];
    return t.filter((x) => x.getBoundingClientRect().top === t[0].getBoundingClientRect().top).length;
  });
  const wide = await cols();
  await page.evaluate(() => { document.getElementById('ml-body').scrollTop = 4000; });
  await agrees();
  await page.setViewportSize({ width: 560, height: 900 });
  assert.notEqual(await cols(), wide, 'the narrow panel has fewer tiles per row');
  await agrees();
  await page.close();
});

// The panel keeps its tiles in blocks of whole rows, and blocks far from the
// visible part stand in with a computed height: the tiles in view must still
// lie where one grid would put them (row after row at one pitch from the
// first, which only holds if every block above has the height of its rows),
// and the scroll range end below the last row, at widths that keep and that
// change the tiles per row.
test('the tiles lie on one grid of equal rows wherever the grid is scrolled and however wide it is', async () => {
  const lib = { roots: ['R'], items: Array.from({ length: 500 }, (_, i) => item(0, i)) };
  const page = await openPanelWith(lib, { media_library: { js: MEDIA.js.replace('Math.min(a.limit, 500)', '500') } },
    { quietMedia: true });
  await until(page, () => document.querySelectorAll('.ml-tile').length === 500);
  const lattice = () => page.evaluate(() => {
    const tiles = [...document.querySelectorAll('.ml-tile')];
    const boxes = tiles.map((t) => t.getBoundingClientRect());
    const cols = boxes.filter((b) => b.top === boxes[0].top).length;
    const dy = boxes[cols].top - boxes[0].top;
    const off = [];
    const unfit = [];
    const body = document.getElementById('ml-body');
    const view = body.getBoundingClientRect();
    // Columns as the first row places them (fractional widths need not be
    // equal to the last 1/64 px); rows at one pitch. The tiles checked are
    // those the user sees: a block far away is not rendered until it comes
    // near, so its inner boxes are not what is on screen.
    boxes.forEach((b, i) => {
      if (b.bottom < view.top || b.top > view.bottom) return;
      const top = boxes[0].top + Math.floor(i / cols) * dy;
      const left = boxes[i % cols].left;
      if (Math.abs(b.top - top) > 0.05 || Math.abs(b.left - left) > 0.05 || Math.abs(b.height - boxes[0].height) > 0.05) off.push(i);
      // The picture covers its tile exactly, whatever the width has become.
      const p = tiles[i].querySelector('img').getBoundingClientRect();
      if (Math.abs(p.width - b.width) > 0.05 || Math.abs(p.height - b.height) > 0.05) unfit.push(i);
    });
    const last = boxes[boxes.length - 1];
    // The scroll range ends where the last row does, plus the body's padding
    // (scrollHeight is a whole number of pixels).
    const end = last.bottom - body.getBoundingClientRect().top + body.scrollTop;
    return { cols, off, unfit, tail: Math.abs(body.scrollHeight - end - 10) < 1 ? 10 : body.scrollHeight - end };
  });
  const seen = new Set();
  for (const width of [1120, 1130, 1150, 1180, 700]) {
    await page.setViewportSize({ width, height: 720 });
    for (const y of [0, 999999, 6000]) {
      await page.evaluate((y) => { document.getElementById('ml-body').scrollTop = y; }, y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const l = await lattice();
      assert.deepEqual(l.off, [], `tiles off the lattice at width ${width}, scrollTop ${y}`);
      assert.deepEqual(l.unfit, [], `pictures not the size of their tiles at width ${width}, scrollTop ${y}`);
      assert.equal(l.tail, 10, `the scroll range ends below the last row at width ${width}, scrollTop ${y}`);
      seen.add(l.cols);
    }
  }
  assert.ok(seen.size >= 2, 'the widths change the tiles per row');
  await page.close();
});

test('the title strip: its buttons wired to the label "medialib", the close button hiding the panel', async () => {
  const page = await openPanelWith({ roots: [], items: [] }, { panel_pinned_state: true, set_panel_pinned: null,
    minimize_window: null, set_panel_minimize_on_blur: null });
  await until(page, () => document.getElementById('ml-pin').getAttribute('aria-pressed') === 'true');
  const strip = await page.evaluate(() => ({
    title: document.querySelector('.title-strip .title').textContent,
    buttons: [...document.querySelectorAll('.title-strip button')].map((b) => b.id + ' ' + b.title),
  }));
  assert.deepEqual(strip, { title: '媒体库', buttons: ['ml-refresh 重新扫描', 'ml-pin 取消固定：失焦后自动关闭',
    'ml-blurmin 失焦时最小化到任务栏', 'ml-min 最小化', 'ml-close 关闭（Esc）'] });
  await page.click('#ml-min');
  await page.click('#ml-blurmin');
  await page.click('#ml-close');
  await until(page, () => window.__calls.some((c) => c[0] === 'hide_media_library'));
  assert.deepEqual(await calls(page, 'minimize_window'), [['minimize_window', { label: 'medialib' }]]);
  // Switching minimise-on-blur on unpins the panel first.
  await until(page, () => window.__calls.some((c) => c[0] === 'set_panel_minimize_on_blur'));
  assert.deepEqual((await calls(page, 'set_panel_pinned'))[0], ['set_panel_pinned', { label: 'medialib', pinned: false }]);
  assert.deepEqual(page.errors, []);
  await page.close();
});
