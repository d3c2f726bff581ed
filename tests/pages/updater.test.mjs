// The update display: the dock's update strip and the settings page's 更新
// and 关于 rows, against a fake bridge whose statuses the test pushes
// through window.__update as the program does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { useUiServer, allUiFiles, uiDir } from './support/ui_server.mjs';

const env = useUiServer(allUiFiles);
const EN = JSON.parse(readFileSync(join(uiDir, 'i18n', 'en.json'), 'utf8'));
const WINDOWS_ZH = '这个版本提供的是 Windows 安装包，Linux 上的更新请手动安装';

const BASE = {
  info: null, latest: '', current: '0.3.7', path: '', checking: false, downloading: false,
  progress: 0, error: '', checkedAt: 0, devBuild: false,
};
const OFFER = { version: '9.9.9', notes: 'line one\nline two', url: 'https://x/i', size: 10, sha256: '', publishedAt: '' };
const ABOUT = { name: 'TavixDock', version: '0.3.7', devBuild: true, site: 'https://tavixdock.app', exe: '/opt/tavix/tavixdock' };

async function open(path, { english = false, about = ABOUT, status = null, viewport } = {}) {
  const page = await env.browser.newPage({ viewport: viewport || { width: 520, height: 900 } });
  await page.addInitScript(([boot, ab, st]) => {
    window.__calls = [];
    window.__answers = {
      i18n_boot: boot, get_prefs: { iconSize: 34, showLabels: true, dockTransparency: 0 }, list_items: [],
      get_update: st, about_info: ab, get_hotkey: null, get_sync_meta: null, get_settings_view: '',
    };
    window.listen = () => () => {};
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      if (a instanceof Error) return Promise.reject(a.message);
      return Promise.resolve(a === undefined ? null : structuredClone(a));
    };
  }, [english ? { lang: 'en', dict: EN } : null, about, status]);
  await page.goto(`${env.origin}/${path}`);
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'get_update'));
  return page;
}
const push = (page, s) => page.evaluate((x) => window.__update(x), { ...BASE, ...s });
const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).length, name);

test('dock strip: the label table and the click rules', async () => {
  const page = await open('index.html', { viewport: { width: 60, height: 600 } });
  const strip = () => page.evaluate(() => {
    const s = document.getElementById('update-strip');
    return { hidden: s.hidden, label: s.querySelector('.upd-label').textContent,
      second: s.querySelector('.upd-version').hidden ? '' : s.querySelector('.upd-version').textContent,
      busy: s.classList.contains('busy'), title: s.title };
  });
  // Before the first status: no strip, and a click does nothing.
  assert.equal((await strip()).hidden, true);
  const rows = [
    [{}, null],
    [{ checking: true }, { label: '检查中', second: '', busy: true }],
    [{ downloading: true, info: OFFER }, { label: '下载中', second: '', busy: true }],
    [{ downloading: true, progress: 37, info: OFFER }, { label: '下载 37%', second: '', busy: true }],
    [{ path: '/u/TavixDock-9.9.9-setup', info: OFFER }, { label: '重启安装', second: '', busy: false }],
    [{ info: OFFER }, { label: '新版本', second: '9.9.9', busy: false }],
    // A check with an offer known keeps 新版本.
    [{ info: OFFER, checking: true }, { label: '新版本', second: '9.9.9', busy: false }],
  ];
  for (const [status, want] of rows) {
    await push(page, status);
    const got = await strip();
    if (!want) {
      assert.equal(got.hidden, true, JSON.stringify(status));
      continue;
    }
    assert.equal(got.hidden, false);
    assert.deepEqual({ label: got.label, second: got.second, busy: got.busy }, want, JSON.stringify(status));
  }
  assert.equal((await strip()).title, '新版本 9.9.9：点击下载');

  // Clicks: nothing while checking or downloading; download with an offer;
  // run once downloaded.
  await push(page, { checking: true });
  await page.click('#update-strip');
  await push(page, { downloading: true, info: OFFER });
  await page.click('#update-strip');
  assert.equal(await calls(page, 'download_update') + await calls(page, 'run_update'), 0);
  await push(page, { info: OFFER, checking: true });
  await page.click('#update-strip');
  assert.equal(await calls(page, 'download_update'), 0, 'a check running: no click');
  await push(page, { info: OFFER });
  await page.click('#update-strip');
  assert.equal(await calls(page, 'download_update'), 1);
  await push(page, { info: OFFER, path: '/u/x' });
  await page.click('#update-strip');
  assert.equal(await calls(page, 'run_update'), 1);
  await page.close();
});

test('dock strip: the Windows-installer failure shows beneath it, as text', async () => {
  for (const english of [false, true]) {
    const page = await open('index.html', { english, viewport: { width: 60, height: 600 } });
    const text = english ? EN[WINDOWS_ZH] : WINDOWS_ZH;
    await push(page, { info: OFFER, error: text });
    const err = await page.$eval('#update-strip .upd-error', (e) => ({ text: e.textContent, hidden: e.hidden }));
    assert.deepEqual(err, { text, hidden: false });
    assert.equal(await page.$eval('#update-strip .upd-label', (e) => e.textContent), english ? 'New version' : '新版本');
    await page.close();
  }
});

test('settings: the result-line table with the red line beneath', async () => {
  const page = await open('settings.html');
  const row = () => page.evaluate(() => {
    const a = document.getElementById('upd-action');
    const e = document.getElementById('upd-error');
    return { sub: document.getElementById('upd-current').textContent, line: document.getElementById('upd-result').textContent,
      accent: document.getElementById('upd-result').classList.contains('accent'),
      action: a.hidden ? '' : a.textContent, check: document.getElementById('upd-check').disabled,
      error: e.hidden ? '' : e.textContent };
  });
  assert.equal((await row()).sub, '当前版本 —');
  assert.equal((await row()).line, '尚未检查');
  const table = [
    [{ downloading: true, info: OFFER }, { line: '正在下载…', accent: true, action: '', check: true }],
    [{ downloading: true, progress: 37, info: OFFER }, { line: '正在下载 37%', accent: true, action: '', check: true }],
    [{ path: '/u/x', info: OFFER }, { line: '已下载 9.9.9，可以安装了', accent: true, action: '重启安装', check: false }],
    [{ info: OFFER }, { line: '发现新版本 9.9.9\nline one\nline two', accent: true, action: '下载 9.9.9', check: false }],
    [{ info: { ...OFFER, notes: '' } }, { line: '发现新版本 9.9.9', accent: true, action: '下载 9.9.9', check: false }],
    [{ checking: true }, { line: '正在检查…', accent: false, action: '', check: true }],
    [{ latest: '0.3.7', checkedAt: 5 }, { line: '已是最新版本（0.3.7）', accent: false, action: '', check: false }],
    [{ checkedAt: 5 }, { line: '服务器上还没有发布版本', accent: false, action: '', check: false }],
    [{}, { line: '尚未检查', accent: false, action: '', check: false }],
  ];
  for (const [status, want] of table) {
    await push(page, status);
    const got = await row();
    assert.deepEqual({ line: got.line, accent: got.accent, action: got.action, check: got.check }, want, JSON.stringify(status));
    assert.equal(got.error, '');
  }
  // A failed check with an offer known: the offer, and the red line beneath.
  await push(page, { info: OFFER, error: '连不上服务器' });
  let got = await row();
  assert.equal(got.line.split('\n')[0], '发现新版本 9.9.9');
  assert.equal(got.error, '检查失败：连不上服务器');
  await push(page, { current: '', devBuild: true });
  assert.equal((await row()).sub, '当前版本 —（开发版）');
  await push(page, { current: '0.3.7' });
  assert.equal((await row()).sub, '当前版本 0.3.7（发行版）');

  // The buttons send their commands.
  await page.click('#upd-check');
  assert.equal(await calls(page, 'check_update'), 1);
  await push(page, { info: OFFER });
  await page.click('#upd-action');
  assert.equal(await calls(page, 'download_update'), 1);
  await push(page, { info: OFFER, path: '/u/x' });
  await page.click('#upd-action');
  assert.equal(await calls(page, 'run_update'), 1);

  // Release notes are text, never markup.
  await push(page, { info: { ...OFFER, notes: '<img src=x onerror="window.__pwned=1">' } });
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$$eval('#upd-result img', (e) => e.length), 0);
  assert.equal((await row()).line, '发现新版本 9.9.9\n<img src=x onerror="window.__pwned=1">');
  await page.close();
});

test('settings: the Windows-installer text in both languages', async () => {
  for (const english of [false, true]) {
    const page = await open('settings.html', { english });
    const text = english ? EN[WINDOWS_ZH] : WINDOWS_ZH;
    await push(page, { info: OFFER, error: text });
    const error = await page.$eval('#upd-error', (e) => e.textContent);
    assert.equal(error, (english ? EN['检查失败：'] : '检查失败：') + text);
    await page.close();
  }
});

test('settings: the about rows; an empty exe makes the button do nothing', async () => {
  const page = await open('settings.html');
  await page.waitForFunction(() => document.getElementById('about-exe').textContent !== '—');
  const about = () => page.evaluate(() => ({
    name: document.getElementById('about-name').textContent, version: document.getElementById('about-version').textContent,
    site: document.getElementById('about-site').textContent, exe: document.getElementById('about-exe').textContent,
    tip: document.getElementById('about-exe').title,
  }));
  assert.deepEqual(await about(), { name: 'TavixDock', version: '版本 0.3.7（开发版）', site: 'https://tavixdock.app',
    exe: '/opt/tavix/tavixdock', tip: '/opt/tavix/tavixdock' });
  await page.click('#about-reveal');
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'reveal_path').map((c) => c[1])),
    [{ path: '/opt/tavix/tavixdock' }]);
  await page.click('#about-home');
  assert.equal(await calls(page, 'open_home'), 1);

  // Shown again: read again; an empty exe and name.
  await page.evaluate(() => { window.__answers.about_info = { name: '', version: '', devBuild: false, site: 's', exe: '' }; });
  await page.evaluate(() => window.__onShow && window.__onShow());
  await page.waitForFunction(() => document.getElementById('about-exe').textContent === '—');
  assert.deepEqual(await about(), { name: 'TavixDock', version: '版本 —（发行版）', site: 's', exe: '—', tip: '' });
  await page.click('#about-reveal');
  assert.equal(await calls(page, 'reveal_path'), 1, 'nothing more');
  await page.close();
});

test('settings: a failing about_info keeps the placeholders', async () => {
  const page = await open('settings.html', { about: null });
  await page.evaluate(() => { window.__answers.about_info = new Error('no'); });
  await page.evaluate(() => window.__onShow && window.__onShow());
  await page.waitForTimeout(50);
  assert.equal(await page.$eval('#about-version', (e) => e.textContent), '版本 —');
  assert.equal(await page.$eval('#about-exe', (e) => e.textContent), '—');
  await page.close();
});
