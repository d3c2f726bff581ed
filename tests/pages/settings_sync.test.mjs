// The settings page's sync row (ui/settings_sync.js) in Chromium against a
// fake bridge: the status line from sync.json, the fields saved only when
// left, and the buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();
// An age in seconds at the next poll, turned into a stamp in the page.
const ago = (s) => ({ ago: s });
const line = (page) => page.$eval('#sync-status', (e) => [e.textContent, e.classList.contains('err')]);

test('status line: first matching row of the table, with the age buckets', async () => {
  const page = await env.open({ prefs: { syncKey: 'k1' }, clock: true });
  const rows = [
    [{ status: 'connected', peers: 0, serverRev: 7, lastSyncAt: '' }, '已连接 · 1 台设备 · rev 7', false],
    [{ status: 'connected', peers: 3, serverRev: 9, lastSyncAt: ago(59) }, '已连接 · 3 台设备 · rev 9 · 刚刚同步', false],
    [{ status: 'connected', peers: 2, serverRev: 9, lastSyncAt: ago(150) }, '已连接 · 2 台设备 · rev 9 · 3 分钟前同步', false],
    [{ status: 'connected', peers: 2, serverRev: 9, lastSyncAt: ago(3600 * 5.4) }, '已连接 · 2 台设备 · rev 9 · 5 小时前同步', false],
    [{ status: 'connected', peers: 2, serverRev: 9, lastSyncAt: ago(86400 * 2.6) }, '已连接 · 2 台设备 · rev 9 · 3 天前同步', false],
    [{ status: 'connecting' }, '连接中…', false],
    [{ status: 'off' }, '未启用同步 —— 填入密钥即可开始', false],
    [{ status: 'error', error: '密钥无效或已被删除' }, '密钥无效或已被删除', true],
    [{ status: '', error: '' }, '尚未连接', true],
  ];
  for (const [meta, want, err] of rows) {
    await page.evaluate((m) => {
      const stamp = (a) => new Date(Date.now() + 1000 - a * 1000).toISOString().replace(/\.\d+Z$/, '+00:00');
      window.__answers.get_sync_meta = { ...m, ...(m.lastSyncAt && m.lastSyncAt.ago !== undefined ? { lastSyncAt: stamp(m.lastSyncAt.ago) } : {}) };
    }, meta);
    await page.clock.runFor(1000);
    await page.waitForFunction((w) => document.getElementById('sync-status').textContent === w, want, { timeout: 15000 }).catch(() => {});
    assert.deepEqual(await line(page), [want, err], JSON.stringify(meta));
    assert.equal(await page.isDisabled('#sync-push'), meta.status === 'off', JSON.stringify(meta));
  }
  await page.close();
});

test('an empty key shows sync off with the buttons disabled, whatever sync.json says', async () => {
  const page = await env.open({ answers: 'window.__answers.get_sync_meta = { status: "connected", peers: 2, serverRev: 1 };' });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'get_sync_meta'));
  assert.deepEqual(await line(page), ['未启用同步 —— 填入密钥即可开始', false]);
  assert.equal(await page.isDisabled('#sync-pull'), true);
  await page.close();
});

test('the key is saved only when left or on Enter, trimmed; an unchanged key saves nothing', async () => {
  const page = await env.open({ prefs: { syncKey: 'old' } });
  await page.fill('#sync-key', '  old ');
  await page.locator('#sync-key').blur();
  await page.click('#sync-key');
  await page.keyboard.type('-new');
  assert.deepEqual(await calls(page, 'save_prefs'), [], 'no save per keystroke');
  // Written meanwhile by a writer that does not broadcast.
  await page.evaluate(() => { window.__prefs.pinnedPanels = ['vault']; });
  const polls = (await calls(page, 'get_sync_meta')).length;
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'save_prefs'));
  const saved = (await calls(page, 'save_prefs')).map((a) => a.prefs);
  assert.equal(saved.length, 1);
  assert.equal(saved[0].syncKey, 'old-new');
  assert.deepEqual(saved[0].pinnedPanels, ['vault']);
  await page.waitForFunction((n) => window.__calls.filter((c) => c[0] === 'get_sync_meta').length > n, polls);

  await page.fill('#sync-url', 'https://other.example/ ');
  await page.press('#sync-url', 'Enter');
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'save_prefs').length === 2);
  assert.equal((await calls(page, 'save_prefs'))[1].prefs.serverUrl, 'https://other.example/');
  await page.close();
});

test('buttons send sync_command; a rejection stays until the next poll', async () => {
  const page = await env.open({
    prefs: { syncKey: 'k1' }, clock: true,
    answers: `window.__answers.get_sync_meta = { status: 'connected', peers: 2, serverRev: 4, lastSyncAt: '' };
      window.__answers.sync_command = (a) => { if (a.what === 'pull') throw '没有打开的工具条'; return null; };`,
  });
  await page.clock.runFor(1000);
  await page.click('#sync-push');
  await page.click('#sync-pull');
  await page.waitForFunction(() => document.getElementById('sync-status').textContent === '没有打开的工具条');
  assert.deepEqual(await calls(page, 'sync_command'), [{ what: 'push' }, { what: 'pull' }]);
  assert.deepEqual(await line(page), ['没有打开的工具条', true]);
  await page.clock.runFor(1000);
  await page.waitForFunction(() => document.getElementById('sync-status').textContent.startsWith('已连接'));
  await page.close();
});
