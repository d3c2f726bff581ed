// Saves of the settings page (ui/settings.html and its section scripts) in
// Chromium against a fake bridge whose save_prefs takes a while to answer and
// then broadcasts, as the program does: changes made one after another in
// different rows while earlier saves are still in flight all stay stored and
// shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();

// save_prefs stores the record after a pause and then broadcasts it.
const SLOW_SAVE = `window.__answers.save_prefs = (a) => new Promise((r) => setTimeout(() => {
  window.__prefs = structuredClone(a.prefs);
  r(null);
  setTimeout(() => window.__applyPrefs && window.__applyPrefs(), 0);
}, 120));`;

const settled = (page, n) => page.waitForFunction((k) => window.__calls.filter((c) => c[0] === 'save_prefs').length >= k
  && window.__calls.filter((c) => c[0] === 'get_prefs').length > 0, n);
// Waits until the stored record has every value of want.
const stored = (page, want) => page.waitForFunction((w) => Object.entries(w).every(([k, v]) => window.__prefs[k] === v), want)
  .catch(async (e) => { throw new Error(`${e.message}\nstored ${JSON.stringify(await page.evaluate(() => window.__prefs))}`); });

test('two saves in flight: a dwell box left for a switch keeps both changes, stored and shown', async () => {
  const page = await env.open({ answers: SLOW_SAVE });
  await page.fill('#ek-dwell', '3');
  // Leaving the box for the switch: its change (blur), then the click.
  await page.click('#es-on');
  await settled(page, 2);
  await stored(page, { edgeHotkeyDwellMs: 3000, edgeScroll: true });
  const saves = await calls(page, 'save_prefs');
  assert.equal(saves.length, 2);
  assert.equal(saves[1].prefs.edgeHotkeyDwellMs, 3000, 'the second save read the first one back');
  // The broadcasts of both saves have repainted the page by now.
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'get_prefs').length >= 4);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await page.inputValue('#ek-dwell'), '3');
  assert.equal(await page.isChecked('#es-on'), true);
  await page.close();
});

test('three saves in flight from three sections: the sync key, a box and the clipboard switch all kept', async () => {
  const page = await env.open({ answers: SLOW_SAVE, prefs: { clipEnabled: false } });
  await page.waitForFunction(() => document.getElementById('clip-enabled').checked === false);
  await page.fill('#sync-key', ' k9 ');
  await page.fill('#lp-ms', '1');     // leaves the key field: its save starts
  await page.click('#clip-enabled');  // leaves the box: its save, then the switch's
  await settled(page, 3);
  await stored(page, { syncKey: 'k9', longPressMs: 1000, clipEnabled: true });
  const saves = (await calls(page, 'save_prefs')).map((a) => a.prefs);
  assert.equal(saves.length, 3);
  // Each save started from the record the one before it wrote.
  assert.deepEqual(saves.map((p) => [p.syncKey, p.longPressMs, p.clipEnabled]),
    [['k9', 500, false], ['k9', 1000, false], ['k9', 1000, true]]);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  assert.equal(await page.inputValue('#sync-key'), 'k9');
  assert.equal(await page.inputValue('#lp-ms'), '1');
  assert.equal(await page.isChecked('#clip-enabled'), true);
  await page.close();
});

test('a save that fails does not hold up the ones queued behind it', async () => {
  const page = await env.open({
    answers: `${SLOW_SAVE}
      const slow = window.__answers.save_prefs;
      let first = true;
      window.__answers.save_prefs = (a) => { if (first) { first = false; return Promise.reject('磁盘已满'); } return slow(a); };`,
  });
  await page.fill('#ek-dwell', '4');
  await page.click('#es-on');
  await settled(page, 2);
  await stored(page, { edgeScroll: true });
  assert.equal(await page.evaluate(() => window.__prefs.edgeHotkeyDwellMs), 2000, 'the refused save stored nothing');
  await page.close();
});
