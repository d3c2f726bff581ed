// The item editor's icon field (ui/editor_icon.js on a small page with the
// editor's #icon-field) and the search panel's application list
// (ui/panel.js + ui/search_apps.js), in Chromium against a fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './support/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = (name) => readFileSync(join(here, '..', '..', 'ui', name), 'utf8');

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// A 1 x 1 PNG and a text that is no picture.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const BROKEN = 'data:image/png;base64,AAAA';

// answers[name]: a value, { fail: text }, or { hold: true } (the call waits
// until window.__release(name, value) or window.__reject(name, text)).
async function open(html, scripts, answers) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setContent(html);
  await page.evaluate((answers) => {
    window.__calls = [];
    window.__answers = answers;
    const held = {};
    window.__release = (n, v) => held[n].shift()[0](v);
    window.__reject = (n, e) => held[n].shift()[1](e);
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      if (a && typeof a === 'object' && a.fail !== undefined) return Promise.reject(a.fail);
      if (a && typeof a === 'object' && a.hold) return new Promise((ok, no) => (held[name] ||= []).push([ok, no]));
      return Promise.resolve(a === undefined ? null : a);
    };
  }, answers);
  for (const s of ['page.js', ...scripts]) await page.addScriptTag({ content: ui(s) });
  return { page, errors };
}

const EDITOR = `<!doctype html><meta charset="utf-8"><body>
<div id="icon-field"><label>图标 <input id="icon" value=""></label></div></body>`;
const editor = (answers) => open(EDITOR, ['editor_icon.js'], answers);
const calls = (page) => page.evaluate(() => window.__calls.map((c) => c[0]));
const view = (page) => page.evaluate(() => ({
  value: document.getElementById('icon').value,
  status: document.querySelector('.icon-status').textContent,
  error: document.querySelector('.icon-status').classList.contains('error'),
  preview: document.querySelector('.icon-preview').hidden ? '' : document.querySelector('.icon-preview').getAttribute('src'),
  tip: document.querySelector('.icon-extract').title,
  refreshing: document.querySelector('.icon-refresh').disabled,
}));
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 30)));

test('the editor fills the icon from the address only while the field is empty and not for indicators', async () => {
  const url = 'https://example.com/';
  const cases = [
    { what: 'cached', answers: { cached_icons: { [url]: { src: 'https://example.com/a.png' } } }, start: '',
      indicator: false, want: { value: 'https://example.com/a.png', status: '' }, asked: ['cached_icons'] },
    { what: 'declared by the site', answers: { cached_icons: {}, site_icon: 'https://example.com/b.png' }, start: '',
      indicator: false, want: { value: 'https://example.com/b.png', status: '' }, asked: ['cached_icons', 'site_icon'] },
    { what: 'no icon', answers: { cached_icons: { fail: 'x' }, site_icon: null }, start: '', indicator: false,
      want: { value: '', status: '这个网站没有图标，将使用首字母色块。' }, asked: ['cached_icons', 'site_icon'] },
    { what: 'field already set', answers: {}, start: 'mine.png', indicator: false,
      want: { value: 'mine.png', status: '' }, asked: [] },
    { what: 'an indicator', answers: {}, start: '', indicator: true, want: { value: '', status: '' }, asked: [] },
  ];
  for (const c of cases) {
    const { page, errors } = await editor(c.answers);
    await page.evaluate(({ start, url, indicator }) => {
      document.getElementById('icon').value = start;
      return window.__editorIcon.addressChanged(url, { indicator });
    }, { start: c.start, url, indicator: c.indicator });
    const v = await view(page);
    assert.deepEqual({ value: v.value, status: v.status }, c.want, c.what);
    assert.deepEqual(await calls(page), c.asked, c.what);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a value typed while the site is asked wins over the fill', async () => {
  const { page } = await editor({ cached_icons: {}, site_icon: { hold: true } });
  const fill = page.evaluate(() => window.__editorIcon.addressChanged('https://a.example/', {}));
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'site_icon'));
  assert.equal((await view(page)).status, '正在读取网站图标…');
  await page.type('#icon', 'typed.png');
  await page.evaluate(() => window.__release('site_icon', 'https://a.example/x.png'));
  await fill;
  assert.equal((await view(page)).value, 'typed.png');
  await page.close();
});

test('the refresh button: an address first, then the answer fills the field and the preview', async () => {
  const { page } = await editor({ cached_icons: {}, site_icon: null, refresh_icon: { hold: true } });
  await page.click('.icon-refresh');
  assert.deepEqual(await view(page).then((v) => [v.status, v.error]), ['先填网址', true]);
  assert.deepEqual(await calls(page), []);

  await page.evaluate(() => window.__editorIcon.addressChanged('https://a.example/', {}));
  await page.click('.icon-refresh');
  let v = await view(page);
  assert.equal(v.status, '正在重新读取图标…');
  assert.equal(v.refreshing, true);
  await page.evaluate((png) => window.__release('refresh_icon',
    { src: 'https://a.example/i.png', data: png, hash: 'h', changed: true, message: '' }), PNG);
  await settle(page);
  v = await view(page);
  assert.deepEqual([v.value, v.preview, v.status, v.refreshing], ['https://a.example/i.png', PNG, '已更新', false]);

  await page.evaluate(() => { window.__answers.refresh_icon = { src: 's', data: '', message: '图标没变' }; });
  await page.click('.icon-refresh');
  await settle(page);
  v = await view(page);
  assert.deepEqual([v.preview, v.status], ['s', '图标没变']);
  await page.close();
});

test('the extract button: the answer and its texts, a cancelled dialog clears the status', async () => {
  const { page } = await editor({ extract_icon_dialog: { hold: true } });
  await page.click('.icon-extract');
  assert.equal((await view(page)).status, '正在提取图标…');
  await page.evaluate((png) => window.__release('extract_icon_dialog',
    { src: 'icons\\App.ico', data: png, name: 'App.lnk', path: '/opt/x/icons/App.ico', sizes: '48, 16' }), PNG);
  await settle(page);
  let v = await view(page);
  assert.equal(v.value, 'icons\\App.ico');
  assert.equal(v.preview, PNG);
  assert.equal(v.tip, '图标文件：/opt/x/icons/App.ico');
  assert.equal(v.status, '已提取 App.lnk 的图标（48, 16）：icons\\App.ico');

  await page.click('.icon-extract');
  await page.evaluate(() => window.__release('extract_icon_dialog', null));
  await settle(page);
  v = await view(page);
  assert.equal(v.status, '');
  assert.equal(v.value, 'icons\\App.ico');

  await page.evaluate(() => { window.__answers.extract_icon_dialog = { fail: '「x.ico」没有可以提取的图标' }; });
  await page.click('.icon-extract');
  await settle(page);
  assert.deepEqual(await view(page).then((x) => [x.status, x.error]), ['「x.ico」没有可以提取的图标', true]);
  await page.close();
});

const SEARCH = `<!doctype html><meta charset="utf-8">
<body data-panel="search" data-hide="hide_search" data-title="搜索" data-buttons="pin min close"><div id="card"><main id="content"></main></div></body>`;
const APPS = [
  { name: 'Recorder', path: '/a/rec.desktop', section: 'R' },
  { name: '7-Zip', path: '/a/7z.desktop', section: '#' },
];
const tilesOf = (page) => page.evaluate(() => [...document.querySelectorAll('#apps .app')].map((t) => ({
  path: t.dataset.path,
  icon: t.querySelector('img').hidden ? '' : t.querySelector('img').getAttribute('src'),
  letter: getComputedStyle(t.querySelector('.letter')).display !== 'none',
  disabled: t.disabled,
})));

test('the search panel lists again on every show and fills icons early and late', async () => {
  const { page, errors } = await open(SEARCH, ['panel.js', 'search_apps.js'],
    { list_apps: APPS, app_icons: { '/a/7z.desktop': PNG } });
  await page.waitForFunction(() => document.querySelectorAll('#apps .app').length === 2);
  await page.waitForFunction(() => !document.querySelectorAll('#apps img')[1].hidden);
  let tiles = await tilesOf(page);
  assert.deepEqual(tiles.map((t) => [t.path, t.icon, t.letter]),
    [['/a/rec.desktop', '', true], ['/a/7z.desktop', PNG, false]]);
  assert.deepEqual(await page.evaluate(() => document.querySelector('#apps .app').title), '/a/rec.desktop');
  assert.deepEqual(await page.evaluate(() => window.__calls.find((c) => c[0] === 'app_icons')[1]),
    { paths: ['/a/rec.desktop', '/a/7z.desktop'] });

  // A late icon; one that does not decode brings the letter back.
  await page.evaluate((png) => window.__applyAppIconUpdate({ path: '/a/rec.desktop', data: png }), PNG);
  await page.waitForFunction(() => !document.querySelector('#apps img').hidden);
  await page.evaluate((bad) => window.__applyAppIconUpdate({ path: '/a/7z.desktop', data: bad }), BROKEN);
  await page.waitForFunction(() => document.querySelectorAll('#apps img')[1].hidden);
  tiles = await tilesOf(page);
  assert.deepEqual(tiles.map((t) => t.letter), [false, true]);

  // Shown again: listed again, a new program appears.
  await page.evaluate((apps) => {
    window.__answers.list_apps = [...apps, { name: 'Zoom', path: '/a/zoom.desktop', section: 'Z' }];
    window.__onShow();
  }, APPS);
  await page.waitForFunction(() => document.querySelectorAll('#apps .app').length === 3);
  assert.equal((await calls(page)).filter((n) => n === 'list_apps').length, 2);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a click launches; a failure shows its text and enables the tile again, the menu, a success hides the panel', async () => {
  const { page } = await open(SEARCH, ['panel.js', 'search_apps.js'],
    { list_apps: APPS, app_icons: {}, launch_app: { hold: true } });
  await page.waitForFunction(() => document.querySelectorAll('#apps .app').length === 2);
  await page.click('#apps .app');
  assert.equal((await tilesOf(page))[0].disabled, true);
  await page.evaluate(() => window.__reject('launch_app', '找不到「Recorder」的快捷方式'));
  await settle(page);
  assert.equal(await page.evaluate(() => document.querySelector('.apps-status').textContent),
    '启动失败：找不到「Recorder」的快捷方式');
  assert.equal((await tilesOf(page))[0].disabled, false);
  assert.deepEqual((await calls(page)).filter((n) => n === 'hide_search'), []);
  await page.click('#apps .app', { button: 'right' });
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'open_app_menu').map((c) => c[1])),
    [{ path: '/a/rec.desktop' }]);

  await page.click('#apps .app');
  await page.evaluate(() => window.__release('launch_app', null));
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'launch_app').map((c) => c[1])),
    [{ path: '/a/rec.desktop' }, { path: '/a/rec.desktop' }]);
  assert.ok((await calls(page)).includes('hide_search'));

  await page.close();
});
