// The item editor page (editor.html with editor.js) in Chromium against a
// fake bridge: the getters' order, the seed of a new item, what save_item
// carries, what happens after a save, and the log view.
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

// The page as shipped, without its script tags (the test adds page.js and editor.js).
const markup = () => ui('editor.html').replace(/<script[^>]*><\/script>/g, '')
  .replace('<link rel="stylesheet" href="window.css">', `<style>${ui('window.css')}</style>`);

async function openEditor(answers, { withIcon = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 460, height: 640 } });
  await page.setContent(markup());
  await page.evaluate((answers) => {
    window.__calls = [];
    window.__answers = answers;
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      if (a && typeof a === 'object' && 'fail' in a) return Promise.reject(a.fail);
      return Promise.resolve(a === undefined ? null : a);
    };
  }, answers);
  await page.addScriptTag({ content: ui('page.js') });
  if (withIcon) await page.addScriptTag({ content: ui('editor_icon.js') });
  await page.addScriptTag({ content: ui('editor.js') });
  await page.waitForFunction(() => window.__calls.some(([n]) => n === 'get_editor_view'), null, { timeout: 15000 });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
  return page;
}

const names = (page) => page.evaluate(() => window.__calls.map(([n]) => n));
const value = (page, id) => page.$eval('#' + id, (el) => el.value);
const shown = (page, id) => page.$eval('#' + id, (el) => !el.closest('[hidden]'));

const ITEM = {
  id: '17', name: 'Svc <i>', url: '', color: '#123456', size: 'large', icon: '', kind: 'local', command: 'run.sh',
  cwd: '/srv', host: '', repo: '', entry: '', port: 8080, urlHint: '', script: '', market: 'svc-pack', hidden: true,
  badge: 'b', badgeColor: '#f47067',
};

test('an existing item: target, then view; no prefill; the fields by kind; the log shown as text', async () => {
  const page = await openEditor({ get_edit_target: ITEM, get_editor_view: '', get_item_log: ['<b>one</b>', 'two'] });
  assert.deepEqual((await names(page)).slice(0, 2), ['get_edit_target', 'get_editor_view']);
  assert.ok(!(await names(page)).includes('get_editor_prefill'));
  assert.equal(await page.$eval('#title', (e) => e.textContent), '编辑图标');
  assert.equal(await value(page, 'name'), 'Svc <i>');
  assert.equal(await value(page, 'kind'), 'local');
  assert.equal(await value(page, 'port'), '8080');
  assert.ok(await shown(page, 'command'));
  assert.ok(!(await shown(page, 'url')));
  assert.ok(!(await shown(page, 'script')));
  assert.equal(await page.$eval('#log', (e) => e.textContent), '<b>one</b>\ntwo');
  assert.equal(await page.$$eval('#log b', (b) => b.length), 0);
  await page.close();
});

test('save carries market and hidden, then closes an existing item\'s window', async () => {
  const page = await openEditor({ get_edit_target: ITEM, get_editor_view: '' });
  await page.fill('#name', '  Renamed  ');
  await page.click('#save');
  await page.waitForFunction(() => window.__calls.some(([n]) => n === 'close_window'));
  const calls = await page.evaluate(() => window.__calls);
  const save = calls.find(([n]) => n === 'save_item')[1].item;
  assert.deepEqual(save, { ...ITEM, name: 'Renamed' });
  assert.deepEqual(calls.at(-1), ['close_window', { label: 'editor' }]);
  await page.close();
});

test('a new item: target, prefill, view in that order; each seed kind fills its fields; save empties the form', async () => {
  const seeds = [
    [{ kind: 'website', name: 'example.com', url: 'https://example.com/', entry: '', command: '', cwd: '' }, { url: 'https://example.com/' }],
    [{ kind: 'extension', name: 'mytool', url: '', entry: 'npx -y mytool', command: '', cwd: '' }, { entry: 'npx -y mytool' }],
    [{ kind: 'local', name: 'sync', url: '', entry: '', command: '"C:\\a\\sync.cmd"', cwd: 'C:\\a' }, { command: '"C:\\a\\sync.cmd"', cwd: 'C:\\a' }],
    [null, {}],
  ];
  for (const [seed, fields] of seeds) {
    const page = await openEditor({ get_edit_target: null, get_editor_prefill: seed, get_editor_view: '' });
    assert.deepEqual((await names(page)).slice(0, 3), ['get_edit_target', 'get_editor_prefill', 'get_editor_view']);
    assert.equal(await page.$eval('#title', (e) => e.textContent), '新增图标');
    assert.equal(await value(page, 'kind'), seed ? seed.kind : 'website');
    assert.equal(await value(page, 'name'), seed ? seed.name : '');
    for (const [k, v] of Object.entries(fields)) assert.equal(await value(page, k), v, k);
    assert.ok(!(await shown(page, 'log-box')));
    await page.close();
  }

  const page = await openEditor({ get_edit_target: null, get_editor_prefill: seeds[0][0], get_editor_view: '' });
  await page.click('#save');
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  const calls = await page.evaluate(() => window.__calls);
  const item = calls.find(([n]) => n === 'save_item')[1].item;
  assert.equal(item.id, '');
  assert.equal(item.market, '');
  assert.equal(item.hidden, false);
  assert.equal(item.url, 'https://example.com/');
  assert.ok(!calls.some(([n]) => n === 'close_window'));
  assert.equal(await value(page, 'name'), '');
  assert.equal(await value(page, 'url'), '');
  await page.close();
});

test('the icon hint keeps its line: the fields below it stay where they were when it comes and goes', async () => {
  const page = await openEditor({ get_edit_target: null, get_editor_prefill: null, get_editor_view: '', cached_icons: {}, site_icon: null },
    { withIcon: true });
  const top = () => page.$eval('#color', (e) => e.getBoundingClientRect().top);
  const hint = () => page.$eval('.icon-status', (e) => e.textContent);
  const before = await top();
  await page.fill('#url', 'https://no-icon.example/');
  await page.$eval('#url', (e) => e.dispatchEvent(new Event('change')));
  await page.waitForFunction(() => document.querySelector('.icon-status').textContent.includes('没有图标'));
  assert.equal(await top(), before, 'the hint moved the colour field');
  // A long error stays on its one line, whole in the tooltip.
  const long = 'x'.repeat(400);
  await page.evaluate((l) => { window.__answers.refresh_icon = { fail: l }; }, long);
  await page.click('.icon-refresh');
  await page.waitForFunction(() => document.querySelector('.icon-status').classList.contains('error'));
  assert.equal(await hint(), long);
  assert.equal(await page.$eval('.icon-status', (e) => e.title), long);
  assert.equal(await top(), before, 'a long error moved the colour field');
  await page.close();
});

test('a refused save keeps the window and says why; view "log" scrolls to the log', async () => {
  const lines = Array.from({ length: 80 }, (_, i) => 'line ' + i);
  const page = await openEditor({ get_edit_target: ITEM, get_editor_view: 'log', get_item_log: lines,
    save_item: { fail: '远程运行需要填写 SSH 主机' } });
  // Scrolled as far as the form goes, the whole log box in view.
  const at = await page.evaluate(() => ({
    scrolled: document.getElementById('form').scrollTop,
    bottom: document.getElementById('log-box').getBoundingClientRect().bottom,
  }));
  assert.ok(at.scrolled > 0 && at.bottom <= 640, JSON.stringify(at));
  const plain = await openEditor({ get_edit_target: ITEM, get_editor_view: '', get_item_log: lines });
  assert.equal(await plain.$eval('#form', (f) => f.scrollTop), 0);
  await plain.close();
  await page.click('#save');
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  assert.equal(await page.$eval('#status', (e) => e.textContent), '远程运行需要填写 SSH 主机');
  assert.ok(!(await names(page)).includes('close_window'));
  await page.close();
});

test('commands not built yet: the log box and the test button show the rejection', async () => {
  const ind = { ...ITEM, kind: 'indicator', script: 'x' };
  const page = await openEditor({ get_edit_target: ind, get_editor_view: '', get_item_log: { fail: 'Command get_item_log not found' },
    node_status: { fail: 'Command node_status not found' }, test_indicator: { fail: 'Command test_indicator not found' } });
  assert.equal(await page.$eval('#log', (e) => e.textContent), 'Command get_item_log not found');
  assert.equal(await page.$eval('#test', (e) => e.disabled), false);
  await page.click('#test');
  await page.waitForFunction(() => document.getElementById('test-lines').textContent !== '');
  assert.equal(await page.$eval('#test-lines', (e) => e.textContent), 'Command test_indicator not found');
  await page.click('#doc');
  await page.waitForFunction(() => window.__calls.some(([n]) => n === 'open_doc'));
  assert.deepEqual((await page.evaluate(() => window.__calls)).find(([n]) => n === 'open_doc'), ['open_doc', { kind: 'indicator' }]);
  await page.close();
});
