// The search panel (ui/search.html: the keyword box and its rows, search.js;
// the application grid, search_apps.js; the web tiles of the no-match view)
// in Chromium against a fake bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUiServer } from './support/ui_server.mjs';

const env = useUiServer();

const APPS = [
  { name: 'Recorder', path: '/a/rec.desktop', section: 'R' },
  { name: '7-Zip', path: '/a/7z.desktop', section: '#' },
  { name: '<b>Bold</b> app', path: '/a/bold.desktop', section: '#' },
];
const ITEMS = [
  { id: '1', name: 'Recorder Site', kind: 'website', url: 'https://rec.test/' },
  { id: '2', name: 'Hidden rec', kind: 'website', hidden: true },
  { id: '3', name: '微信', kind: 'local' },
  { id: '4', name: '<img src=x onerror="window.__pwned=1">', kind: 'website' },
];
const ENGINES = [{ id: '0', name: 'Google' }, { id: '1', name: '<i>Bing</i>' }];

// answers: values, or script texts of functions of the arguments (a throw rejects).
async function openPanel(answers = {}) {
  const page = await env.browser.newPage({ viewport: { width: 720, height: 600 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const fns = Object.entries(answers).filter(([, v]) => typeof v === 'string' && v.startsWith('('));
  const values = Object.fromEntries(Object.entries(answers).filter(([, v]) => !(typeof v === 'string' && v.startsWith('('))));
  await page.addInitScript(`(() => {
    window.__calls = [];
    window.__answers = Object.assign({
      i18n_boot: null, list_apps: ${JSON.stringify(APPS)}, app_icons: {}, list_items: ${JSON.stringify(ITEMS)},
      web_search_engines: ${JSON.stringify(ENGINES)}, search_context: null, panel_pinned_state: false,
      search_keys: (a) => a.names.map((n) => n === '微信' ? { py: ['weixin'], initials: ['wx'] } : { py: [], initials: [] }),
    }, ${JSON.stringify(values)});
    ${fns.map(([k, v]) => `window.__answers[${JSON.stringify(k)}] = ${v};`).join('\n')}
    window.listen = () => () => {};
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      try {
        const v = typeof a === 'function' ? a(args) : a;
        return Promise.resolve(v === undefined ? null : v);
      } catch (e) {
        return Promise.reject(e);
      }
    };
  })();`);
  await page.goto(`${env.origin}/search.html`);
  await page.waitForFunction(() => document.querySelectorAll('#apps .app').length > 0
    && window.__calls.some((c) => c[0] === 'web_search_engines'));
  return { page, errors };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
const typeKeyword = async (page, q) => {
  await page.fill('#q', q);
  await settle(page);
};
const view = (page) => page.evaluate(() => {
  const r = document.getElementById('results');
  return {
    results: !r.hidden,
    grid: !document.getElementById('apps').hidden,
    rows: [...r.querySelectorAll('.hit')].map((h) => [h.querySelector('.name').textContent, h.querySelector('.kind').textContent]),
    selected: [...r.querySelectorAll('.sel')].map((e) => e.textContent),
    none: r.querySelector('.none')?.textContent ?? null,
    head: r.querySelector('.web-head')?.textContent ?? null,
    tiles: [...r.querySelectorAll('.web-tile')].map((t) => [t.textContent, t.title]),
    status: r.querySelector('.search-status')?.textContent ?? '',
    focus: document.activeElement && document.activeElement.id,
  };
});

test('a keyword matching an icon and an application lists both in order; arrows and Enter run the selected row', async () => {
  const { page, errors } = await openPanel();
  assert.equal((await view(page)).focus, 'q');
  await typeKeyword(page, 'rec');
  let v = await view(page);
  // The hidden icon is not on the dock; icons come before applications.
  assert.deepEqual(v.rows, [['Recorder Site', '图标'], ['Recorder', '应用']]);
  assert.equal(v.results, true);
  assert.equal(v.grid, false);
  assert.deepEqual(v.selected, ['Recorder Site图标']);
  assert.equal(v.none, null);
  assert.deepEqual(v.tiles, []);

  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');  // stays on the last row
  assert.deepEqual((await view(page)).selected, ['Recorder应用']);
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await calls(page, 'launch_app'), [{ path: '/a/rec.desktop' }]);
  assert.equal((await calls(page, 'hide_search')).length, 1);

  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await calls(page, 'open_item'), [{ id: '1' }]);
  assert.equal((await calls(page, 'hide_search')).length, 2);

  // A Chinese name matches by its pinyin and its initials.
  await typeKeyword(page, 'wx');
  assert.deepEqual((await view(page)).rows, [['微信', '图标']]);
  await typeKeyword(page, 'weix');
  assert.deepEqual((await view(page)).rows, [['微信', '图标']]);

  // Cleared: the grid again.
  await typeKeyword(page, '');
  v = await view(page);
  assert.equal(v.results, false);
  assert.equal(v.grid, true);
  assert.equal(v.focus, 'q');
  assert.deepEqual(errors, []);
  await page.close();
});

test('an opening that fails shows its text and keeps the panel', async () => {
  const { page } = await openPanel({ launch_app: '(() => { throw "找不到程序"; })' });
  await typeKeyword(page, '7-zip');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal((await view(page)).status, '启动失败：找不到程序');
  assert.deepEqual(await calls(page, 'hide_search'), []);
  await page.close();
});

test('names holding markup are shown as text', async () => {
  const { page, errors } = await openPanel();
  await typeKeyword(page, '<');
  const v = await view(page);
  assert.deepEqual(v.rows, [[ITEMS[3].name, '图标'], ['<b>Bold</b> app', '应用']]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#results img, #results b, #results i').length), 0);
  await typeKeyword(page, 'no such thing');
  assert.deepEqual((await view(page)).tiles.map((t) => t[0]), ['Google', '<i>Bing</i>']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#results img, #results b, #results i').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the no-match view: tiles under 网页搜索, not for an address, an npx command or a path, none without engines', async () => {
  const { page } = await openPanel();
  await typeKeyword(page, '  zzz q ');
  const v = await view(page);
  assert.deepEqual(v.rows, []);
  assert.equal(v.none, '没有匹配的图标或应用');
  assert.equal(v.head, '网页搜索');
  assert.deepEqual(v.tiles, [['Google', '在 Google 中搜索「zzz q」'], ['<i>Bing</i>', '在 <i>Bing</i> 中搜索「zzz q」']]);
  assert.deepEqual(v.selected, ['Google']);

  for (const q of ['https://zzz.test/a', 'zzz.example.com/x?y', 'localhost:8080', '10.0.0.1', 'npx create-zzz',
    '/usr/zzz', '~/zzz', './zzz', 'C:\\zzz', '\\\\server\\zzz']) {
    await typeKeyword(page, q);
    const w = await view(page);
    assert.equal(w.none, '没有匹配的图标或应用', q);
    assert.equal(w.head, null, q);
    assert.deepEqual(w.tiles, [], q);
  }
  // Shown again with every engine removed: no heading, no tiles.
  await page.evaluate(() => { window.__answers.web_search_engines = []; window.__onShow(); });
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'web_search_engines').length === 2);
  await typeKeyword(page, 'zzz');
  assert.equal((await view(page)).head, null);
  assert.deepEqual((await view(page)).tiles, []);
  await page.close();
});

test('Enter runs the first tile with the keyword and the id; success hides, a rejection shows 搜索失败 and keeps the panel', async () => {
  const { page } = await openPanel({ open_web_search: '((a) => { if (a.engine === "1") throw "没有可用的搜索引擎"; return null; })' });
  await typeKeyword(page, ' zzz ');
  await page.keyboard.press('Enter');
  await settle(page);
  // The keyword as typed; the engine by id, never an address.
  assert.deepEqual(await calls(page, 'open_web_search'), [{ query: ' zzz ', engine: '0' }]);
  assert.equal((await calls(page, 'hide_search')).length, 1);

  await page.keyboard.press('ArrowDown');
  assert.deepEqual((await view(page)).selected, ['<i>Bing</i>']);
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual((await calls(page, 'open_web_search')).at(-1), { query: ' zzz ', engine: '1' });
  const v = await view(page);
  assert.equal(v.status, '搜索失败：没有可用的搜索引擎');
  assert.equal(await page.evaluate(() => document.querySelector('#results > *').className), 'search-status');
  assert.equal((await calls(page, 'hide_search')).length, 1);

  // A click does the same.
  await page.click('.web-tile >> nth=0');
  await settle(page);
  assert.equal((await calls(page, 'open_web_search')).length, 3);
  assert.equal((await calls(page, 'hide_search')).length, 2);
  await page.close();
});

test('the tile menu: right click sends {query, engine} only; Alt+→ adds the left and bottom edges and the dpr', async () => {
  const { page } = await openPanel({ open_web_search_menu: '(() => { throw "菜单出不来"; })' });
  await typeKeyword(page, 'zzz');
  await page.click('.web-tile >> nth=1', { button: 'right' });
  await settle(page);
  assert.deepEqual(await calls(page, 'open_web_search_menu'), [{ query: 'zzz', engine: '1' }]);
  assert.equal((await view(page)).status, '');  // a rejection only goes to the console

  // From the box: the selected tile.
  await page.focus('#q');
  await page.keyboard.press('Alt+ArrowRight');
  await settle(page);
  const rect = await page.evaluate(() => {
    const r = document.querySelector('.web-tile').getBoundingClientRect();
    return { x: r.left, y: r.bottom, dpr: window.devicePixelRatio };
  });
  assert.deepEqual((await calls(page, 'open_web_search_menu')).at(-1), { query: 'zzz', engine: '0', ...rect });

  // On a focused tile: that tile.
  await page.focus('.web-tile >> nth=1');
  await page.keyboard.press('Alt+ArrowRight');
  await settle(page);
  const last = (await calls(page, 'open_web_search_menu')).at(-1);
  assert.equal(last.engine, '1');
  assert.equal(last.y, rect.y);
  assert.ok(last.x > rect.x);
  assert.equal((await calls(page, 'open_web_search')).length, 0);
  await page.close();
});

test('shown again: the box is cleared and keeps the focus; a captured selection starts the keyword', async () => {
  const { page } = await openPanel();
  await typeKeyword(page, 'rec');
  await page.evaluate(() => { window.__answers.search_context = 'zzz'; document.body.focus(); window.__onShow(); });
  await page.waitForFunction(() => document.getElementById('q').value === 'zzz');
  const v = await view(page);
  assert.equal(v.focus, 'q');
  assert.deepEqual(v.tiles.map((t) => t[0]), ['Google', '<i>Bing</i>']);
  await page.evaluate(() => { window.__answers.search_context = null; window.__onHide(); });
  assert.equal(await page.inputValue('#q'), '');
  assert.equal((await view(page)).grid, true);
  await page.close();
});
