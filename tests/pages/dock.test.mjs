// The dock strip page (ui/index.html + dock.js) in Chromium against a fake
// bridge: tiles with names and icons, the preferences it reads, outside text
// kept as text, clicks and right-clicks, the refresh hooks and the height report.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useDockPage, pushStates } from './support/dock_page.mjs';

const dock = useDockPage();

const ITEMS = [
  { id: '1', name: 'Mail', icon: '', color: '#aa3300', hidden: false },
  { id: '2', name: '<img src=x onerror="window.__pwned=1">', icon: 'javascript:alert(1)', color: 'red;background:url(x)', hidden: false },
  { id: '3', name: 'Secret', icon: '', hidden: true },
];

// The fake bridge: answers from window.__answers, records every call.
async function openDock({ items = ITEMS, prefs = {}, boot = null } = {}) {
  const page = await dock.browser.newPage({ viewport: { width: 60, height: 600 } });
  await page.addInitScript(([its, pr, bt]) => {
    window.__calls = [];
    window.__answers = { list_items: its, get_prefs: pr };
    if (bt) window.__answers.i18n_boot = bt;
    const listeners = {};
    window.listen = (ev, cb) => { (listeners[ev] ||= []).push(cb); return () => {}; };
    window.__emit = (ev) => (listeners[ev] || []).forEach((cb) => cb(null, ev));
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      return name in window.__answers ? Promise.resolve(structuredClone(window.__answers[name])) : Promise.resolve(null);
    };
  }, [items, { iconSize: 34, showLabels: true, dockTransparency: 0, ...prefs }, boot]);
  await page.goto(`${dock.origin}/index.html`);
  await page.waitForFunction(() => document.querySelectorAll('.tile').length > 0 || window.__calls.length > 1);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);

test('tiles show the visible items with their names; outside text stays text', async () => {
  const page = await openDock();
  const labels = await page.$$eval('.tile .label', (els) => els.map((e) => e.textContent));
  assert.deepEqual(labels, ['Mail', '<img src=x onerror="window.__pwned=1">']);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$$eval('.tile img', (els) => els.length), 0, 'a javascript: icon is not loaded');
  const bg = await page.$$eval('.tile .icon', (els) => els.map((e) => e.style.background));
  assert.match(bg[0], /rgb\(170, 51, 0\)/);
  assert.equal(bg[1], '', 'an invalid colour is not applied');
  assert.equal(await page.$eval('.tile .icon', (e) => e.textContent), 'M');
  await page.close();
});

test('the letter is painted with the item colour and the badge with its own colour', async () => {
  const page = await openDock({ items: [
    { id: '1', name: 'Mail', color: '#58a6ff', badge: '3', badgeColor: '#f47067' },
    { id: '2', name: 'Docs', color: '#aa3300', badge: 'new', badgeColor: '' },
    { id: '3', name: 'Plain', color: '#112233', badge: '', badgeColor: '#00ff00' },
    { id: '4', name: 'Odd', color: '#445566', badge: '<b>x</b>', badgeColor: 'red;background:url(x)' },
  ] });
  const look = await page.$$eval('.tile', (els) => els.map((t) => {
    const b = t.querySelector('.badge');
    const i = t.querySelector('.icon').getBoundingClientRect();
    const r = b && b.getBoundingClientRect();
    return {
      letter: getComputedStyle(t.querySelector('.icon')).backgroundColor,
      badge: b && { text: b.textContent, html: b.innerHTML, bg: getComputedStyle(b).backgroundColor,
        shown: getComputedStyle(b).display !== 'none' && r.width > 0 && r.height > 0,
        corner: r.right >= i.right && r.left < i.right && r.top <= i.top + 2 && r.bottom > i.top },
    };
  }));
  assert.equal(look[0].letter, 'rgb(88, 166, 255)', 'the badge colour never paints the letter');
  assert.deepEqual(look[0].badge, { text: '3', html: '3', bg: 'rgb(244, 112, 103)', shown: true, corner: true });
  assert.equal(look[1].letter, 'rgb(170, 51, 0)');
  assert.equal(look[1].badge.text, 'new');
  assert.equal(look[1].badge.bg, 'rgb(244, 112, 103)', 'an empty badge colour takes the default');
  assert.equal(look[2].letter, 'rgb(17, 34, 51)');
  assert.equal(look[2].badge, null, 'an empty badge draws nothing');
  assert.equal(look[3].badge.text, '<b>x</b>', 'badge text stays text');
  assert.equal(look[3].badge.bg, 'rgb(244, 112, 103)', 'an invalid colour is not applied');
  // A changed badge redraws its tile.
  await page.evaluate(() => {
    window.__answers.list_items = [{ id: '1', name: 'Mail', color: '#58a6ff', badge: '4', badgeColor: '#2da44e' }];
    window.__dockRefresh();
  });
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 1 && document.querySelector('.tile .badge')?.textContent === '4');
  assert.equal(await page.$eval('.tile .badge', (b) => getComputedStyle(b).backgroundColor), 'rgb(45, 164, 78)');
  await page.close();
});

test('preferences: icon size is clamped, labels can be hidden, the veil follows transparency', async () => {
  const page = await openDock({ prefs: { iconSize: 500, showLabels: false, dockTransparency: 40 } });
  assert.equal(await page.$eval('.tile .icon', (e) => getComputedStyle(e).width), '96px');
  assert.equal(await page.$eval('.tile .label', (e) => getComputedStyle(e).display), 'none');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--dock-veil')), '0.6');
  await page.close();
});

test('click opens the item; right-click opens its menu or the dock menu', async () => {
  const page = await openDock();
  await page.click('.tile[data-id="1"]');
  await page.click('.tile[data-id="2"]', { button: 'right' });
  await page.click('#error', { button: 'right', force: true }).catch(() => {});
  await page.evaluate(() => document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientY: 500 })));
  assert.deepEqual(await calls(page, 'open_item'), [{ id: '1' }]);
  const menus = await calls(page, 'open_dock_menu');
  assert.equal(menus[0].id, '2');
  assert.equal(menus[0].fromDock, true);
  assert.ok(menus.some((m) => !('id' in m)), 'an empty spot opens the dock menu without an id');
  await page.close();
});

test('the strip shows no tooltips while the dock menu is open, even across a state push', async () => {
  const page = await openDock();
  const titles = () => page.$$eval('.tile', (els) => els.map((e) => e.title));
  assert.deepEqual(await titles(), ['Mail', '<img src=x onerror="window.__pwned=1">']);
  await page.click('.tile[data-id="1"]', { button: 'right' });
  assert.equal((await calls(page, 'open_dock_menu')).length, 1);
  assert.deepEqual(await titles(), ['', '']);
  await pushStates(page, { 1: { error: 'boom' } });
  assert.deepEqual(await titles(), ['', ''], 'a state push while the menu is open shows no tip');
  // The pointer comes back to the strip: the tips, with what changed meanwhile.
  await page.mouse.move(200, 300);
  await page.evaluate(() => document.documentElement.dispatchEvent(new MouseEvent('mouseenter')));
  assert.deepEqual(await titles(), ['Mail\nboom', '<img src=x onerror="window.__pwned=1">']);
  // A press on the strip closes the menu and brings them back too.
  await page.click('.tile[data-id="2"]', { button: 'right' });
  assert.deepEqual(await titles(), ['', '']);
  await page.mouse.move(30, 560);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal((await titles())[0], 'Mail\nboom');
  await page.close();
});

test('__dockRefresh and items-changed re-read the list; __states paints dots', async () => {
  const page = await openDock();
  await page.evaluate(() => { window.__answers.list_items = [{ id: '9', name: 'New', hidden: false }]; window.__dockRefresh(); });
  await page.waitForFunction(() => document.querySelector('.tile .label')?.textContent === 'New');
  await page.evaluate(() => { window.__answers.list_items = [{ id: '9', name: 'New' }, { id: '10', name: 'Two' }]; window.__emit('items-changed'); });
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 2);
  await pushStates(page, { 9: { running: true }, 10: 'bogus class' });
  assert.deepEqual(await page.$$eval('.tile .dot', (els) => els.map((e) => e.className)), ['dot run', 'dot']);
  await page.close();
});

test('run states: one dot per tile by precedence, tooltips with the error or the address', async () => {
  const S = (o) => ({ running: false, starting: false, healthy: false, port: 0, url: '', open: false, error: '',
    color: '', blink: false, text: '', updatedAt: 0, ...o });
  const items = [
    { id: 'f', name: 'Failed', kind: 'local' }, { id: 's', name: 'Starting', kind: 'local' },
    { id: 'o', name: 'Open', kind: 'website' }, { id: 'r', name: 'Run', kind: 'remote' },
    { id: 'n', name: 'None', kind: 'local' }, { id: 'i', name: 'Ind', kind: 'indicator' },
    { id: 'g', name: 'Grey', kind: 'indicator' }, { id: 'x', name: 'Unknown', kind: 'local' },
  ];
  const page = await openDock({ items });
  await pushStates(page, {
    f: S({ error: 'boom', starting: true, open: true, running: true, url: 'http://a/' }),
    s: S({ starting: true, open: true, running: true }),
    o: S({ open: true, running: true, url: 'http://o/' }),
    r: S({ running: true, healthy: true, url: 'http://127.0.0.1:8765/', port: 8765 }),
    n: S({}),
    i: S({ color: '#ff0000', blink: true, text: '3 new', running: true, error: 'ignored' }),
    g: S({ color: 'red;x', text: '' }),
  });
  const seen = await page.$$eval('.tile', (els) => els.map((e) => {
    const d = e.querySelector('.dot');
    return [e.dataset.id, d.className, d.style.background, e.title];
  }));
  assert.deepEqual(seen, [
    ['f', 'dot failed', '', 'Failed\nboom'],
    ['s', 'dot starting', '', 'Starting'],
    ['o', 'dot open', '', 'Open\nhttp://o/'],
    ['r', 'dot run', '', 'Run\nhttp://127.0.0.1:8765/'],
    ['n', 'dot', '', 'None'],
    ['i', 'dot ind blink', 'rgb(255, 0, 0)', 'Ind\n3 new'],
    ['g', 'dot ind', 'rgb(139, 148, 158)', 'Grey'],
    ['x', 'dot', '', 'Unknown'],
  ]);
  // The map is replaced whole by each push and by the page's own poll.
  await pushStates(page, { n: { running: true } });
  assert.deepEqual(await page.$$eval('.tile:not([data-kind=indicator]) .dot', (els) => els.map((e) => e.className)),
    ['dot', 'dot', 'dot', 'dot', 'dot run', 'dot']);
  await page.evaluate(() => { window.__answers.list_item_states = { f: { error: 'later' } }; });
  await page.waitForFunction(() => document.querySelector('.tile[data-id=f] .dot').className === 'dot failed', null,
    { timeout: 15000 });
  const polls = await calls(page, 'list_item_states');
  assert.ok(polls.length >= 2, 'polled at load and every 1.5 s');
  await page.close();
});

test('the content height is reported once per change', async () => {
  const page = await openDock();
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_dock_height'));
  const first = await calls(page, 'set_dock_height');
  assert.equal(first.length, 1);
  assert.ok(first[0].height > 0 && Number.isInteger(first[0].height));
  await page.evaluate(() => { window.__answers.list_items = [...window.__answers.list_items, { id: '5', name: 'More' }]; window.__dockRefresh(); });
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'set_dock_height').length === 2);
  const after = await calls(page, 'set_dock_height');
  assert.ok(after[1].height > first[0].height);
  await page.close();
});

test('a refresh during a held list_items loads once more and shows the newer list', async () => {
  const page = await openDock();
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 2);
  const before = (await calls(page, 'list_items')).length;
  // The next list_items is held open: the store changes while it is in flight.
  await page.evaluate(() => {
    const plain = window.invoke;
    window.invoke = (name, args) => {
      if (name !== 'list_items' || window.__held) return plain(name, args);
      window.__calls.push([name, args]);
      const old = structuredClone(window.__answers.list_items);
      return new Promise((resolve) => { window.__held = () => resolve(old); });
    };
    window.__dockRefresh();
  });
  await page.waitForFunction(() => typeof window.__held === 'function');
  await page.evaluate(() => {
    window.__answers.list_items = [{ id: '7', name: 'Newer', hidden: false }];
    window.__dockRefresh();
    window.__emit('items-changed');
    window.__held();
  });
  await page.waitForFunction(() => document.querySelector('.tile .label')?.textContent === 'Newer');
  assert.equal((await calls(page, 'list_items')).length, before + 2, 'one more load, however many refreshes came');
  assert.deepEqual(await page.$$eval('.tile .label', (els) => els.map((e) => e.textContent)), ['Newer']);
  await page.close();
});

test('the desktop theme at start: the program answer holds until a broadcast says otherwise', async () => {
  const light = await openDock({ prefs: { theme: 'system' }, boot: { lang: 'zh', theme: 'light', dict: {} } });
  await light.waitForFunction(() => document.body.classList.contains('light'));
  const dark = await openDock({ prefs: { theme: 'system' }, boot: { lang: 'zh', theme: 'dark', dict: {} } });
  await dark.waitForFunction(() => document.querySelectorAll('.tile').length > 0);
  assert.equal(await dark.evaluate(() => document.body.classList.contains('light')), false);
  // A later broadcast wins over the start answer.
  await dark.evaluate(() => { window.__themeNow = 'light'; window.__applyPrefs(); });
  await dark.waitForFunction(() => document.body.classList.contains('light'));
  await light.close();
  await dark.close();
});

test('tile clicks: open then re-read the states, Ctrl+Alt hides, a drag reorders and eats its click', async () => {
  const page = await openDock({
    items: [
      { id: 'a', name: 'A' },
      { id: 'h', name: 'Hidden', hidden: true },
      { id: 'b', name: 'B' },
      { id: 'c', name: 'C' },
    ],
  });
  const polls = (await calls(page, 'list_item_states')).length;
  await page.click('.tile[data-id="a"]');
  await page.waitForFunction((n) => window.__calls.filter((c) => c[0] === 'list_item_states').length > n, polls);
  await page.click('.tile[data-id="b"]', { modifiers: ['Control', 'Alt'] });
  assert.deepEqual(await calls(page, 'set_item_hidden'), [{ id: 'b', hidden: true }]);
  assert.deepEqual(await calls(page, 'open_item'), [{ id: 'a' }]);

  // The click a drop leaves behind comes at once; a click from the test
  // runner could come later than the gap on a loaded machine, so the page
  // itself clicks right after the drop.
  await page.evaluate(() => {
    document.addEventListener('drop', () => setTimeout(() => {
      document.querySelector('.tile[data-id="a"]').click();
      window.__clickedAfterDrop = true;
    }, 0), { once: true });
  });
  await page.dragAndDrop('.tile[data-id="a"]', '.tile[data-id="c"]');
  await page.waitForFunction(() => window.__clickedAfterDrop === true);
  assert.deepEqual(await calls(page, 'reorder_items'), [{ ids: ['h', 'b', 'c', 'a'] }]);
  assert.deepEqual(await page.$$eval('.tile', (els) => els.map((e) => e.dataset.id)), ['b', 'c', 'a']);
  assert.deepEqual(await calls(page, 'open_item'), [{ id: 'a' }], 'a click right after a drop is no click');
  await page.waitForTimeout(550);
  await page.click('.tile[data-id="a"]');
  assert.deepEqual(await calls(page, 'open_item'), [{ id: 'a' }, { id: 'a' }]);
  await page.close();
});

test('a refresh that hands over the list draws it without reading it back; any other refresh reads again', async () => {
  const page = await openDock();
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 2);
  const reads = async () => [(await calls(page, 'list_items')).length, (await calls(page, 'get_prefs')).length];
  const before = await reads();
  await page.evaluate(() => window.__dockRefresh([{ id: '4', name: 'Handed' }]));
  await page.waitForFunction(() => document.querySelector('.tile .label')?.textContent === 'Handed');
  assert.deepEqual(await reads(), before);
  await page.evaluate(() => window.__dockRefresh());
  await page.waitForFunction(() => document.querySelector('.tile .label')?.textContent === 'Mail');
  assert.equal((await reads())[0], before[0] + 1);

  // While a load is held open: a handed list is drawn after it without a
  // read; a bare refresh or "items-changed" after the handed list means the
  // store changed again, so the list is read once more.
  await page.evaluate(() => {
    const plain = window.invoke;
    window.__hold = true;
    window.invoke = (name, args) => {
      if (name !== 'list_items' || !window.__hold) return plain(name, args);
      window.__hold = false;
      window.__calls.push([name, args]);
      const old = structuredClone(window.__answers.list_items);
      return new Promise((resolve) => { window.__held = () => resolve(old); });
    };
  });
  for (const [then, shown, extraReads] of [[null, 'Handed', 0], ['items-changed', 'Newer', 1], ['bare', 'Newer', 1]]) {
    const n = (await calls(page, 'list_items')).length;
    await page.evaluate(() => { window.__hold = true; window.__held = null; window.__dockRefresh(); });
    await page.waitForFunction(() => typeof window.__held === 'function');
    await page.evaluate(([t]) => {
      window.__answers.list_items = [{ id: '7', name: 'Newer' }];
      window.__dockRefresh([{ id: '4', name: 'Handed' }]);
      if (t === 'items-changed') window.__emit('items-changed');
      if (t === 'bare') window.__dockRefresh();
      window.__held();
    }, [then]);
    await page.waitForFunction((s) => document.querySelector('.tile .label')?.textContent === s, shown);
    await page.waitForTimeout(100);
    assert.equal(await page.$eval('.tile .label', (e) => e.textContent), shown, String(then));
    assert.equal((await calls(page, 'list_items')).length, n + 1 + extraReads, String(then));
    await page.evaluate(() => { window.__answers.list_items = [{ id: '1', name: 'Mail' }]; });
  }
  await page.close();
});

test('a redraw keeps the unchanged tiles and moves or builds only the others, each once', async () => {
  let list = Array.from({ length: 40 }, (_, i) => ({ id: String(i), name: 'T' + i }));
  const page = await openDock({ items: list });
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 40);
  const swap = (l, a, b) => { const c = [...l]; [c[a], c[b]] = [c[b], c[a]]; return c; };
  const cases = [
    // what changed, the new list, tiles put into the strip
    ['one renamed', (l) => l.map((it) => (it.id === '3' ? { ...it, name: 'Renamed' } : it)), () => 1],
    ['the first dragged to the end', (l) => [...l.slice(1), l[0]], () => 1],
    ['the last dragged to the top', (l) => [l[l.length - 1], ...l.slice(0, -1)], () => 1],
    ['one removed', (l) => l.filter((it) => it.id !== '20'), () => 0],
    ['one added in the middle', (l) => [...l.slice(0, 10), { id: 'new', name: 'New' }, ...l.slice(10)], () => 1],
    ['two swapped', (l) => swap(l, 5, 30), () => 2],
    ['reversed', (l) => [...l].reverse(), (l) => l.length - 1],
  ];
  for (const [what, change, puts] of cases) {
    const next = change(list);
    const r = await page.evaluate(async (items) => {
      const tiles = document.getElementById('tiles');
      const before = new Map([...tiles.children].map((el) => [el.dataset.id, el]));
      const added = [];
      const mo = new MutationObserver((rs) => rs.forEach((m) => added.push(...m.addedNodes)));
      mo.observe(tiles, { childList: true });
      window.__dockRefresh(items);
      const want = items.map((it) => it.id).join();
      const ids = () => [...tiles.children].map((el) => el.dataset.id).join();
      for (let i = 0; i < 200 && ids() !== want; i++) await new Promise((res) => setTimeout(res, 5));
      for (const m of mo.takeRecords()) added.push(...m.addedNodes);
      mo.disconnect();
      return {
        ids: [...tiles.children].map((el) => el.dataset.id),
        added: added.length,
        kept: [...tiles.children].filter((el) => before.get(el.dataset.id) === el).map((el) => el.dataset.id),
      };
    }, next);
    assert.deepEqual(r.ids, next.map((it) => it.id), what);
    assert.equal(r.added, puts(next), what);
    const same = next.filter((it) => list.some((o) => o.id === it.id && o.name === it.name)).map((it) => it.id);
    assert.deepEqual(r.kept, same, what + ': unchanged tiles are the same elements');
    list = next;
  }
  await page.close();
});

test('a long list is drawn in slices, in order, and a newer list ends an unfinished drawing', async () => {
  const page = await openDock();
  const big = Array.from({ length: 3000 }, (_, i) => ({ id: 'b' + i, name: 'Big ' + i, kind: 'local', hidden: false }));
  // The count of the long list's tiles seen each time the page runs a task.
  const seen = await page.evaluate(async (list) => {
    window.__dockRefresh(list);
    const counts = [];
    for (;;) {
      const n = document.querySelectorAll('.tile[data-id^="b"]').length;
      counts.push(n);
      if (n === list.length && document.querySelectorAll('.tile').length === n) return counts;
      await new Promise((r) => setTimeout(r, 0));
    }
  }, big);
  assert.ok(seen.some((n) => n > 0 && n < big.length), `drawn in slices: ${seen}`);
  assert.ok(seen.every((n, i) => i === 0 || n >= seen[i - 1]), `only growing: ${seen}`);
  assert.deepEqual(await page.$$eval('.tile', (els) => els.map((e) => e.dataset.id)), big.map((it) => it.id));
  assert.equal(await page.$eval('.tile:last-child .label', (e) => e.textContent), 'Big 2999');

  // A short list handed over while a long one is still being drawn.
  const other = big.map((it) => ({ ...it, id: 'o' + it.id, name: 'Other' }));
  await page.evaluate(([a, b]) => { window.__dockRefresh(a); window.__dockRefresh(b); }, [other, ITEMS.slice(0, 1)]);
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 1);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.deepEqual(await page.$$eval('.tile', (els) => els.map((e) => e.dataset.id)), ['1']);
  await page.close();
});
