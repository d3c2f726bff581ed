// The downloads window (ui/downloads.html + downloads.js) and the dock's
// download indicator in Chromium against a fake bridge and a paused fake
// clock: the rows for each state, the time left, what each button sends,
// outside text kept as text, and the indicator following has-dl.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useClipPages, calls, until } from './support/clip_pages.mjs';

const env = useClipPages();
const T0 = new Date('2026-12-14T12:00:00+08:00').getTime();
const NOW = T0 + 1000; // where the paused clock stands

const rec = (o) => ({ id: 'd1', url: 'https://s.test/f.zip', name: 'f.zip', path: '', received: 0, total: 0, state: 'active', startedAt: NOW, endedAt: 0, error: '', ...o });

async function openDownloads(answers = { list_downloads: [] }) {
  const page = await env.open('/downloads.html', answers, { clock: T0, paused: true, viewport: { width: 360, height: 420 } });
  await until(page, () => window.__calls.some((c) => c[0] === 'list_downloads'));
  await page.clock.runFor(20);
  return page;
}
const rowsOf = (page) => page.evaluate(() => [...document.querySelectorAll('#list > *')].map((r) => ({
  cls: r.className,
  name: r.querySelector('.dl-name')?.textContent,
  tip: r.querySelector('.dl-name')?.title,
  meta: r.querySelector('.dl-meta')?.textContent,
  bar: r.querySelector('.dl-bar')?.className ?? null,
  fill: r.querySelector('.dl-fill')?.style.width ?? null,
  x: r.querySelector('.dl-x')?.textContent ?? null,
  done: r.querySelector('.dl-done')?.textContent ?? null,
  text: r.classList.contains('dl-empty') ? r.textContent : undefined,
})));
const push = (page, rows) => page.evaluate((r) => window.__dl(r), rows);

test('an empty list, a failed first answer and a push of something that is not an array show the empty line', async () => {
  for (const answers of [{ list_downloads: [] }, { list_downloads: { fail: 'boom' } }]) {
    const page = await openDownloads(answers);
    assert.deepEqual((await rowsOf(page)).map((r) => [r.cls, r.text]), [['dl-empty', '还没有下载记录']]);
    await push(page, [rec({})]);
    assert.equal((await rowsOf(page)).length, 1);
    await push(page, { not: 'rows' });
    assert.deepEqual((await rowsOf(page)).map((r) => r.text), ['还没有下载记录']);
    await page.close();
  }
});

test('running rows: no length is counted with an endless bar; with a length, percent and time left', async () => {
  const page = await openDownloads({
    list_downloads: [
      rec({ id: 'a', received: 5000000 }),
      rec({ id: 'b', name: 'big.iso', received: 1048576, total: 2097152, startedAt: NOW - 10000 }),
      rec({ id: 'c', received: 10, total: 1 << 30, startedAt: NOW - 10000 }),
      rec({ id: 'd', received: 0, total: 100, startedAt: NOW }),
    ],
  });
  const [a, b, c, d] = await rowsOf(page);
  assert.equal(a.meta, '4.8 MB · 计算中…');
  assert.equal(a.bar, 'dl-bar indet');
  assert.equal(a.x, '✕');
  assert.equal(a.cls, 'dl active');
  assert.equal(b.meta, '1.0 MB / 2.0 MB · 50% · 剩 10 秒');
  assert.equal(b.bar, 'dl-bar');
  assert.equal(b.fill, '50%');
  assert.match(c.meta, /^10 B \/ 1\.0 GB · 0% · 剩 \d+ 分 \d+ 秒$/);
  assert.equal(d.meta, '0 B / 100 B · 0%', 'no speed yet: no time left');
  await page.close();
});

test('ended rows: cancelled with an empty bar, failed with its error or "下载失败", done with its folder', async () => {
  const page = await openDownloads({
    list_downloads: [
      rec({ id: 'c', state: 'cancelled', received: 50, total: 100, error: '已取消' }),
      rec({ id: 'f', state: 'failed', received: 50, total: 100, error: '' }),
      rec({ id: 'g', state: 'failed', error: '网络中断' }),
      rec({ id: 'w', state: 'done', path: 'C:\\d\\a.zip', received: 2048 }),
      rec({ id: 'u', state: 'done', path: '/d/a.zip', received: 1 }),
      rec({ id: 'r', state: 'done', path: 'a.zip', received: 1 }),
    ],
  });
  const [c, f, g, w, u, r] = await rowsOf(page);
  assert.deepEqual([c.meta, c.bar, c.fill, c.x], ['已取消', 'dl-bar', '', null]);
  assert.deepEqual([f.meta, f.fill], ['下载失败', '50%']);
  assert.equal(g.meta, '网络中断');
  assert.deepEqual([w.meta, w.bar, w.done, w.tip, w.cls], ['2.0 KB · 已保存到 C:\\d', null, '✓ 已完成', 'C:\\d\\a.zip', 'dl done clickable']);
  assert.equal(u.meta, '1 B · 已保存到 /d');
  assert.equal(r.meta, '1 B · 已保存到 a.zip', 'no separator: the whole path');
  await page.close();
});

test('only a finished row with a path opens its file; ✕ cancels without opening; clear, close and minimise', async () => {
  const page = await openDownloads({
    list_downloads: [
      rec({ id: 'run1' }),
      rec({ id: 'ok', state: 'done', path: '/d/a.zip' }),
      rec({ id: 'nopath', state: 'done', path: '', url: 'https://s.test/x' }),
      rec({ id: 'bad', state: 'failed', path: '/d/b.zip' }),
    ],
  });
  const rows = page.locator('#list > .dl');
  await rows.nth(0).locator('.dl-x').click();
  await rows.nth(0).click();
  await rows.nth(1).click();
  await rows.nth(2).click();
  await rows.nth(3).click();
  assert.deepEqual(await calls(page, 'cancel_download'), [['cancel_download', { id: 'run1' }]]);
  assert.deepEqual(await calls(page, 'reveal_download'), [['reveal_download', { path: '/d/a.zip' }]]);
  assert.equal((await rowsOf(page))[2].cls, 'dl done', 'no path: not clickable');
  assert.equal((await rowsOf(page))[2].tip, 'https://s.test/x');
  await page.click('#dl-clear');
  await page.click('#min');
  await page.click('#close');
  assert.deepEqual(await calls(page, 'clear_downloads'), [['clear_downloads', {}]]);
  assert.deepEqual(await calls(page, 'minimize_window'), [['minimize_window', { label: 'downloads' }]]);
  assert.deepEqual(await calls(page, 'close_window'), [['close_window', { label: 'downloads' }]]);
  await page.close();
});

test('names, addresses, paths and errors from a site are shown as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const page = await openDownloads({
    list_downloads: [
      rec({ name: evil, url: evil }),
      rec({ id: 'e', state: 'failed', name: '', error: evil }),
      rec({ id: 'p', state: 'done', name: 'n', path: '/d/' + evil }),
    ],
  });
  await page.clock.runFor(100);
  const [a, b, c] = await rowsOf(page);
  assert.equal(a.name, evil);
  assert.equal(a.tip, evil);
  assert.equal(b.name, '下载', 'an empty name');
  assert.equal(b.meta, evil);
  assert.equal(c.meta, '0 B · 已保存到 /d');
  assert.equal(c.tip, '/d/' + evil);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#list img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('__applyPrefs takes the theme i18n.js resolved, dark when there is none', async () => {
  const page = await openDownloads();
  const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  await page.evaluate(() => { window.__themeNow = 'light'; window.__applyPrefs(); });
  assert.equal(await theme(), 'light');
  await page.evaluate(() => { delete window.__themeNow; window.__applyPrefs(); });
  assert.equal(await theme(), 'dark');
  assert.deepEqual(await calls(page, 'get_prefs'), [], 'nothing is asked of the program');
  await page.close();
});

test('the dock shows its downloads button only while a download runs', async () => {
  const page = await env.open('/index.html', { list_items: [], get_prefs: {}, has_active_downloads: false },
    { clock: T0, paused: true, viewport: { width: 60, height: 600 } });
  await until(page, () => window.__calls.some((c) => c[0] === 'has_active_downloads'));
  await page.clock.runFor(20);
  const shown = () => page.evaluate(() => getComputedStyle(document.getElementById('downloads')).display !== 'none');
  const polls = async () => (await calls(page, 'has_active_downloads')).length;
  assert.equal(await shown(), false);
  await page.evaluate(() => window.__dlBadge(true));
  assert.equal(await shown(), true);
  assert.equal(await page.evaluate(() => document.getElementById('card').classList.contains('has-dl')), true);
  await page.evaluate(() => window.__dlBadge(false));
  assert.equal(await shown(), false);
  // Asked again every 1.5 s; a wrong answer keeps the last state.
  const before = await polls();
  await page.evaluate(() => { window.__answers.has_active_downloads = true; });
  await page.clock.runFor(1500);
  assert.equal(await polls(), before + 1);
  assert.equal(await shown(), true);
  await page.evaluate(() => { window.__answers.has_active_downloads = 'yes'; });
  await page.clock.runFor(1500);
  assert.equal(await shown(), true);
  await page.evaluate(() => { window.__answers.has_active_downloads = { fail: 'gone' }; });
  await page.clock.runFor(1500);
  assert.equal(await shown(), true);
  await page.click('#downloads');
  assert.equal((await calls(page, 'open_downloads')).length, 1);
  await page.close();
});
