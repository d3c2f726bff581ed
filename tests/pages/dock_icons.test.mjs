// The dock page's site icons in Chromium against a fake bridge: cached
// pictures in place before the first paint, the fall-back from a broken
// cached picture to the letter and then site_icon, which pushed updates a
// tile takes, the 128 x 128 PNGs handed to the phones once per hash, tiles
// keyed by their run's address, and the refresh asked on every reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useDockPage, pushStates } from './support/dock_page.mjs';


const svg = (w, h, fill) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${fill}"/></svg>`;
const svgData = (w, h, fill) => 'data:image/svg+xml;base64,' + Buffer.from(svg(w, h, fill)).toString('base64');

const RED_WIDE = svgData(64, 32, '#ff0000');
const BLUE_TALL = svgData(20, 80, '#0000ff');
const GREEN = svgData(16, 16, '#00ff00');
// Passes the page's data-URL check but decodes to nothing.
const BROKEN = 'data:image/png;base64,AAAAAAAA';

const dock = useDockPage({ '/site.svg': ['image/svg+xml', Buffer.from(svg(32, 32, '#ffff00'))] });

const A = 'https://a.example/';
const B = 'https://b.example/';
const C = 'https://c.example/';

// The fake bridge. `cached` is the cached_icons answer; `sites` maps a key to
// the site_icon answer ('hold' keeps the call open until window.__release(key)).
// A MutationObserver notes every moment a tile's icon shows text.
async function openDock({ items, cached = {}, sites = {}, phoneDelay = 0 }) {
  const page = await dock.browser.newPage({ viewport: { width: 60, height: 600 } });
  await page.addInitScript(([its, cache, answers, delay]) => {
    window.__calls = [];
    window.__letters = [];
    window.__held = {};
    const listeners = {};
    window.listen = (ev, cb) => { (listeners[ev] ||= []).push(cb); return () => {}; };
    window.__emit = (ev, payload) => (listeners[ev] || []).forEach((cb) => cb({ event: ev, payload }));
    window.__release = (key) => window.__held[key]();
    window.__answers = { list_items: its, get_prefs: { iconSize: 34 }, cached_icons: cache };
    window.invoke = (name, args) => {
      window.__calls.push([name, structuredClone(args)]);
      if (name === 'site_icon') {
        const a = answers[args.url];
        if (a === 'hold') return new Promise((resolve) => { window.__held[args.url] = () => resolve(null); });
        if (a === 'fail') return Promise.reject('网络错误');
        return Promise.resolve(a === undefined ? null : a);
      }
      if (name === 'phone_icons') return new Promise((resolve) => setTimeout(() => resolve(null), delay));
      // Like the program: only the texts asked for are answered.
      if (name === 'cached_icons') {
        const all = window.__answers.cached_icons || {};
        return Promise.resolve(Object.fromEntries((args.urls || []).filter((u) => u in all).map((u) => [u, structuredClone(all[u])])));
      }
      return Promise.resolve(name in window.__answers ? structuredClone(window.__answers[name]) : null);
    };
    new MutationObserver(() => {
      for (const icon of document.querySelectorAll('.tile .icon'))
        if (icon.textContent) window.__letters.push([icon.parentElement.dataset.key, icon.textContent]);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  }, [items, cached, sites, phoneDelay]);
  await page.goto(`${dock.origin}/index.html`);
  await page.waitForFunction(() => document.querySelectorAll('.tile').length > 0);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const imgSrc = (page, key) => page.evaluate((k) => {
  const img = document.querySelector(`.tile[data-key="${k}"] .icon img`);
  return img ? img.getAttribute('src') : null;
}, key);
const waitImg = (page, key, src) => page.waitForFunction(([k, s]) => {
  const img = document.querySelector(`.tile[data-key="${k}"] .icon img`);
  return img && img.getAttribute('src') === s && img.complete && img.naturalWidth > 0;
}, [key, src]);
const phoneEntries = async (page) => (await calls(page, 'phone_icons')).flatMap((a) => a.entries);

test('a cached picture is in place when the tile first appears; the refresh follows with every key', async () => {
  const page = await openDock({
    items: [{ id: '1', name: 'Alpha', url: A }, { id: '2', name: 'Beta', url: B }],
    cached: { [A]: { data: RED_WIDE, hash: 'h-a' } },
    sites: { [B]: null },
  });
  await waitImg(page, A, RED_WIDE);
  const letters = await page.evaluate(() => window.__letters);
  assert.ok(!letters.some(([k]) => k === A), `no letter ever shown for the cached tile: ${JSON.stringify(letters)}`);
  assert.ok(letters.some(([k, t]) => k === B && t === 'B'), 'an uncached tile keeps its letter');

  const names = (await page.evaluate(() => window.__calls.map((c) => c[0])));
  assert.ok(names.indexOf('cached_icons') < names.indexOf('refresh_icons'));
  assert.deepEqual((await calls(page, 'cached_icons'))[0], { urls: [A, B] });
  assert.deepEqual((await calls(page, 'refresh_icons'))[0], { urls: [A, B] });
  assert.deepEqual(await calls(page, 'site_icon'), [{ url: B }], 'the network chain only for the uncached key');
  await page.close();
});

test('a corrupt cached picture falls back to the letter, then to the site_icon answer', async () => {
  const page = await openDock({
    items: [{ id: '1', name: 'mail', url: A }],
    cached: { [A]: { data: BROKEN, hash: 'h-bad' } },
    sites: { [A]: 'hold' },
  });
  await page.waitForFunction(() => document.querySelector('.tile .icon').textContent === 'M');
  assert.equal(await imgSrc(page, A), null);
  assert.deepEqual(await calls(page, 'site_icon'), [{ url: A }]);
  // No answer from the network: no picture, the letter stays.
  await page.evaluate((k) => window.__release(k), A);
  await page.waitForTimeout(50);
  assert.equal(await page.$eval('.tile .icon', (e) => e.textContent), 'M');
  await page.close();

  // The same with an address as the answer: it replaces the letter.
  const next = await openDock({
    items: [{ id: '1', name: 'mail', url: A }],
    cached: { [A]: { data: BROKEN, hash: 'h-bad' } },
    sites: { [A]: `${dock.origin}/site.svg` },
  });
  await waitImg(next, A, `${dock.origin}/site.svg`);
  assert.equal(await next.$eval('.tile .icon', (e) => e.textContent), '');
  assert.ok((await next.evaluate(() => window.__letters)).some(([, t]) => t === 'M'), 'the letter came back between');
  // site_icon is asked once per key for the life of the page, however many renders.
  await next.evaluate(() => window.__dockRefresh());
  await next.waitForFunction(() => window.__calls.filter((c) => c[0] === 'list_items').length === 2);
  await waitImg(next, A, `${dock.origin}/site.svg`);
  assert.equal((await calls(next, 'site_icon')).length, 1);
  await next.close();
});

test('__applyIconUpdate: which updates a tile takes', async () => {
  const site = `${dock.origin}/site.svg`;
  const page = await openDock({
    items: [{ id: '1', name: 'A', url: A }, { id: '2', name: 'B', url: B }, { id: '3', name: 'C', url: C }],
    cached: { [A]: { data: RED_WIDE, hash: 'h-a' } },
    sites: { [B]: site, [C]: site },
  });
  await waitImg(page, A, RED_WIDE);
  await waitImg(page, B, site);
  await waitImg(page, C, site);
  await page.evaluate(() => { document.querySelector('.tile[data-key="https://a.example/"] img').__mark = 1; });
  const apply = (u) => page.evaluate((x) => window.__applyIconUpdate(x), u);

  // Ignored: no url, a non-data picture (even forced), the same hash, a network tile without force or inlined.
  await apply({ hash: 'h-x', data: GREEN, force: true });
  await apply({ url: A, hash: 'h-y', data: site, force: true });
  await apply({ url: A, hash: 'h-a', data: GREEN });
  await apply({ url: B, hash: 'h-b', data: GREEN });
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => document.querySelector('.tile[data-key="https://a.example/"] img').__mark), 1,
    'the same hash leaves the tile untouched');
  assert.equal(await imgSrc(page, B), site);
  // The network tile's new icon still reaches the phones, from the cache.
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'phone_icons'
    && c[1].entries.some((e) => e.url === 'https://b.example/' && e.hash === 'h-b')));
  assert.equal(await imgSrc(page, B), site, 'and the tile keeps its picture');

  // Taken: force or inlined over a network tile; a new hash over a cached one.
  await apply({ url: B, hash: 'h-b', data: GREEN, force: true });
  await apply({ url: C, hash: 'h-c', data: BLUE_TALL, inlined: true });
  await page.evaluate((u) => window.__emit('icon-updated', u), { url: A, hash: 'h-a2', data: GREEN });
  await waitImg(page, B, GREEN);
  await waitImg(page, C, BLUE_TALL);
  await waitImg(page, A, GREEN);

  // The same update by the event and then by the call is one change: the phones get each hash once.
  await apply({ url: A, hash: 'h-a2', data: GREEN });
  await page.waitForFunction(() => {
    const hashes = window.__calls.filter((c) => c[0] === 'phone_icons').flatMap((c) => c[1].entries.map((e) => e.hash));
    return ['h-a', 'h-b', 'h-c', 'h-a2'].every((h) => hashes.includes(h));
  });
  await page.waitForTimeout(100);
  const hashes = (await phoneEntries(page)).map((e) => e.hash).sort();
  assert.deepEqual(hashes, ['h-a', 'h-a2', 'h-b', 'h-c']);
  await page.close();
});

test('two quick renders hand each hash to the phones once, as a centred 128 x 128 PNG', async () => {
  const page = await openDock({
    items: [{ id: '1', name: 'Wide', url: A }, { id: '2', name: 'Tall', url: B }],
    cached: { [A]: { data: RED_WIDE, hash: 'h-wide' }, [B]: { data: BLUE_TALL, hash: 'h-tall' } },
    phoneDelay: 150,
  });
  await page.evaluate(() => { window.__dockRefresh(); window.__emit('items-changed'); });
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'list_items').length >= 2);
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'phone_icons'));
  await page.waitForTimeout(400);
  const entries = await phoneEntries(page);
  assert.deepEqual(entries.map((e) => [e.url, e.hash]).sort(), [[A, 'h-wide'], [B, 'h-tall']]);

  // Decode each PNG and sample it: size, the scaled picture's extent, transparent margins.
  const probe = (b64, points) => page.evaluate(async ([data, pts]) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { w: img.naturalWidth, h: img.naturalHeight, px: pts.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data)) };
  }, [b64, points]);

  const wide = await probe(entries.find((e) => e.hash === 'h-wide').b64, [[1, 33], [126, 94], [64, 64], [64, 30], [64, 97]]);
  assert.deepEqual([wide.w, wide.h], [128, 128]);
  // 64 x 32 scaled by 2 is 128 x 64, placed at y = 32.
  assert.deepEqual(wide.px.slice(0, 3), [[255, 0, 0, 255], [255, 0, 0, 255], [255, 0, 0, 255]]);
  assert.equal(wide.px[3][3], 0);
  assert.equal(wide.px[4][3], 0);

  const tall = await probe(entries.find((e) => e.hash === 'h-tall').b64, [[49, 1], [78, 126], [46, 64], [81, 64]]);
  assert.deepEqual([tall.w, tall.h], [128, 128]);
  // 20 x 80 scaled by 1.6 is 32 x 128, placed at x = 48.
  assert.deepEqual(tall.px.slice(0, 2), [[0, 0, 255, 255], [0, 0, 255, 255]]);
  assert.equal(tall.px[2][3], 0);
  assert.equal(tall.px[3][3], 0);
  await page.close();
});

const RUN = 'http://127.0.0.1:4301/';
const RUN2 = 'http://127.0.0.1:4302/';

const tileKey = (page, id) => page.evaluate((i) => document.querySelector(`.tile[data-id="${i}"]`).dataset.key, id);

test("a run item's tile takes its run's address as its key, and follows it as it changes", async () => {
  const site = `${dock.origin}/site.svg`;
  const page = await openDock({
    items: [{ id: '1', name: 'local', kind: 'local', url: '' }, { id: '2', name: 'web', url: A },
      { id: '3', name: 'other', kind: 'local', url: '' }],
    cached: { [A]: { data: RED_WIDE, hash: 'h-a' }, [RUN]: { data: GREEN, hash: 'h-run' } },
    sites: { [RUN2]: 'hold' },
  });
  await waitImg(page, A, RED_WIDE);
  assert.equal(await tileKey(page, '1'), '');
  assert.equal(await page.$eval('.tile[data-id="1"] .icon', (e) => e.textContent), 'L');
  await page.evaluate(() => { document.querySelector('.tile[data-id="2"]').__mark = 1; });
  const askedBefore = (await calls(page, 'cached_icons')).length;

  // Both runs find their addresses in one push: one batch for the keys not yet held.
  await pushStates(page, { 1: { running: true, url: RUN }, 3: { running: true, url: RUN2 } });
  await waitImg(page, RUN, GREEN);
  assert.equal(await tileKey(page, '1'), RUN);
  assert.equal(await tileKey(page, '3'), RUN2);
  const asked = (await calls(page, 'cached_icons')).slice(askedBefore);
  assert.deepEqual(asked, [{ urls: [RUN, RUN2] }]);
  // No cached picture for the second address: its letter, and the network chain under the new key.
  assert.equal(await page.$eval('.tile[data-id="3"] .icon', (e) => e.textContent), 'O');
  assert.deepEqual(await calls(page, 'site_icon'), [{ url: RUN2 }]);
  assert.equal(await page.evaluate(() => document.querySelector('.tile[data-id="2"]').__mark), 1,
    'a tile whose key stayed is not built again');
  // The same states again move nothing and ask nothing.
  await pushStates(page, { 1: { running: true, url: RUN }, 3: { running: true, url: RUN2 } });
  await page.waitForTimeout(50);
  assert.equal((await calls(page, 'cached_icons')).length, askedBefore + 1);

  // The announcement of the run address's icon reaches the tile keyed by it.
  await page.evaluate((u) => window.__applyIconUpdate(u), { url: RUN2, hash: 'h-run2', data: BLUE_TALL, force: true });
  await waitImg(page, RUN2, BLUE_TALL);

  // The run moves to the other address: the tile is made again and attached
  // from the cache (a held picture is in place at once, as on a first paint).
  await page.evaluate(() => { document.querySelector('.tile[data-id="1"]').__mark = 1; });
  await pushStates(page, { 1: { running: true, url: RUN2 }, 3: { running: true, url: RUN2 } });
  await page.waitForFunction(() => document.querySelector('.tile[data-id="1"]').dataset.key !== 'http://127.0.0.1:4301/');
  assert.equal(await tileKey(page, '1'), RUN2);
  assert.equal(await page.evaluate(() => document.querySelector('.tile[data-id="1"]').__mark), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.tile[data-key="http://127.0.0.1:4302/"] img').length), 2);
  assert.equal((await calls(page, 'cached_icons')).length, askedBefore + 1, 'a held key is not asked for');

  // The run ends: no address, the item's own key (none here), the letter.
  await pushStates(page, { 3: { running: true, url: RUN2 } });
  await page.waitForFunction(() => document.querySelector('.tile[data-id="1"]').dataset.key === '');
  assert.equal(await page.$eval('.tile[data-id="1"] .icon', (e) => e.textContent), 'L');
  assert.equal(await imgSrc(page, RUN), null);
  await page.close();
});

test('every reload asks refresh_icons for every key, so a changed icon setting is fetched and shown', async () => {
  const page = await openDock({
    items: [{ id: '1', name: 'A', url: A, icon: '' }, { id: '2', name: 'B', url: B }, { id: '3', name: 'C' }],
    cached: { [A]: { data: RED_WIDE, hash: 'h-a' }, [B]: { data: BLUE_TALL, hash: 'h-b' } },
  });
  await waitImg(page, A, RED_WIDE);
  await waitImg(page, B, BLUE_TALL);
  assert.deepEqual(await calls(page, 'refresh_icons'), [{ urls: [A, B] }]);
  await page.evaluate(() => { for (const t of document.querySelectorAll('.tile')) t.__mark = t.dataset.id; });

  // The editor saves a new icon for A; the store hands the dock the new list.
  const changed = [{ id: '1', name: 'A', url: A, icon: 'https://a.example/new.png' }, { id: '2', name: 'B', url: B },
    { id: '3', name: 'C' }];
  await page.evaluate((l) => window.__dockRefresh(l), changed);
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'refresh_icons').length === 2);
  assert.deepEqual((await calls(page, 'refresh_icons'))[1], { urls: [A, B] });
  // The held pictures are not carried across again, and no tile was built again.
  assert.deepEqual(await calls(page, 'cached_icons'), [{ urls: [A, B] }]);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.tile'), (t) => t.__mark)),
    ['1', '2', '3']);

  // The refresh announces the new picture with force; the tile shows it.
  await page.evaluate((u) => window.__applyIconUpdate(u), { url: A, hash: 'h-new', data: GREEN, force: true });
  await waitImg(page, A, GREEN);
  // A reload read back from the program asks again as well.
  await page.evaluate(() => window.__emit('items-changed'));
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'refresh_icons').length === 3);
  await page.close();
});
