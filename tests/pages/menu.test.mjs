// The dock menu page (menu.js) in Chromium against a fake bridge: rows and
// the screen chooser, racing renders, the keyboard, and what a pick runs.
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

// answers[name]: a value, { fail: text }, or { delay: ms, value } to answer later.
async function openMenu(answers) {
  const page = await browser.newPage();
  const logged = [];
  page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
  await page.setContent(`<!doctype html><meta charset="utf-8"><style>${ui('menu.css')}</style>
<body style="height:200px"><div id="rows" role="menu"></div></body>`);
  await page.evaluate((answers) => {
    window.__calls = [];
    window.__answers = answers;
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      if (a && typeof a === 'object' && 'fail' in a) return Promise.reject(a.fail);
      if (a && typeof a === 'object' && 'delay' in a) return new Promise((r) => setTimeout(() => r(a.value), a.delay));
      return Promise.resolve(a === undefined ? null : a);
    };
  }, answers);
  await page.addScriptTag({ content: ui('page.js') });
  await page.addScriptTag({ content: ui('menu.js') });
  return { page, logged };
}

const drawn = (page) => page.$$eval('#rows > *', (els) => els.map((e) => [e.className, e.textContent, e.title || '']));
const calls = (page) => page.evaluate(() => window.__calls);
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000 });
const focusedText = (page) => page.evaluate(() => document.activeElement && document.activeElement.textContent);

const ROWS = [
  { label: '打开', command: 'open_item', args: { id: '1' }, danger: false },
  { label: '<b>复制URL</b>', command: 'ctx_copy_text', args: { text: 'https://a/' }, danger: false },
  { label: '停止', command: 'stop_item', args: { id: '1' }, danger: true },
];

test('rows are drawn as text, the first focused; a pick runs the row then closes, also when it fails', async () => {
  const { page, logged } = await openMenu({ get_dock_menu: ROWS, stop_item: { fail: 'no such run' } });
  await until(page, () => document.querySelectorAll('.ctxit').length === 3);
  assert.deepEqual(await drawn(page), [['ctxit', '打开', ''], ['ctxit', '<b>复制URL</b>', ''], ['ctxit danger', '停止', '']]);
  assert.equal(await page.$$eval('#rows b', (b) => b.length), 0);
  assert.equal(await focusedText(page), '打开');

  await page.click('text=停止');
  await until(page, () => window.__calls.some(([n]) => n === 'close_window'));
  const c = await calls(page);
  assert.deepEqual(c.slice(-2), [['stop_item', { id: '1' }], ['close_window', { label: 'dockmenu' }]]);
  assert.ok(logged.some((l) => l.includes('no such run')), logged.join('\n'));
  await page.close();
});

test('a row without a command is text: never a button, never focused; Cancel runs nothing but the close', async () => {
  const CONFIRM = [
    { label: '「Synced」的运行内容是同步来的', command: '', args: {}, danger: false },
    { label: "命令：<img src=x onerror=alert(1)> rm -rf ~", command: '', args: {}, danger: false },
    { label: '确认运行', command: 'start_item', args: { id: 'loc', confirm: 'ab' }, danger: false },
    { label: '取消', command: 'close_window', args: { label: 'dockmenu' }, danger: false },
  ];
  const { page } = await openMenu({ get_dock_menu: CONFIRM });
  await until(page, () => document.querySelectorAll('.ctxit').length === 2);
  assert.deepEqual(await drawn(page), [
    ['ctxnote', '「Synced」的运行内容是同步来的', '「Synced」的运行内容是同步来的'],
    ['ctxnote', '命令：<img src=x onerror=alert(1)> rm -rf ~', '命令：<img src=x onerror=alert(1)> rm -rf ~'],
    ['ctxit', '确认运行', ''],
    ['ctxit', '取消', ''],
  ]);
  assert.equal(await page.$$eval('#rows img, #rows button.ctxnote', (e) => e.length), 0);
  assert.equal(await focusedText(page), '确认运行');
  await page.keyboard.press('Home');
  assert.equal(await focusedText(page), '确认运行');
  await page.click('text=命令：');
  await page.click('text=取消');
  await until(page, () => window.__calls.some(([n]) => n === 'close_window'));
  const picked = (await calls(page)).filter(([n]) => n !== 'get_dock_menu');
  assert.deepEqual(picked, [['close_window', { label: 'dockmenu' }], ['close_window', { label: 'dockmenu' }]]);
  await page.close();
});

test('keys: Home, End and arrows clamp without wrapping; Enter picks; Escape closes', async () => {
  const { page } = await openMenu({ get_dock_menu: ROWS });
  await until(page, () => document.querySelectorAll('.ctxit').length === 3);
  await page.keyboard.press('ArrowUp');
  assert.equal(await focusedText(page), '打开');
  await page.keyboard.press('End');
  assert.equal(await focusedText(page), '停止');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedText(page), '停止');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedText(page), '<b>复制URL</b>');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedText(page), '打开');

  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await until(page, () => window.__calls.some(([n]) => n === 'close_window'));
  const picked = (await calls(page)).filter(([n]) => n !== 'get_dock_menu');
  assert.deepEqual(picked, [['ctx_copy_text', { text: 'https://a/' }], ['close_window', { label: 'dockmenu' }]]);

  await page.keyboard.press('Escape');
  await until(page, () => window.__calls.filter(([n]) => n === 'close_window').length === 2);
  assert.equal((await calls(page)).filter(([n]) => n === 'ctx_copy_text').length, 1);
  await page.close();
});

test('the newest render wins; the hide hook empties the list', async () => {
  const { page } = await openMenu({ get_dock_menu: { delay: 150, value: ROWS } });
  await until(page, () => window.__calls.length === 1);
  await page.evaluate(() => {
    window.__answers.get_dock_menu = [{ label: '编辑', command: 'open_editor', args: { id: '2' }, danger: false }];
    window.__onShow();
  });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  assert.deepEqual(await drawn(page), [['ctxit', '编辑', '']]);
  await page.evaluate(() => window.__onHide());
  assert.deepEqual(await drawn(page), []);
  await page.close();
});

test('no rows: the chooser with the target marked, a divider and 下载', async () => {
  const screens = [{ index: 0, primary: true, x: 0, y: 0, w: 1920, h: 1080 }, { index: 1, primary: false, x: 1920, y: 0, w: 1920, h: 1080 }];
  const { page } = await openMenu({ get_dock_menu: [], get_dock_target: { edge: 'left', monitor: 1 }, list_screens: screens });
  await until(page, () => document.querySelectorAll('.ctxit').length === 5);
  assert.deepEqual(await drawn(page), [
    ['ctxit', '主屏·左', '把 dock 放到主屏的左侧'],
    ['ctxit', '主屏·右', '把 dock 放到主屏的右侧'],
    ['ctxit sel', '屏 2·左', '把 dock 放到屏 2的左侧'],
    ['ctxit', '屏 2·右', '把 dock 放到屏 2的右侧'],
    ['ctxsep', '', ''],
    ['ctxit', '下载', '打开下载面板'],
  ]);
  assert.equal(await focusedText(page), '主屏·左');
  await page.click('text=下载');
  await until(page, () => window.__calls.some(([n]) => n === 'close_window'));
  assert.deepEqual((await calls(page)).slice(-2), [['open_downloads', { y: null, dpr: null }], ['close_window', { label: 'dockmenu' }]]);

  await page.evaluate(() => { window.__calls = []; window.__onShow(); });
  await until(page, () => document.querySelectorAll('.ctxit').length === 5);
  await page.click('text=主屏·右');
  await until(page, () => window.__calls.some(([n]) => n === 'close_window'));
  assert.deepEqual((await calls(page)).filter(([n]) => n === 'set_dock_target'), [['set_dock_target', { edge: 'right', monitor: 0 }]]);
  await page.close();
});

test('no screens, or failing answers: the hint, the default target, and 下载 still there', async () => {
  const { page } = await openMenu({ get_dock_menu: { fail: 'x' }, get_dock_target: { fail: 'x' }, list_screens: { fail: 'x' } });
  await until(page, () => document.querySelectorAll('.ctxit').length === 1);
  assert.deepEqual(await drawn(page), [['empty-hint', '未检测到显示器', ''], ['ctxsep', '', ''], ['ctxit', '下载', '打开下载面板']]);
  await page.close();
});

test('a showing that hands its rows is drawn from them, without asking; a payload that is not a list asks', async () => {
  const screens = [{ index: 0, primary: true, x: 0, y: 0, w: 1920, h: 1080 }];
  // The load's own render waits on a slow answer; the showing's rows come first and stay.
  const { page } = await openMenu({ get_dock_menu: { delay: 150, value: ROWS }, get_dock_target: { edge: 'right', monitor: 0 }, list_screens: screens });
  await until(page, () => window.__calls.length === 1);
  const EDIT = [{ label: '编辑', command: 'open_editor', args: { id: '2' }, danger: false }];
  await page.evaluate((rows) => window.__onShow(rows), EDIT);
  assert.deepEqual(await drawn(page), [['ctxit', '编辑', '']]);
  assert.equal(await focusedText(page), '编辑');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  assert.deepEqual(await drawn(page), [['ctxit', '编辑', '']]);
  assert.deepEqual((await calls(page)).map(([n]) => n), ['get_dock_menu']);

  // An empty list is the chooser, built from the screens without asking for rows.
  await page.evaluate(() => { window.__calls = []; window.__onShow([]); });
  await until(page, () => document.querySelectorAll('.ctxit').length === 3);
  assert.deepEqual((await calls(page)).map(([n]) => n).sort(), ['get_dock_target', 'list_screens']);

  // Not a list: never drawn as no rows (the chooser), the stored rows are asked for.
  for (const wrong of [{ length: 1, 0: EDIT[0] }, 'rows', null]) {
    await page.evaluate((w) => { window.__calls = []; window.__answers.get_dock_menu = [{ label: '打开', command: 'open_item', args: {}, danger: false }]; window.__onShow(w); }, wrong);
    await until(page, () => document.querySelectorAll('.ctxit').length === 1 && document.querySelector('.ctxit').textContent === '打开');
    assert.deepEqual((await calls(page)).map(([n]) => n), ['get_dock_menu'], JSON.stringify(wrong));
  }
  await page.close();
});
