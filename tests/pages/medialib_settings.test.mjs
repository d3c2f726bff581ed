// The settings page's 添加… of the media library: a folder is a duplicate
// when its key matches a listed one's, the key being the path without its
// trailing "/" with letter case and a trailing backslash kept, as the
// program compares roots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();

// Picks `dir` with 添加… and waits for the save's read and the repaint's
// read of the preferences (two get_prefs calls, duplicate or not).
async function pick(page, dir) {
  const reads = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'get_prefs').length);
  await page.evaluate((d) => { window.__answers.pick_media_dir = d; }, dir);
  await page.click('#pick-media');
  await page.waitForFunction((n) => window.__calls.filter((c) => c[0] === 'get_prefs').length >= n + 2, reads);
  await page.waitForTimeout(50);
}
const roots = (page) => page.evaluate(() => window.__prefs.mediaRoots.map((r) => r.path));
// The status line once it reads `want` (or what it reads after 15 s).
const status = (page, want) => page.waitForFunction((w) => document.getElementById('settings-status').textContent === w, want, { timeout: 15000 })
  .then(() => want, () => page.evaluate(() => document.getElementById('settings-status').textContent));

test('"/m/a" beside "/m/A" is a folder of its own; "/m/A/" beside "/m/A" is refused', async () => {
  const page = await env.open({ prefs: { mediaRoots: [{ name: 'A', path: '/m/A' }] } });
  await pick(page, '/m/a');
  assert.deepEqual(await roots(page), ['/m/A', '/m/a']);
  assert.equal(await status(page, ''), '');

  const saves = (await calls(page, 'save_prefs')).length;
  await pick(page, '/m/A/');
  assert.deepEqual(await roots(page), ['/m/A', '/m/a']);
  assert.equal((await calls(page, 'save_prefs')).length, saves, 'a duplicate writes nothing');
  assert.equal(await status(page, '这个目录已经在列表里了'), '这个目录已经在列表里了');

  // A stored path written with its trailing "/" is the same folder too.
  await page.evaluate(() => { window.__prefs.mediaRoots.push({ name: 'x', path: '/srv/x/' }); });
  await pick(page, '/srv/x');
  assert.equal(await status(page, '这个目录已经在列表里了'), '这个目录已经在列表里了');
  await pick(page, '/srv/y');
  assert.equal(await status(page, ''), '');
  assert.deepEqual(await roots(page), ['/m/A', '/m/a', '/srv/x/', '/srv/y']);

  // A backslash is part of a folder's name: "y\\" is another folder.
  await pick(page, '/srv/y\\');
  assert.equal(await status(page, ''), '');
  assert.deepEqual(await roots(page), ['/m/A', '/m/a', '/srv/x/', '/srv/y', '/srv/y\\']);
  assert.equal(await page.evaluate(() => window.__prefs.mediaRoots.at(-1).name), 'y\\');
  await page.close();
});
