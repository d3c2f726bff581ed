// The page half of translation (ui/i18n.js) in Chromium against a fake bridge:
// hidden until translated and shown by 1.5 s at the latest, the one DOM pass
// and its rules, the attributes, and the language switch through storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './support/browser.mjs';
import { pauseClock } from './support/clock.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const script = readFileSync(join(here, '..', '..', 'ui', 'i18n.js'));
const fixture = readFileSync(join(here, '..', 'fixtures', 'i18n', 'page.html'));

const DICT = {
  '设置': 'Settings',
  '外观': 'Appearance',
  '版本': 'Version',
  '整句说明': 'A <b>whole</b> sentence',
  '你好 {name}': 'Hello {name}',
};

let server;
let origin;
let browser;

before(async () => {
  server = createServer((req, res) => {
    if (req.url.startsWith('/i18n.js')) {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(script);
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(fixture);
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server.close(r));
});

// A page whose bridge answers i18n_boot with `boot` after `delayMs`
// (boot null: the bridge never appears; 'hang': the call never settles;
// 'reject': the call fails). The answer is taken from window.name so a
// reloaded page can be answered differently.
// paused: the fake clock does not flow on its own, so only runFor() moves it
// (an installed clock otherwise keeps running in real time, and a loaded
// machine then lets a deadline pass between two checks).
async function openPage(context, { boot, delayMs = 0, clock = true, paused = false, path = '/page.html' }) {
  const page = await context.newPage();
  if (clock && paused) await pauseClock(page, 10000);
  else if (clock) await page.clock.install({ time: 0 });
  await page.addInitScript(([b, d]) => {
    window.__bootCalls = 0;
    if (b === null) return;
    window.invoke = (name) => {
      if (name !== 'i18n_boot') return Promise.reject('unknown');
      window.__bootCalls++;
      if (b === 'hang') return new Promise(() => {});
      if (b === 'reject') return Promise.reject('no');
      const answer = sessionStorage.getItem('boot') ? JSON.parse(sessionStorage.getItem('boot')) : b;
      return new Promise((r) => setTimeout(() => r(answer), d));
    };
  }, [boot, delayMs]);
  await page.goto(origin + path);
  return page;
}

const visibility = (page) => page.evaluate(() => document.documentElement.style.visibility);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const attr = (page, id, a) => page.evaluate(([i, n]) => document.getElementById(i).getAttribute(n), [id, a]);

test('hidden until the pass has run; a bridge that never appears shows Chinese by 1.5 s', async () => {
  const context = await browser.newContext();
  for (const boot of [null, 'hang']) {
    const page = await openPage(context, { boot, paused: true });
    assert.equal(await visibility(page), 'hidden');
    await page.clock.runFor(1200);
    assert.equal(await visibility(page), 'hidden', `${boot}: still hidden at 1.2 s`);
    await page.clock.runFor(300);
    assert.equal(await visibility(page), '', `${boot}: visible at 1.5 s`);
    assert.equal(await page.evaluate(() => window.__i18nLang), 'zh');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await text(page, 'mixed'), '外观');
    assert.equal(await page.evaluate(() => window.__themeNow), 'dark');
    await page.close();
  }
  await context.close();
});

test('a rejected boot leaves the page Chinese and dark, shown at once', async () => {
  const context = await browser.newContext();
  const page = await openPage(context, { boot: 'reject' });
  await page.evaluate(() => window.__i18nReady);
  assert.equal(await visibility(page), '');
  assert.equal(await text(page, 'mixed'), '外观');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), null);
  await context.close();
});

test('Chinese boot: shown as soon as the boot answers, nothing translated', async () => {
  const context = await browser.newContext();
  const page = await openPage(context, { boot: { lang: 'zh', theme: 'light', dict: {} }, delayMs: 100, paused: true });
  assert.equal(await visibility(page), 'hidden');
  await page.clock.runFor(100);
  await page.evaluate(() => window.__i18nReady);
  assert.equal(await visibility(page), '');
  assert.equal(await text(page, 'mixed'), '外观');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
  assert.equal(await page.evaluate(() => window.__themeNow), 'light');
  assert.equal(await page.evaluate(() => window.__t('你好 {name}', { name: 'x' })), '你好 x');
  await context.close();
});

test('English boot: the DOM pass and its rules', async () => {
  const context = await browser.newContext();
  const page = await openPage(context, { boot: { lang: 'en', theme: 'dark', dict: DICT } });
  await page.evaluate(() => window.__i18nReady);
  assert.equal(await visibility(page), '');
  assert.equal(await page.evaluate(() => window.__i18nLang), 'en');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');

  // Text nodes: the trimmed text is the key; the blanks around it stay.
  assert.equal(await text(page, 'plain'), '  Settings  ');
  assert.equal(await text(page, 'mixed'), 'Appearance');
  assert.equal(await text(page, 'unknown'), '没有这一条');
  assert.equal(await text(page, 'leading'), ' 设置 x', 'a node that is more than a key stays');
  // Attributes: trimmed value replaced whole when it is a key.
  assert.equal(await attr(page, 'attrs', 'title'), 'Settings');
  assert.equal(await attr(page, 'attrs', 'placeholder'), 'Appearance');
  assert.equal(await attr(page, 'attrs', 'aria-label'), '没有这一条');
  assert.equal(await text(page, 'attrs'), 'Version');
  assert.equal(await attr(page, 'input', 'placeholder'), 'Appearance');
  // data-i18n: inner HTML replaced (markup allowed); without an entry the element is walked.
  assert.equal(await page.evaluate(() => document.getElementById('whole').innerHTML), 'A <b>whole</b> sentence');
  assert.equal(await text(page, 'inner'), 'Settings');
  // data-i18n-off: skipped with everything inside, its own attributes included.
  assert.equal(await attr(page, 'off', 'title'), '设置');
  assert.equal(await attr(page, 'off-inner', 'title'), '外观');
  assert.equal(await text(page, 'off-inner'), '设置');
  // PRE, CODE, TEXTAREA: not entered, but their attributes are translated.
  assert.equal(await text(page, 'pre'), '设置');
  assert.equal(await attr(page, 'pre', 'title'), 'Settings');
  assert.equal(await text(page, 'code'), '设置');
  assert.equal(await page.evaluate(() => document.getElementById('ta').value), '设置');
  assert.equal(await attr(page, 'ta', 'placeholder'), 'Appearance');

  // __t / __tf with parameters; unknown ids come back as they are.
  assert.equal(await page.evaluate(() => window.__t('你好 {name}', { name: 'Ann' })), 'Hello Ann');
  assert.equal(await page.evaluate(() => window.__tf('未知 {n}', { n: 3 })), '未知 3');
  assert.equal(await page.evaluate(() => window.__t('toString')), 'toString', 'own keys only');

  // One pass only: text added afterwards stays as written.
  const later = await page.evaluate(async () => {
    const p = document.createElement('p');
    p.textContent = '设置';
    document.body.appendChild(p);
    await new Promise((r) => setTimeout(r, 50));
    return p.textContent;
  });
  assert.equal(later, '设置');
  await context.close();
});

test('a boot slower than 1.3 s is too late: the page shows in Chinese', async () => {
  const context = await browser.newContext();
  const page = await openPage(context, { boot: { lang: 'en', theme: 'light', dict: DICT }, delayMs: 2000, paused: true });
  await page.clock.runFor(1300);
  assert.equal(await visibility(page), '');
  assert.equal(await text(page, 'mixed'), '外观');
  assert.equal(await page.evaluate(() => window.__i18nLang), 'zh');
  await context.close();
});

test('the language switch: same language does nothing, another reloads, storage reaches other windows', async () => {
  const context = await browser.newContext();
  const a = await openPage(context, { boot: { lang: 'zh', theme: 'dark', dict: {} }, clock: false });
  const b = await openPage(context, { boot: { lang: 'zh', theme: 'dark', dict: {} }, clock: false });
  await a.evaluate(() => window.__i18nReady);
  await b.evaluate(() => window.__i18nReady);
  await a.evaluate(() => { window.__marker = 1; });
  await b.evaluate(() => { window.__marker = 1; });

  // Same language, or nothing: no reload, nothing stored.
  await b.evaluate(() => { window.__applyLang('zh'); window.__applyLang(''); window.__applyLang(null); });
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await b.evaluate(() => window.__marker), 1);
  assert.equal(await b.evaluate(() => localStorage.getItem('tavix.lang')), null);

  // The next boots answer English.
  const en = JSON.stringify({ lang: 'en', theme: 'dark', dict: DICT });
  await a.evaluate((v) => sessionStorage.setItem('boot', v), en);
  await b.evaluate((v) => sessionStorage.setItem('boot', v), en);

  const aReloaded = a.waitForEvent('load');
  const bReloaded = b.waitForEvent('load');
  await b.evaluate(() => window.__applyLang('en'));  // as the native switch does in one window
  await Promise.all([aReloaded, bReloaded]);           // the other learns it through storage
  for (const p of [a, b]) {
    await p.evaluate(() => window.__i18nReady);
    assert.equal(await p.evaluate(() => window.__marker), undefined, 'reloaded');
    assert.equal(await p.evaluate(() => window.__i18nLang), 'en');
    assert.equal(await text(p, 'mixed'), 'Appearance');
  }
  assert.equal(await a.evaluate(() => localStorage.getItem('tavix.lang')), 'en');

  // The stored value is never read at start-up: a page whose boot says zh stays zh.
  const c = await openPage(context, { boot: { lang: 'zh', theme: 'dark', dict: {} }, clock: false });
  await c.evaluate(() => window.__i18nReady);
  assert.equal(await c.evaluate(() => window.__i18nLang), 'zh');
  await context.close();
});
