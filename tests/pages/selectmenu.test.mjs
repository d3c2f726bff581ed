// The select menu's stack (selectmenu.js) in Chromium against a fake
// bridge: drawing, the highlight and its counter, the guide class, the
// first-load pull against a newer show, the close button, markup as text.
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

const body = () => {
  const html = ui('selectmenu.html');
  return html.slice(html.indexOf('<body'), html.indexOf('<script src="selectmenu.js">'));
};

// answers[name]: a value, { fail: text }, or { delay: ms, value }.
async function openStack(answers) {
  const page = await browser.newPage();
  const logged = [];
  page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
  await page.setContent(`<!doctype html><meta charset="utf-8"><style>${ui('selectmenu.css')}</style>${body()}</body>`);
  await page.evaluate((answers) => {
    window.__calls = [];
    window.__settled = [];
    window.__answers = answers;
    window.__i18nReady = Promise.resolve();
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      const done = (v) => { setTimeout(() => window.__settled.push(name), 0); return v; };
      if (a && typeof a === 'object' && 'fail' in a) {
        setTimeout(() => window.__settled.push(name), 0);
        return Promise.reject(a.fail);
      }
      if (a && typeof a === 'object' && 'delay' in a) {
        return new Promise((r) => setTimeout(() => r(a.value), a.delay)).then(done);
      }
      return Promise.resolve(a === undefined ? null : a).then(done);
    };
  }, answers);
  await page.addScriptTag({ content: ui('page.js') });
  await page.addScriptTag({ content: ui('selectmenu.js') });
  return { page, logged };
}

const PAYLOAD = {
  text: 'mail@example.com',
  cards: [
    { source: '邮箱', label: '复制邮箱', kind: 'copy', value: 'mail@example.com' },
    { source: '邮箱', label: '写邮件', kind: 'mailto', value: 'mailto:mail@example.com' },
    { source: '颜色', label: '复制颜色值', kind: 'copy', value: '#fff', accent: '#fff' },
  ],
};

const drawn = (page) => page.$$eval('.selcard', (els) => els.map((e) => [
  e.querySelector('.selsrc').textContent, e.querySelector('.sellabel').textContent,
  !!e.querySelector('.selswatch'), e.classList.contains('sel')]));
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000 });
const calls = (page) => page.evaluate(() => window.__calls);

test('draws the cards in order with their source, swatch and label; a click runs the card', async () => {
  const { page } = await openStack({});
  await until(page, () => window.__calls.some(([n]) => n === 'select_payload'));
  await page.evaluate((p) => window.__onShow(p), PAYLOAD);
  assert.equal(await page.textContent('#seltext'), 'mail@example.com');
  assert.equal(await page.getAttribute('#seltext', 'title'), 'mail@example.com');
  assert.deepEqual(await drawn(page), [['邮箱', '复制邮箱', false, true], ['邮箱', '写邮件', false, false],
    ['颜色', '复制颜色值', true, false]]);
  await page.click('text=写邮件');
  await until(page, () => window.__calls.some(([n]) => n === 'select_run'));
  assert.deepEqual((await calls(page)).find(([n]) => n === 'select_run'),
    ['select_run', { kind: 'mailto', value: 'mailto:mail@example.com' }]);
});

test('setIndex clamps, moves the highlight, and counts from one', async () => {
  const { page } = await openStack({});
  await page.evaluate((p) => window.__onShow(p), PAYLOAD);
  assert.equal(await page.textContent('#selcount'), '1/3');
  await page.evaluate(() => window.__index(2));
  assert.deepEqual((await drawn(page)).map((c) => c[3]), [false, false, true]);
  assert.equal(await page.textContent('#selcount'), '3/3');
  await page.evaluate(() => window.__index(9));
  assert.equal(await page.textContent('#selcount'), '3/3');
  await page.evaluate(() => window.__index(-4));
  assert.equal(await page.textContent('#selcount'), '1/3');
  await page.evaluate((p) => window.__onShow({ text: 'x', cards: [p.cards[0]] }), PAYLOAD);
  assert.equal(await page.textContent('#selcount'), '');
  await page.evaluate(() => window.__onHide());
  await page.evaluate(() => window.__index(1));  // no cards: nothing
  assert.equal(await page.$$eval('.selcard', (e) => e.length), 0);
});

test('the guide class shows the hint and the counter; a new show turns it off', async () => {
  const { page } = await openStack({});
  await page.evaluate((p) => window.__onShow(p), PAYLOAD);
  assert.equal(await page.isVisible('#selhint'), false);
  await page.evaluate(() => window.__guide(true));
  assert.equal(await page.isVisible('#selhint'), true);
  assert.equal(await page.isVisible('#selcount'), true);
  await page.evaluate((p) => window.__onShow(p), PAYLOAD);
  assert.equal(await page.evaluate(() => document.body.classList.contains('guide')), false);
});

test('the first-load pull draws only when nothing newer came', async () => {
  // The pull answers late; a show made meanwhile stays.
  const late = await openStack({ select_payload: { delay: 300, value: PAYLOAD } });
  await until(late.page, () => window.__calls.some(([n]) => n === 'select_payload'));
  await late.page.evaluate(() => window.__onShow({ text: 'newer', cards: [{ source: 's', label: 'N', kind: 'copy', value: 'n' }] }));
  await until(late.page, () => window.__settled.includes('select_payload'));
  assert.equal(await late.page.textContent('#seltext'), 'newer');
  assert.deepEqual((await drawn(late.page)).map((c) => c[1]), ['N']);
  // Nothing newer: the pulled payload is drawn.
  const first = await openStack({ select_payload: PAYLOAD });
  await until(first.page, () => document.querySelectorAll('.selcard').length === 3);
  // A null answer or no cards draws nothing; a failure is logged.
  const none = await openStack({ select_payload: null });
  await until(none.page, () => window.__settled.includes('select_payload'));
  assert.equal(await none.page.$$eval('.selcard', (e) => e.length), 0);
  const failed = await openStack({ select_payload: { fail: 'gone' } });
  await until(failed.page, () => window.__settled.includes('select_payload'));
  assert.ok(failed.logged.some((l) => l.includes('select_payload:')), failed.logged.join('\n'));
});

test('the × button asks select_close and ignores a failure', async () => {
  const { page, logged } = await openStack({ select_close: { fail: 'nope' } });
  await page.evaluate((p) => window.__onShow(p), PAYLOAD);
  await page.click('#selclose');
  await until(page, () => window.__settled.includes('select_close'));
  assert.equal(logged.filter((l) => l.includes('nope')).length, 0);
});

test('a label or selection holding markup is shown as text', async () => {
  const { page } = await openStack({});
  await page.evaluate(() => window.__onShow({
    text: '<img src=x onerror="window.__pwned=1">',
    cards: [{ source: '<b>p</b>', label: '<i>open</i>', kind: 'copy', value: 'v' }],
  }));
  assert.equal(await page.textContent('#seltext'), '<img src=x onerror="window.__pwned=1">');
  assert.deepEqual((await drawn(page))[0].slice(0, 2), ['<b>p</b>', '<i>open</i>']);
  assert.equal(await page.$$eval('#sel img, #sel b, #sel i', (e) => e.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a show before the bridge is up is ignored', async () => {
  const page = await browser.newPage();
  await page.setContent(`<!doctype html><meta charset="utf-8">${body()}</body>`);
  await page.addScriptTag({ content: ui('page.js') });
  await page.addScriptTag({ content: ui('selectmenu.js') });
  await page.evaluate((p) => window.__onShow(p), PAYLOAD);
  assert.equal(await page.$$eval('.selcard', (e) => e.length), 0);
});
