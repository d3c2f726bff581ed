// The clipboard rows of the settings page (ui/settings.html) in Chromium
// against a fake bridge and a paused fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useClipPages, calls, until } from './support/clip_pages.mjs';

const env = useClipPages();
const T0 = new Date('2026-12-14T12:00:00+08:00').getTime();
const ENDING = '；但本次启动没有收到系统通知，新复制的内容不会被记录（重启 TavixDock 试试）';
const state = (count, images, bytes, listening = true) => ({ enabled: true, listening, count, images, bytes });

async function openSettings(answers) {
  const page = await env.open('/settings.html', { get_settings_view: 'settings', get_prefs: { clipEnabled: false, mediaRoots: [] }, ...answers },
    { clock: T0, paused: true, viewport: { width: 640, height: 800 } });
  await until(page, () => window.__calls.some((c) => c[0] === 'clipboard_state'));
  await page.clock.runFor(1);
  return page;
}
const line = (page) => page.evaluate(() => [document.getElementById('clip-state').textContent, document.getElementById('clip-state').classList.contains('error')]);
const button = (page) => page.evaluate(() => { const b = document.getElementById('clip-clear'); return [b.textContent, b.disabled]; });

test('the status line from clipboard_state, with and without images and without a listener', async () => {
  const cases = [
    [state(0, 0, 0), '还没有记录', false],
    [state(0, 0, 0, false), '还没有记录（未收到系统通知，见下）' + ENDING, true],
    [state(12, 0, 0), '已记录 12 条', false],
    [state(12, 3, 1536 * 1024), '已记录 12 条，其中图片 3 张（1.5 MB）', false],
    [state(7, 1, 900, false), '已记录 7 条，其中图片 1 张（900 B）' + ENDING, true],
  ];
  const page = await openSettings({ clipboard_state: cases[0][0] });
  for (const [s, text, error] of cases) {
    await page.evaluate((v) => { window.__answers.clipboard_state = v; }, s);
    await page.clock.runFor(2000);
    assert.deepEqual(await line(page), [text, error], JSON.stringify(s));
  }
  // A failed read leaves the line as it was.
  await page.evaluate(() => { window.__answers.clipboard_state = { fail: 'x' }; });
  await page.clock.runFor(2000);
  assert.deepEqual(await line(page), [cases.at(-1)[1], true]);
  await page.close();
});

test('clipboard_state is read at the start and every 2 s', async () => {
  const page = await openSettings({ clipboard_state: state(1, 0, 0) });
  const n = async () => (await calls(page, 'clipboard_state')).length;
  assert.equal(await n(), 1);
  await page.clock.runFor(1990);
  assert.equal(await n(), 1);
  await page.clock.runFor(20);
  assert.equal(await n(), 2);
  await page.clock.runFor(4000);
  assert.equal(await n(), 4);
  await page.close();
});

test('the switch shows clipEnabled and sends the whole copy with save_prefs', async () => {
  const prefs = { clipEnabled: false, mediaRoots: [{ name: 'm', path: '/m' }], lang: 'zh' };
  const page = await openSettings({ clipboard_state: state(0, 0, 0), get_prefs: prefs });
  assert.equal(await page.isChecked('#clip-enabled'), false);
  await page.click('#clip-enabled');
  await page.clock.runFor(1);
  assert.deepEqual(await calls(page, 'save_prefs'), [['save_prefs', { prefs: { ...prefs, clipEnabled: true } }]]);
  await page.close();
});

test('clearing takes two presses within 4 s; 5 s apart only arms; a press elsewhere disarms', async () => {
  const page = await openSettings({ clipboard_state: state(5, 0, 0) });
  await page.click('#clip-clear');
  assert.deepEqual(await button(page), ['确定清空？', false]);
  await page.clock.runFor(5000);
  await page.click('#clip-clear');
  assert.deepEqual(await button(page), ['确定清空？', false], 'too late: armed again');
  assert.deepEqual(await calls(page, 'clear_clipboard'), []);

  // A press elsewhere disarms.
  await page.click('.group h3');
  assert.deepEqual(await button(page), ['清空', false]);
  await page.click('#clip-clear');
  assert.deepEqual(await calls(page, 'clear_clipboard'), []);

  const before = (await calls(page, 'clipboard_state')).length;
  await page.evaluate(() => {
    window.__answers.clipboard_state = { enabled: true, listening: true, count: 0, images: 0, bytes: 0 };
    let release;
    window.__answers.clear_clipboard = new Promise((r) => { release = r; });
    window.__release = () => release(null);
  });
  await page.clock.runFor(3900);
  const beforeSecond = (await calls(page, 'clipboard_state')).length;
  await page.click('#clip-clear');
  assert.deepEqual(await calls(page, 'clear_clipboard'), [['clear_clipboard', {}]]);
  assert.deepEqual(await button(page), ['确定清空？', true], 'disabled while the clear runs');
  await page.evaluate(() => window.__release());
  await until(page, () => !document.getElementById('clip-clear').disabled);
  assert.deepEqual(await button(page), ['清空', false]);
  await until(page, () => document.getElementById('clip-state').textContent === '还没有记录');
  assert.ok((await calls(page, 'clipboard_state')).length > beforeSecond, 'the status is read again');
  assert.ok(beforeSecond >= before);
  await page.close();
});
