// The settings page's web access rows of the media library, in Chromium
// against a fake bridge: the port box, the state lines, the two-press
// clear and the copy button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();
const STATUS = { enabled: true, running: true, port: 38911, url: 'http://192.168.1.5:38911/', hasPassword: true,
  rootCount: 2, total: 130, truncated: false, error: '' };

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const statusCalls = async (page) => (await calls(page, 'media_web_status')).length;

async function open(status, extra = {}) {
  const page = await env.open({ prefs: { mediaWebEnabled: true, mediaWebPort: 0, ...extra },
    answers: `window.__answers.media_web_status = ${JSON.stringify(status)};` });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'media_web_status'));
  return page;
}

test('the port box keeps 0 to 65535 and saves what it shows', async () => {
  const page = await open(STATUS);
  // Each save asks for the status once, a moment after it is stored: counted
  // from before the first, so a loaded machine that answers before the count
  // is read loses none.
  const before = await statusCalls(page);
  const saves = [['-5', 0], ['70000', 65535], ['38920', 38920]];
  for (const [typed, saved] of saves) {
    await page.fill('#mw-port', typed);
    await page.dispatchEvent('#mw-port', 'change');
    await page.waitForFunction((n) => window.__prefs.mediaWebPort === n, saved);
    assert.equal(await page.inputValue('#mw-port'), String(saved));
  }
  await page.waitForFunction((n) => window.__calls.filter((c) => c[0] === 'media_web_status').length >= n,
    before + saves.length);
  await page.close();
});

test('the state and password lines follow the status', async () => {
  const rows = [
    [{ ...STATUS, enabled: false, running: false, url: '' }, '未开启', '未开启', '已设置密码，2 个目录，130 个文件'],
    [{ ...STATUS, hasPassword: false, running: false, url: '' }, '未开启', '已开启，但还没有设置密码，网页不会启动', '还没有设置密码'],
    [STATUS, 'http://192.168.1.5:38911/', '正在运行，端口 38911', '已设置密码，2 个目录，130 个文件'],
    [{ ...STATUS, running: false, url: '', error: '无法监听局域网端口' }, '未开启', '没有在运行 · 无法监听局域网端口',
      '已设置密码，2 个目录，130 个文件'],
  ];
  const page = await open(rows[0][0]);
  for (const [status, url, state, pw] of rows) {
    await page.evaluate((s) => { window.__answers.media_web_status = s; }, status);
    const n = await statusCalls(page);
    await page.click('#mw-refresh');
    await page.waitForFunction((k) => window.__calls.filter((c) => c[0] === 'media_web_status').length > k, n);
    await page.waitForFunction((s) => document.getElementById('mw-state').textContent === s, state);
    assert.equal(await text(page, 'mw-url'), url);
    assert.equal(await text(page, 'mw-pwline'), pw);
  }
  await page.evaluate(() => { window.__answers.media_web_status = () => { throw new Error('坏了'); }; });
  await page.click('#mw-refresh');
  await page.waitForFunction(() => document.getElementById('mw-state').textContent === '坏了');
  await page.close();
});

test('copy does nothing without an address, and copies the reported one', async () => {
  const page = await open({ ...STATUS, running: false, url: '' });
  await page.waitForFunction(() => document.getElementById('mw-url').textContent === '未开启');
  await page.click('#mw-copy');
  await page.waitForTimeout(100);
  assert.equal((await calls(page, 'copy_text')).length, 0);
  await page.evaluate((s) => { window.__answers.media_web_status = s; }, STATUS);
  await page.click('#mw-refresh');
  await page.waitForFunction(() => document.getElementById('mw-url').textContent.startsWith('http://'));
  await page.click('#mw-copy');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'copy_text'));
  assert.deepEqual(await calls(page, 'copy_text'), [{ text: 'http://192.168.1.5:38911/' }]);
  await page.close();
});

test('clearing takes two presses within 4 s; a short password is refused on the page', async () => {
  const page = await env.open({ prefs: { mediaWebEnabled: true }, clock: true,
    answers: `window.__answers.media_web_status = ${JSON.stringify(STATUS)};` });
  await page.clock.runFor(10);
  await page.click('#mw-pw-clear');
  assert.equal(await text(page, 'mw-pw-clear'), '确定清除？');
  await page.clock.runFor(4001);  // the arming runs out
  assert.equal(await text(page, 'mw-pw-clear'), '清除密码');
  await page.click('#mw-pw-clear');
  await page.clock.runFor(3900);
  assert.equal((await calls(page, 'clear_media_password')).length, 0);
  await page.click('#mw-pw-clear');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'clear_media_password'));
  await page.waitForFunction(() => document.getElementById('mw-pw-status').textContent === '密码已清除');
  assert.equal(await text(page, 'mw-pw-clear'), '清除密码');

  await page.fill('#mw-pw', '照片视');
  await page.click('#mw-pw-save');
  assert.equal(await text(page, 'mw-pw-status'), '密码至少 4 个字符');
  assert.equal((await calls(page, 'set_media_password')).length, 0);
  await page.fill('#mw-pw', '照片视频');
  await page.click('#mw-pw-save');
  await page.waitForFunction(() => document.getElementById('mw-pw-status').textContent === '密码已保存');
  assert.deepEqual(await calls(page, 'set_media_password'), [{ password: '照片视频' }]);
  assert.equal(await page.inputValue('#mw-pw'), '');
  await page.close();
});

test('renaming and removing folders; an empty name becomes the base name', async () => {
  const page = await open(STATUS, { mediaRoots: [{ name: 'Trips', path: '/p/Trips/' }, { name: 'B', path: '/p/b' }] });
  await page.waitForFunction(() => document.querySelectorAll('#media-dirs .media-dir').length === 2);
  assert.equal(await text(page, 'media-dirs-status'), '2 个目录');
  // A row is its name box, the path on a line beside it, and 移除: the path
  // is not squeezed into a column of single letters by the box.
  const row = await page.evaluate(() => {
    const r = document.querySelector('#media-dirs .media-dir');
    const box = (sel) => r.querySelector(sel).getBoundingClientRect();
    return { boxHeight: box('input').height, pathHeight: box('code').height, pathWidth: box('code').width };
  });
  assert.ok(row.pathHeight <= row.boxHeight && row.pathWidth > 50, JSON.stringify(row));
  const first = '#media-dirs .media-dir:nth-child(1) input';
  await page.fill(first, '   ');
  await page.dispatchEvent(first, 'change');
  await page.waitForFunction(() => window.__prefs.mediaRoots[0].name === 'Trips' && window.__calls.some((c) => c[0] === 'save_prefs'));
  await page.fill(first, ' 旅行 ');
  await page.dispatchEvent(first, 'change');
  await page.waitForFunction(() => window.__prefs.mediaRoots[0].name === '旅行');
  await page.click('#media-dirs .media-dir:nth-child(2) button');
  await page.waitForFunction(() => window.__prefs.mediaRoots.length === 1);
  await page.waitForFunction(() => document.querySelectorAll('#media-dirs .media-dir').length === 1);
  await page.click('#media-dirs .media-dir button');
  await page.waitForFunction(() => document.getElementById('media-dirs-status').textContent === '还没有添加目录');
  await page.close();
});

test('a save that fails shows its text and the rows go back to the stored record', async () => {
  const page = await open(STATUS, { dockMediaLib: true, mediaRoots: [{ name: 'Trips', path: '/p/Trips' }] });
  await page.waitForFunction(() => document.querySelectorAll('#media-dirs .media-dir').length === 1);
  await page.waitForFunction(() => document.getElementById('mw-state').textContent === '正在运行，端口 38911');
  await page.evaluate(() => { window.__answers.save_prefs = () => { throw new Error('磁盘满了'); }; });
  const stored = await page.evaluate(() => JSON.stringify(window.__prefs));

  // The web access: its state line, with the box and the switch as stored
  // (focused or not: the value there is the one that failed).
  await page.fill('#mw-port', '40000');
  await page.dispatchEvent('#mw-port', 'change');
  await page.waitForFunction(() => document.getElementById('mw-state').textContent === '磁盘满了');
  assert.equal(await page.inputValue('#mw-port'), '0');
  await page.evaluate(() => { document.getElementById('mw-state').textContent = ''; });
  await page.click('#mw-enabled');
  await page.waitForFunction(() => document.getElementById('mw-state').textContent === '磁盘满了');
  assert.equal(await page.isChecked('#mw-enabled'), true);

  // The folders and the dock switch: the folder list's status line. The
  // name is left as a user leaves it, so its box saves once.
  const first = '#media-dirs .media-dir:nth-child(1) input';
  const failedSave = (test) => page.waitForFunction((src) => window.__calls.some((c) => c[0] === 'save_prefs'
    && new Function('p', 'return ' + src)(c[1].prefs)) && document.getElementById('media-dirs-status').textContent === '磁盘满了', test);
  await page.fill(first, 'Elsewhere');
  await page.evaluate(() => document.activeElement.blur());
  await failedSave('p.mediaRoots[0].name === "Elsewhere"');
  assert.equal(await page.inputValue(first), 'Trips');
  await page.evaluate(() => { document.getElementById('media-dirs-status').textContent = ''; });
  await page.click('#media-dirs .media-dir button');  // 移除
  await failedSave('p.mediaRoots.length === 0');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#media-dirs .media-dir').length), 1);
  await page.evaluate(() => { document.getElementById('media-dirs-status').textContent = ''; });
  await page.click('#media-dock');
  await failedSave('p.dockMediaLib === false');
  assert.equal(await page.isChecked('#media-dock'), true);

  assert.equal(await page.evaluate(() => JSON.stringify(window.__prefs)), stored);
  await page.close();
});
