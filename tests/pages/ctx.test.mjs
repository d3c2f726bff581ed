// The middle-click menu page (ctx.js) in Chromium against a fake bridge:
// the newest draw wins, an empty menu asks to close, a row runs its command
// and then closes (also after a rejection), one click is one strip call,
// tooltips, Escape, disabled hints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './support/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = (name) => readFileSync(join(here, '..', '..', 'ui', name), 'utf8');
const body = () => ui('ctx.html').split('<body>')[1].split('<script src="ctx.js">')[0];

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// answers[name]: a value, { fail: text }, { delay: ms, value }, or
// { held: true, value } answered when the test calls window.__release();
// delay and held answers reject with failAfter when it is given.
async function openCtx(answers) {
  const page = await browser.newPage();
  const logged = [];
  page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
  await page.setContent(`<!doctype html><meta charset="utf-8"><style>${ui('ctx.css')}</style><body style="height:260px">${body()}</body>`);
  await page.evaluate((answers) => {
    window.__calls = [];
    window.__answers = answers;
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      if (a && typeof a === 'object' && 'fail' in a) return Promise.reject(a.fail);
      if (a && typeof a === 'object' && 'held' in a) {
        return new Promise((resolve, reject) => {
          window.__release = () => ('failAfter' in a ? reject(a.failAfter) : resolve(a.value));
        });
      }
      if (a && typeof a === 'object' && 'delay' in a) {
        return new Promise((resolve, reject) => setTimeout(() => ('failAfter' in a ? reject(a.failAfter) : resolve(a.value)), a.delay));
      }
      return Promise.resolve(a === undefined ? null : a);
    };
  }, answers);
  await page.addScriptTag({ content: ui('page.js') });
  await page.addScriptTag({ content: ui('ctx.js') });
  return { page, logged };
}

const rows = (page) => page.$$eval('#ctxrows > button', (els) => els.map((e) => [e.textContent, e.title, e.disabled]));
const calls = (page) => page.evaluate(() => window.__calls);
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000 });

const SITE = {
  rows: [
    { label: '复制网址', command: 'ctx_copy_text', args: { text: 'https://a.example/x' }, danger: false },
    { label: '拿不到当前网址', command: '', args: {}, danger: false },
    { label: '置顶窗口', command: 'ctx_site_on_top', args: { label: 'site-a', onTop: true }, danger: false },
  ],
  strip: { label: 'site-a', size: 'small' },
};

test('the first-load pull draws; tooltips are args.text or the label; hints are disabled', async () => {
  const { page } = await openCtx({ get_ctx_menu: SITE });
  await until(page, () => document.querySelectorAll('.ctxit').length === 3);
  assert.deepEqual(await rows(page), [
    ['复制网址', 'https://a.example/x', false],
    ['拿不到当前网址', '拿不到当前网址', true],
    ['置顶窗口', '置顶窗口', false],
  ]);
  assert.equal(await page.$eval('#ctxsz', (s) => s.hidden), false);
  assert.deepEqual(await page.$$eval('#ctxsz button.on', (b) => b.map((x) => x.dataset.size)), ['small']);
  await page.click('text=拿不到当前网址', { force: true });
  await page.waitForTimeout(50);
  assert.deepEqual((await calls(page)).map(([n]) => n), ['get_ctx_menu']);
  await page.close();
});

test('the newest draw wins whatever order the answers come in', async () => {
  // The pull answers late with an old menu; a show came meanwhile.
  const { page } = await openCtx({ get_ctx_menu: { delay: 150, value: SITE } });
  await until(page, () => window.__calls.length === 1);
  await page.evaluate(() => window.__onShow({ rows: [{ label: '打开搜索', command: 'open_search', args: {}, danger: false }], strip: null }));
  await page.waitForTimeout(250);
  assert.deepEqual(await rows(page), [['打开搜索', '打开搜索', false]]);
  assert.equal(await page.$eval('#ctxsz', (s) => s.hidden), true);
  // A hide empties the list and makes a late draw stale too.
  await page.evaluate(() => window.__onHide());
  assert.deepEqual(await rows(page), []);
  await page.close();
});

test('no rows asks to close', async () => {
  const { page } = await openCtx({ get_ctx_menu: null });
  await until(page, () => window.__calls.some(([n]) => n === 'ctx_close'));
  await page.evaluate(() => window.__onShow({ rows: [], strip: null }));
  await until(page, () => window.__calls.filter(([n]) => n === 'ctx_close').length === 2);
  await page.close();
});

test('a row awaits its command, then closes; also after a rejection', async () => {
  const { page, logged } = await openCtx({
    get_ctx_menu: SITE,
    ctx_site_on_top: { held: true, failAfter: '那个站点窗口已经关了' },
  });
  await until(page, () => document.querySelectorAll('.ctxit').length === 3);
  await page.click('text=置顶窗口');
  await until(page, () => typeof window.__release === 'function');
  await page.waitForTimeout(100);  // an observation, not a wait: nothing may close while the command runs
  assert.deepEqual((await calls(page)).map(([n]) => n), ['get_ctx_menu', 'ctx_site_on_top'], 'no close while it runs');
  await page.evaluate(() => window.__release());
  await until(page, () => window.__calls.some(([n]) => n === 'ctx_close'));
  const c = await calls(page);
  assert.deepEqual(c.slice(-2), [['ctx_site_on_top', { label: 'site-a', onTop: true }], ['ctx_close', {}]]);
  assert.ok(logged.some((l) => l.includes('那个站点窗口已经关了')), logged.join('\n'));
  await page.close();
});

test('one click on the strip is one size call, however often the menu was drawn', async () => {
  const { page } = await openCtx({ get_ctx_menu: SITE });
  await until(page, () => document.querySelectorAll('.ctxit').length === 3);
  await page.evaluate((p) => { window.__onShow(p); window.__onShow(p); }, SITE);
  await page.click('#ctxsz button[data-size="large"]');
  await until(page, () => window.__calls.some(([n]) => n === 'ctx_close'));
  const sizes = (await calls(page)).filter(([n]) => n === 'ctx_site_size');
  assert.deepEqual(sizes, [['ctx_site_size', { label: 'site-a', size: 'large' }]]);
  await page.close();
});

test('Escape asks to close; labels holding markup stay text', async () => {
  const { page } = await openCtx({
    get_ctx_menu: { rows: [{ label: '<img src=x onerror=alert(1)>', command: 'open_search', args: {}, danger: false }], strip: null },
  });
  await until(page, () => document.querySelectorAll('.ctxit').length === 1);
  assert.equal(await page.$$eval('#ctxrows img', (i) => i.length), 0);
  await page.keyboard.press('Escape');
  await until(page, () => window.__calls.some(([n]) => n === 'ctx_close'));
  await page.close();
});
