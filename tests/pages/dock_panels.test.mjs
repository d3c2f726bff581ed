// The strip's panel buttons (ui/index.html + dock.js) in Chromium against a
// fake bridge: the magnifier, the five feature icons as the dock*
// preferences switch them, the media button with the click's height, each
// click an open command of its own (no "is it open" state in the page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useDockPage } from './support/dock_page.mjs';

const dock = useDockPage();

const FEATURES = [
  ['dockNotes', '#f-notes', 'open_notebook'],
  ['dockFiles', '#f-files', 'open_file_search'],
  ['dockClip', '#f-clip', 'open_clipboard'],
  ['dockVault', '#f-vault', 'open_vault'],
  ['dockMediaLib', '#f-medialib', 'open_media_library'],
];
const OPEN_COMMANDS = new Set(['open_search', 'open_media_panel', ...FEATURES.map((f) => f[2])]);

// The fake bridge answers from window.__answers (a rejection for names in
// window.__reject) and records every call.
async function openDock(prefs = {}) {
  const page = await dock.browser.newPage({ viewport: { width: 60, height: 700 } });
  await page.addInitScript((pr) => {
    window.__calls = [];
    window.__reject = {};
    // A download runs, so the downloads button is shown.
    window.__answers = { list_items: [{ id: '1', name: 'Mail' }], get_prefs: pr, has_active_downloads: true };
    window.listen = () => () => {};
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      if (name in window.__reject) return Promise.reject(window.__reject[name]);
      return Promise.resolve(name in window.__answers ? structuredClone(window.__answers[name]) : null);
    };
  }, { iconSize: 34, showLabels: true, ...prefs });
  await page.goto(`${dock.origin}/index.html`);
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_dock_height'));
  return page;
}

const opens = (page) => page.evaluate((names) => window.__calls.filter((c) => names.includes(c[0])), [...OPEN_COMMANDS]);
const shown = (page) => page.$$eval('.tool', (els) => els.filter((e) => e.getClientRects().length > 0).map((e) => e.id));
const heights = (page) => page.evaluate(() => window.__calls.filter((c) => c[0] === 'set_dock_height').map((c) => c[1].height));

test('every button opens its panel; the media button sends the click height; a second click sends the command again', async () => {
  const page = await openDock();
  assert.deepEqual(await shown(page), ['magnifier', 'f-notes', 'f-files', 'f-clip', 'f-vault', 'f-medialib', 'media',
    'add', 'downloads', 'settings']);
  // The magnifier sits above the tiles, the media button below the feature icons.
  const top = await page.$eval('#magnifier', (e) => e.getBoundingClientRect().bottom);
  const tile = await page.$eval('.tile', (e) => e.getBoundingClientRect());
  assert.ok(top <= tile.top, 'the magnifier is at the top of the strip');

  await page.click('#magnifier');
  for (const [, sel] of FEATURES) await page.click(sel);
  const media = await page.$eval('#media', (e) => e.getBoundingClientRect());
  await page.mouse.click(media.left + media.width / 2, media.top + 5);
  await page.mouse.click(media.left + media.width / 2, media.top + 5);
  await page.click('#f-vault');

  const sent = await opens(page);
  const mediaY = Math.round(media.top + 5);
  assert.deepEqual(sent, [
    ['open_search', {}],
    ...FEATURES.map((f) => [f[2], {}]),
    ['open_media_panel', { y: mediaY }],
    ['open_media_panel', { y: mediaY }],
    ['open_vault', {}],
  ]);
  assert.ok(media.top > tile.bottom, 'the media button is below the tiles');
  // The buttons are not tiles: no item opens, no tile menu.
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'open_item').length), 0);
  await page.close();
});

test('a feature icon is hidden only when its preference is false', async () => {
  for (const [pref, sel] of FEATURES) {
    const page = await openDock({ [pref]: false });
    const ids = await shown(page);
    assert.ok(!ids.includes(sel.slice(1)), `${pref}: false hides ${sel}`);
    assert.equal(ids.length, 9, `${pref}: the other buttons stay`);
    await page.close();
  }
  // Anything but false (absent, null, a text, zero) leaves the icon on, as
  // its default is on.
  const page = await openDock({ dockNotes: null, dockFiles: 'false', dockClip: 0, dockVault: true });
  assert.equal((await shown(page)).length, 10);
  await page.close();
});

test('a preferences broadcast switches icons live and the strip reports its new height', async () => {
  const page = await openDock();
  const [first] = await heights(page);
  await page.evaluate(() => {
    Object.assign(window.__answers.get_prefs, { dockNotes: false, dockFiles: false, dockClip: false, dockVault: false, dockMediaLib: false });
    window.__applyPrefs();
  });
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'set_dock_height').length === 2);
  assert.deepEqual(await shown(page), ['magnifier', 'media', 'add', 'downloads', 'settings']);
  const [, smaller] = await heights(page);
  assert.ok(smaller < first, `the strip shrinks (${first} -> ${smaller})`);

  await page.evaluate(() => { window.__answers.get_prefs.dockVault = true; window.__applyPrefs(); });
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'set_dock_height').length === 3);
  assert.deepEqual(await shown(page), ['magnifier', 'f-vault', 'media', 'add', 'downloads', 'settings']);
  await page.close();
});

test('a refused open shows the error text in the strip', async () => {
  const page = await openDock();
  await page.evaluate(() => { window.__reject.open_notebook = 'window build failed: <b>x</b>'; });
  await page.click('#f-notes');
  await page.waitForFunction(() => getComputedStyle(document.getElementById('error')).display === 'block');
  assert.equal(await page.$eval('#error', (e) => e.textContent), 'window build failed: <b>x</b>');
  assert.equal(await page.$$eval('#error b', (els) => els.length), 0);
  await page.close();
});

test('+, downloads and the gear send the click height and ratio; every press first closes the dock menu', async () => {
  const page = await openDock();
  const sent = [];
  for (const [id, cmd] of [['add', 'open_editor'], ['downloads', 'open_downloads'], ['settings', 'open_settings']]) {
    const r = await page.$eval('#' + id, (e) => e.getBoundingClientRect());
    const y = Math.ceil(r.top) + 4;
    await page.mouse.click(Math.round(r.left + r.width / 2), y);
    sent.push([cmd, { y, dpr: 1 }]);
  }
  const got = await page.evaluate(() => window.__calls.filter((c) => ['open_editor', 'open_downloads', 'open_settings'].includes(c[0])));
  assert.deepEqual(got, sent);
  const closes = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'close_window'));
  assert.equal(closes.length, 3);
  assert.deepEqual(closes[0][1], { label: 'dockmenu' });
  // A right-click on an empty spot: the close, then the chooser with no arguments.
  await page.mouse.click(5, 3, { button: 'right' });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'open_dock_menu'));
  const names = await page.evaluate(() => window.__calls.map((c) => c[0]));
  assert.ok(names.lastIndexOf('close_window') < names.indexOf('open_dock_menu'));
  assert.deepEqual(await page.evaluate(() => window.__calls.find((c) => c[0] === 'open_dock_menu')[1]), {});
  await page.close();
});
