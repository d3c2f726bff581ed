// The settings page's extension market tab (ui/settings_market.js) in
// Chromium against a fake bridge: the list and the pane per state, pushes
// through window.__market, the entries kept on an empty push that is not
// loaded, selection by slug, the entry pane, the install button, and texts
// from the catalogue shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();

const entry = (slug, o = {}) => ({
  slug, name: slug.toUpperCase(), summary: '', description: '', repo: '', entry: 'npx -y ' + slug, port: '',
  homepage: '', tags: [], icon: '', ...o,
});
const state = (o = {}) => ({ loading: false, loaded: false, error: '', entries: [], installed: [], ...o });
const push = (page, s) => page.evaluate((x) => window.__market(x), s);
const listText = (page) => page.textContent('#mk-list');
const detailText = (page) => page.textContent('#mk-detail');

test('list and pane per state; the tab fetches when nothing is loaded or loading', async () => {
  const page = await env.open({ answers: `window.__answers.get_market = ${JSON.stringify(state())};` });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'get_market'));
  assert.equal(await listText(page), '还没加载。');
  assert.deepEqual(await calls(page, 'fetch_market'), [], 'not while the tab is hidden');
  await page.click('.tab[data-view="market"]');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'fetch_market'));

  await push(page, state({ loading: true }));
  assert.equal(await listText(page), '正在加载…');
  assert.equal(await detailText(page), '正在从官方扩展市场取列表…');
  await push(page, state({ loaded: true }));
  assert.equal(await listText(page), '市场还什么都没有。');
  assert.match(await detailText(page), /^扩展市场由官方录入：.*现在还没有条目。$/);
  await push(page, state({ error: '连不上服务器' }));
  assert.equal(await listText(page), '加载失败。');
  assert.match(await detailText(page), /^加载失败：连不上服务器重试$/);
  await page.click('#mk-retry');
  assert.equal((await calls(page, 'fetch_market')).length, 2);

  // Loaded: switching back does not fetch again.
  await push(page, state({ loaded: true, entries: [entry('a')] }));
  await page.click('.tab[data-view="settings"]');
  await page.click('.tab[data-view="market"]');
  assert.equal((await calls(page, 'fetch_market')).length, 2);
  await page.close();
});

test('entries survive an empty push that is not loaded; selection follows the slug', async () => {
  const page = await env.open({ answers: `window.__answers.get_market = ${JSON.stringify(state({ loaded: true, entries: [entry('a'), entry('b')] }))};` });
  await page.click('.tab[data-view="market"]');
  await page.waitForFunction(() => document.querySelectorAll('#mk-list button').length === 2);
  await page.click('#mk-list button:nth-child(2)');
  assert.equal(await page.textContent('#mk-detail h4'), 'B');
  // A fetch starts (loading, no entries, loaded false in the push): kept.
  await push(page, state({ loading: true }));
  assert.equal(await page.locator('#mk-list button').count(), 2);
  assert.equal(await page.textContent('#mk-detail h4'), 'B');
  // A new catalogue still holding b keeps it selected; one without it selects the first.
  await push(page, state({ loaded: true, entries: [entry('c'), entry('b')] }));
  assert.equal(await page.textContent('#mk-detail h4'), 'B');
  await push(page, state({ loaded: true, entries: [entry('d'), entry('e')] }));
  assert.equal(await page.textContent('#mk-detail h4'), 'D');
  // A push of another shape is refused whole, not read as an empty catalogue.
  await push(page, { ...state({ loaded: true }), entries: null });
  await push(page, state({ loaded: true, entries: [{ ...entry('z'), port: 3000 }] }));
  await push(page, 'nonsense');
  assert.equal(await page.locator('#mk-list button').count(), 2);
  assert.equal(await page.textContent('#mk-detail h4'), 'D');
  // Loaded and empty: the list empties.
  await push(page, state({ loaded: true }));
  assert.equal(await listText(page), '市场还什么都没有。');
  await page.close();
});

test('the entry pane: summary, chips, description, run command with port, addresses as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const e = entry('x', {
    name: evil, summary: '一句话', tags: ['工具', evil], description: evil, port: '3000',
    repo: 'https://git.example/r', homepage: 'javascript:window.__pwned=2',
  });
  const page = await env.open({ answers: `window.__answers.get_market = ${JSON.stringify(state({ loaded: true, entries: [e] }))};` });
  await page.click('.tab[data-view="market"]');
  await page.waitForFunction(() => document.querySelectorAll('#mk-list button').length === 1);
  assert.equal(await page.textContent('#mk-list button b'), evil);
  assert.equal(await page.textContent('#mk-detail h4'), evil);
  assert.deepEqual(await page.$$eval('#mk-detail .chip', (cs) => cs.map((c) => c.textContent)), ['工具', evil]);
  assert.equal(await page.textContent('#mk-detail .mk-desc'), evil);
  assert.equal(await page.textContent('#mk-detail .mk-entry'), 'npx -y x\n端口 3000');
  assert.equal(await page.textContent('#mk-detail .mk-repo'), 'git 仓库 https://git.example/r');
  assert.equal(await page.textContent('#mk-detail .mk-home'), '主页 javascript:window.__pwned=2');
  assert.equal(await page.locator('#mk-detail a, #mk-list a, img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await push(page, state({ loaded: true, entries: [entry('y', { name: 'Y' })] }));
  assert.equal(await page.textContent('#mk-detail .mk-desc'), '（这条还没有写介绍。）');
  assert.equal(await page.textContent('#mk-detail .mk-entry'), 'npx -y y');
  await page.close();
});

test('the install button: label by installed, the flow, the answer or the error', async () => {
  const page = await env.open({
    answers: `window.__answers.get_market = ${JSON.stringify(state({ loaded: true, entries: [entry('a', { name: 'Alpha' }), entry('b')] }))};
      window.__answers.add_market_item = (a) => a.slug === 'a'
        ? new Promise((r) => { window.__finish = () => r('已添加到停靠栏：Alpha'); })
        : Promise.reject('「B」没有运行命令，装上去也点不动');`,
  });
  await page.click('.tab[data-view="market"]');
  await page.waitForFunction(() => document.getElementById('mk-install'));
  assert.equal(await page.textContent('#mk-install'), '添加到停靠栏');
  await page.click('#mk-install');
  await page.waitForFunction(() => document.getElementById('mk-note').textContent === '正在添加…');
  assert.equal(await page.isDisabled('#mk-install'), true);
  assert.deepEqual(await calls(page, 'add_market_item'), [{ slug: 'a' }]);
  // The install's own push arrives before its answer.
  await push(page, state({ loaded: true, entries: [entry('a', { name: 'Alpha' }), entry('b')], installed: ['a'] }));
  await page.evaluate(() => window.__finish());
  await page.waitForFunction(() => document.getElementById('mk-note').textContent === '已添加到停靠栏：Alpha');
  assert.equal(await page.isDisabled('#mk-install'), false);
  assert.equal(await page.textContent('#mk-install'), '更新这个图标');
  await page.click('#mk-list button:nth-child(2)');
  assert.equal(await page.textContent('#mk-install'), '添加到停靠栏');
  await page.click('#mk-install');
  await page.waitForFunction(() => document.getElementById('mk-note').classList.contains('error'));
  assert.equal(await page.textContent('#mk-note'), '「B」没有运行命令，装上去也点不动');
  assert.deepEqual(await calls(page, 'save_prefs'), [], 'the market saves no preferences');
  await page.close();
});
