// The settings page's search engine editor (ui/settings_search.js in
// ui/settings.html) in Chromium against a fake bridge whose save_prefs keeps
// what it was sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();
const USABLE = '用 {q} 表示关键词';
const MISSING = '缺少 {q}，这一项不会出现在搜索面板里';

const editor = (page) => page.evaluate(() => ({
  rows: [...document.querySelectorAll('#engines .engine')].map((r) => ({
    name: r.querySelector('.engine-name').value,
    url: r.querySelector('.engine-url').value,
    bad: r.querySelector('.engine-url').classList.contains('bad'),
    hint: r.querySelector('.engine-hint').textContent,
  })),
  empty: document.querySelector('.engines-empty').hidden ? null : document.querySelector('.engines-empty').textContent,
  count: document.getElementById('engines-status').textContent,
}));
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
const stored = (page) => page.evaluate(() => window.__prefs.searchEngines);
async function change(page, selector, value) {
  await page.fill(selector, value);
  await page.dispatchEvent(selector, 'change');
  await settle(page);
}

test('rows of the stored list, each address marked by the program\'s test; the count and the empty text', async () => {
  const page = await env.open({ prefs: { searchEngines: [
    { name: 'G', url: 'https://g.test/search?q={q}' },
    { name: 'NoQ', url: 'https://n.test/' },
    { name: '', url: 'ftp://f.test/{q}' },
    { name: 'Bare', url: 'e.test/?k={q}' },
    { name: '<b>x</b>', url: 'https:///{q}' },
  ] } });
  await page.waitForFunction(() => document.querySelectorAll('#engines .engine').length === 5);
  const v = await editor(page);
  assert.deepEqual(v.rows.map((r) => [r.name, r.bad, r.hint]), [
    ['G', false, USABLE], ['NoQ', true, MISSING], ['', true, MISSING], ['Bare', false, USABLE], ['<b>x</b>', true, MISSING],
  ]);
  assert.equal(v.empty, null);
  assert.equal(v.count, '5 个引擎');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#engines b').length), 0);
  await page.close();

  const none = await env.open({ prefs: { searchEngines: [] } });
  await none.waitForFunction(() => document.getElementById('engines-status').textContent === '0 个引擎');
  assert.deepEqual(await editor(none), { rows: [], empty: '还没有添加搜索引擎', count: '0 个引擎' });
  await none.close();
});

test('添加引擎 appends an empty row without saving; a change trims and saves the whole list through the queue', async () => {
  const page = await env.open({ prefs: { searchEngines: [{ name: 'G', url: 'https://g.test/?q={q}' }], lang: 'zh' } });
  await page.waitForFunction(() => document.querySelectorAll('#engines .engine').length === 1);
  await page.click('#engine-add');
  await settle(page);
  let v = await editor(page);
  assert.deepEqual(v.rows.map((r) => [r.name, r.url]), [['G', 'https://g.test/?q={q}'], ['', '']]);
  assert.equal(v.count, '2 个引擎');
  assert.deepEqual(await calls(page, 'save_prefs'), []);

  await change(page, '#engines .engine:nth-child(2) .engine-name', '  DDG  ');
  assert.equal(await page.inputValue('#engines .engine:nth-child(2) .engine-name'), 'DDG');
  let saves = await calls(page, 'save_prefs');
  assert.equal(saves.length, 1);
  assert.deepEqual(saves[0].prefs.searchEngines, [{ name: 'G', url: 'https://g.test/?q={q}' }, { name: 'DDG', url: '' }]);
  // The stored record read afresh and merged: the other keys kept.
  assert.equal(saves[0].prefs.lang, 'zh');
  assert.equal(saves[0].prefs.hotkey, 'Alt+Space');
  const order = await page.evaluate(() => window.__calls.map((c) => c[0]).filter((n) => n === 'get_prefs' || n === 'save_prefs'));
  assert.deepEqual(order.slice(-2), ['get_prefs', 'save_prefs']);
  assert.equal((await editor(page)).rows[1].hint, MISSING);

  await change(page, '#engines .engine:nth-child(2) .engine-url', ' ddg.test/?q={q} ');
  v = await editor(page);
  assert.deepEqual(v.rows[1], { name: 'DDG', url: 'ddg.test/?q={q}', bad: false, hint: USABLE });
  assert.deepEqual(await stored(page), [{ name: 'G', url: 'https://g.test/?q={q}' }, { name: 'DDG', url: 'ddg.test/?q={q}' }]);

  // The same value again writes nothing.
  await change(page, '#engines .engine:nth-child(1) .engine-name', 'G ');
  assert.equal((await calls(page, 'save_prefs')).length, 2);

  await page.click('#engines .engine:nth-child(1) .engine-remove');
  await settle(page);
  assert.deepEqual(await stored(page), [{ name: 'DDG', url: 'ddg.test/?q={q}' }]);
  assert.equal((await editor(page)).count, '1 个引擎');
  await page.close();
});

test('a repaint keeps a row added and still empty; a list of the wrong type is refused', async () => {
  const page = await env.open({ prefs: { searchEngines: [{ name: 'G', url: 'https://g.test/?q={q}' }] } });
  await page.waitForFunction(() => document.querySelectorAll('#engines .engine').length === 1);
  await page.click('#engine-add');
  await page.evaluate(() => { window.__prefs.searchEngines.unshift({ name: 'B', url: 'b.test/{q}' }); window.__applyPrefs(); });
  await page.waitForFunction(() => document.querySelectorAll('#engines .engine').length === 3);
  assert.deepEqual((await editor(page)).rows.map((r) => r.name), ['B', 'G', '']);
  await page.evaluate(() => { window.__prefs.searchEngines = 'x'; window.__applyPrefs(); });
  await settle(page);
  assert.deepEqual((await editor(page)).rows.map((r) => r.name), ['B', 'G', '']);
  await page.close();
});
