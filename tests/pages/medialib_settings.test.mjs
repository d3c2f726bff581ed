// The settings page's 添加目录 of the media library: a folder is a duplicate
// when its key matches a listed one's, the key being the path without its
// trailing "/" with letter case and a trailing backslash kept, as the
// program compares roots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();

// Picks `dir` with 添加目录 and waits until the folder list's status line reads
// `want` after the save's read and the repaint's read of the preferences
// (two get_prefs calls, duplicate or not; one when the save fails); answers
// what it reads (after 15 s, whatever it is).
async function pick(page, dir, want, readsWanted = 2) {
  const reads = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'get_prefs').length);
  await page.evaluate((d) => { window.__answers.pick_media_dir = d; }, dir);
  await page.click('#pick-media');
  return page.waitForFunction(([n, w, r]) => window.__calls.filter((c) => c[0] === 'get_prefs').length >= n + r
    && document.getElementById('media-dirs-status').textContent === w, [reads, want, readsWanted], { timeout: 15000 })
    .then(() => want, () => page.evaluate(() => document.getElementById('media-dirs-status').textContent));
}
const roots = (page) => page.evaluate(() => window.__prefs.mediaRoots.map((r) => r.path));
const DUPLICATE = '这个目录已经在列表里了';

test('"/m/a" beside "/m/A" is a folder of its own; "/m/A/" beside "/m/A" is refused', async () => {
  const page = await env.open({ prefs: { mediaRoots: [{ name: 'A', path: '/m/A' }] } });
  assert.equal(await pick(page, '/m/a', '2 个目录'), '2 个目录');
  assert.deepEqual(await roots(page), ['/m/A', '/m/a']);

  const saves = (await calls(page, 'save_prefs')).length;
  // The refusal shows in the folder list's own status line, beside 添加目录.
  assert.equal(await pick(page, '/m/A/', DUPLICATE), DUPLICATE);
  assert.deepEqual(await roots(page), ['/m/A', '/m/a']);
  assert.equal((await calls(page, 'save_prefs')).length, saves, 'a duplicate writes nothing');
  assert.equal(await page.evaluate(() => document.getElementById('media-dirs-status').classList.contains('error')), true);

  // A stored path written with its trailing "/" is the same folder too.
  await page.evaluate(() => { window.__prefs.mediaRoots.push({ name: 'x', path: '/srv/x/' }); });
  assert.equal(await pick(page, '/srv/x', DUPLICATE), DUPLICATE);
  assert.equal(await pick(page, '/srv/y', '4 个目录'), '4 个目录');
  assert.equal(await page.evaluate(() => document.getElementById('media-dirs-status').classList.contains('error')), false);
  assert.deepEqual(await roots(page), ['/m/A', '/m/a', '/srv/x/', '/srv/y']);

  // A backslash is part of a folder's name: "y\\" is another folder.
  assert.equal(await pick(page, '/srv/y\\', '5 个目录'), '5 个目录');
  assert.deepEqual(await roots(page), ['/m/A', '/m/a', '/srv/x/', '/srv/y', '/srv/y\\']);
  assert.equal(await page.evaluate(() => window.__prefs.mediaRoots.at(-1).name), 'y\\');

  // A save that fails shows its text there too and adds nothing.
  await page.evaluate(() => { window.__answers.save_prefs = () => { throw new Error('磁盘满了'); }; });
  assert.equal(await pick(page, '/srv/z', '磁盘满了', 1), '磁盘满了');
  assert.equal((await roots(page)).length, 5);
  await page.close();
});
