// The browser half of tests/e2e/mediaweb.sh: Chromium against the real
// program's media web app. Arguments: the origin, the configuration folder
// (for the cue that makes the dock page set a new password), root A's
// folder and a tall picture outside the roots. The program's standard
// output file is in E2E_APP_OUT.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, renameSync, copyFileSync, unlinkSync } from 'node:fs';
import { chromium } from 'playwright-core';

const [origin, configDir, rootA, tallPicture] = process.argv.slice(2);
const MAX = 8388608;
const step = (s) => console.log('step: ' + s);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required'],
});
const waitLong = { timeout: 60000 };
try {
  const ctx = await browser.newContext({ locale: 'zh-CN', viewport: { width: 1000, height: 800 } });
  const page = await ctx.newPage();

  step('the error line');
  await page.goto(origin + '/login?e=1');
  await page.waitForSelector('#err:not([hidden])');
  await page.goto(origin + '/login');
  assert.equal(await page.isHidden('#err'), true);
  await page.fill('#pw', 'wrong pass');
  await Promise.all([page.waitForURL('**/login?e=1'), page.click('button.primary')]);
  await page.waitForSelector('#err:not([hidden])');

  step('the right password: 120 tiles from a fresh scan, then all after scrolling');
  const listings = [];
  const listing = (r) => { if (new URL(r.url()).pathname === '/api/items') listings.push(new URL(r.url()).search); };
  page.on('request', listing);
  await page.fill('#pw', 'first pass');
  await Promise.all([page.waitForURL(origin + '/'), page.click('button.primary')]);
  await page.waitForFunction(() => document.querySelectorAll('#grid .tile').length === 120, null, waitLong);
  // The page starts over with a forced scan, asked for before any other page.
  assert.equal(listings[0], '?offset=0&limit=120&force=1', JSON.stringify(listings));
  page.off('request', listing);
  await page.waitForFunction(() => document.getElementById('meta').textContent === '共 131 项，已显示 120 项');
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.waitForFunction(() => document.getElementById('meta').textContent === '共 131 项', null, waitLong);
  assert.equal(await page.locator('#grid .tile').count(), 131);

  step('two quick chip clicks');
  const chips = page.locator('#roots .chip');
  assert.equal(await chips.count(), 3);
  // The first chip's list is held back until the second's is shown, so the
  // stale answer arrives last; the page counts the JSON bodies it has read,
  // which tells when that answer has been through the page's own handler.
  let release;
  const held = new Promise((r) => { release = r; });
  const firstRoot = /\/api\/items\?.*[?&]root=0(&|$)/;
  await page.route(firstRoot, async (r) => { await held; await r.continue(); });
  await page.evaluate(() => {
    window.__jsonRead = 0;
    const json = Response.prototype.json;
    Response.prototype.json = function () { return json.call(this).finally(() => { window.__jsonRead++; }); };
    const c = document.querySelectorAll('#roots .chip');
    c[1].click();
    document.querySelectorAll('#roots .chip')[2].click();
  });
  await page.waitForFunction(() => document.getElementById('meta').textContent === '共 1 项', null, waitLong);
  release();
  await page.waitForFunction(() => window.__jsonRead === 2, null, waitLong);
  await page.unroute(firstRoot);
  assert.equal(await page.textContent('#meta'), '共 1 项');
  assert.deepEqual(await page.$$eval('#grid .tile', (ts) => ts.map((t) => t.getAttribute('aria-label'))), ['clip.webm']);

  step('the viewer crosses the page boundary');
  await page.locator('#roots .chip').nth(1).click();
  await page.waitForFunction(() => document.querySelectorAll('#grid .tile').length === 120
    && document.getElementById('meta').textContent === '共 130 项，已显示 120 项', null, waitLong);
  await page.locator('#grid .tile').nth(118).click();
  await page.waitForFunction(() => document.getElementById('v-cap').textContent === 'A · img119.jpg');
  assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden', 'the page does not scroll under the viewer');
  await page.click('#v-next');
  await page.waitForFunction(() => document.getElementById('v-cap').textContent === 'A · img120.jpg');
  await page.waitForFunction(() => !document.getElementById('v-next').hidden && document.querySelectorAll('#grid .tile').length === 130,
    null, waitLong);
  await page.click('#v-next');
  await page.waitForFunction(() => document.getElementById('v-cap').textContent === 'A · img121.jpg');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#viewer'), true);
  assert.equal(await page.evaluate(() => document.body.style.overflow), '');

  step('the WebM plays, and plays on after a seek near its end');
  const answers = [];
  page.on('response', (r) => {
    if (new URL(r.url()).pathname.startsWith('/m/1/')) answers.push([r.status(), Number(r.headers()['content-length'])]);
  });
  await page.locator('#roots .chip').nth(2).click();
  await page.waitForFunction(() => document.querySelectorAll('#grid .tile').length === 1, null, waitLong);
  await page.locator('#grid .tile').first().click();
  await page.waitForFunction(() => {
    const v = document.getElementById('v-video');
    if (!v.hidden && v.paused) v.play().catch(() => {});
    return v.currentTime > 0.5;
  }, null, waitLong);
  const duration = await page.evaluate(() => document.getElementById('v-video').duration);
  assert.ok(duration > 4, 'duration ' + duration);
  await page.evaluate(() => { const v = document.getElementById('v-video'); v.currentTime = v.duration - 1.5; v.play(); });
  await page.waitForFunction(() => {
    const v = document.getElementById('v-video');
    return v.ended || v.currentTime > v.duration - 1;
  }, null, waitLong);
  assert.ok(answers.length >= 2, JSON.stringify(answers));
  for (const [status, length] of answers) {
    assert.equal(status, 206, JSON.stringify(answers));
    assert.ok(length <= MAX, JSON.stringify(answers));
  }
  await page.keyboard.press('Escape');

  step('fallbacks: a video tile shows its first frame, a picture without thumbnail or file is broken; empty and failed listings');
  const fallback = await ctx.newPage();
  await fallback.route('**/t/1/**', (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"x"}' }));
  // And a picture whose thumbnail and file both fail is marked broken (the
  // routes are in place before the page first asks for them: a picture the
  // page has once loaded comes from its own memory afterwards).
  await fallback.route('**/t/0/img001.jpg*', (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"x"}' }));
  await fallback.route('**/m/0/img001.jpg', (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"x"}' }));
  await fallback.goto(origin + '/');
  await fallback.waitForFunction(() => {
    const t = document.querySelector('#grid .tile[aria-label="img001.jpg"]');
    return t && t.classList.contains('broken') && !t.querySelector('img, video');
  }, null, waitLong);
  await fallback.locator('#roots .chip').nth(2).click();
  await fallback.waitForFunction(() => {
    const v = document.querySelector('#grid .tile video');
    return v && v.getAttribute('src').endsWith('/m/1/clip.webm#t=0.1') && v.readyState >= 2;
  }, null, waitLong);
  // An empty answer shows the empty state; a failed one its text and no
  // empty state (the server's answers replaced in this page only).
  await fallback.route('**/api/items*', (r) => r.fulfill({ status: 200, contentType: 'application/json; charset=utf-8',
    body: JSON.stringify({ items: [], total: 0, offset: 0, truncated: false, roots: [] }) }));
  await fallback.click('#refresh');
  await fallback.waitForFunction(() => document.getElementById('meta').textContent === '共 0 项'
    && !document.getElementById('empty').hidden && document.querySelectorAll('#grid .tile').length === 0, null, waitLong);
  await fallback.unroute('**/api/items*');
  await fallback.route('**/api/items*', (r) => r.fulfill({ status: 500, contentType: 'application/json; charset=utf-8',
    body: JSON.stringify({ error: '扫描失败了' }) }));
  await fallback.click('#refresh');
  await fallback.waitForFunction(() => document.getElementById('meta').textContent === '扫描失败了'
    && document.getElementById('empty').hidden, null, waitLong);
  await fallback.close();

  step('languages');
  for (const [locale, button, title] of [['en-US', 'Enter', 'Media library'], ['zh-TW', '进入', '媒体库']]) {
    const c = await browser.newContext({ locale });
    const p = await c.newPage();
    await p.goto(origin + '/login');
    await p.waitForFunction((t) => document.title === t, title);
    assert.equal(await p.textContent('button.primary'), button);
    // The app page after the login, in the same language.
    await p.fill('#pw', 'first pass');
    await Promise.all([p.waitForURL(origin + '/'), p.click('button.primary')]);
    await p.waitForFunction(([t, lang]) => document.title === t && document.documentElement.lang === lang
      && document.querySelectorAll('#grid .tile').length > 0, [title, locale === 'en-US' ? 'en' : 'zh-CN'], waitLong);
    const texts = await p.evaluate(() => ({ refresh: document.getElementById('refresh').title,
      meta: document.getElementById('meta').textContent }));
    assert.deepEqual(texts, locale === 'en-US'
      ? { refresh: 'Refresh', meta: '131 items, 120 shown' }
      : { refresh: '刷新', meta: '共 131 项，已显示 120 项' });
    await c.close();
  }

  step('a refresh redraws the chips with the new scan; a long caption stays on a phone screen');
  const longName = 'new ' + '很长的名字 long name '.repeat(9) + '.jpg';
  copyFileSync(tallPicture, rootA + '/' + longName);
  const chipTexts = () => page.$$eval('#roots .chip', (cs) => cs.map((c) => c.textContent));
  assert.deepEqual(await chipTexts(), ['全部131', 'A130', 'B1']);
  await page.click('#refresh');
  await page.waitForFunction(() => !document.getElementById('refresh').disabled
    && document.getElementById('meta').textContent === '共 1 项', null, waitLong);
  assert.deepEqual(await chipTexts(), ['全部132', 'A131', 'B1']);
  const phone = await browser.newContext({ locale: 'zh-CN', viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  const pp = await phone.newPage();
  await pp.goto(origin + '/login');
  await pp.fill('#pw', 'first pass');
  await Promise.all([pp.waitForURL(origin + '/'), pp.click('button.primary')]);
  await pp.waitForFunction((n) => document.querySelector('#grid .tile') !== null
    && document.querySelector('#grid .tile').getAttribute('aria-label') === n, longName, waitLong);
  await pp.locator('#grid .tile').first().tap();
  await pp.waitForFunction(() => { const i = document.getElementById('v-img'); return i.complete && i.naturalHeight > 0; },
    null, waitLong);
  const cap = await pp.evaluate(() => {
    const c = document.getElementById('v-cap');
    const r = c.getBoundingClientRect();
    return { text: c.textContent, bottom: r.bottom, height: window.innerHeight, scrolls: c.scrollHeight > c.clientHeight };
  });
  assert.equal(cap.text, 'A · ' + longName);
  assert.ok(cap.bottom <= cap.height, 'the caption ends on the screen: ' + JSON.stringify(cap));
  assert.ok(cap.scrolls, 'the rest of a long caption scrolls: ' + JSON.stringify(cap));
  await phone.close();
  unlinkSync(rootA + '/' + longName);

  step('a new password sends the next request to /login');
  writeFileSync(configDir + '/sync.json.tmp', '{"status":"go-newpw"}');
  renameSync(configDir + '/sync.json.tmp', configDir + '/sync.json');
  const out = process.env.E2E_APP_OUT;
  for (let i = 0; !readFileSync(out, 'utf8').includes('newpw-done'); i++) {
    assert.ok(!readFileSync(out, 'utf8').includes('newpw-failed'), 'set_media_password failed');
    assert.ok(i < 600, 'no new password');
    await new Promise((r) => setTimeout(r, 100));
  }
  await Promise.all([page.waitForURL('**/login', waitLong), page.click('#refresh')]);

  step('logout');
  await page.fill('#pw', 'first pass');
  await Promise.all([page.waitForURL('**/login?e=1'), page.click('button.primary')]);
  await page.fill('#pw', 'second pass');
  await Promise.all([page.waitForURL(origin + '/'), page.click('button.primary')]);
  // The grid brought back by Back after its session ended (as WebKit keeps
  // pages) starts over and lands on /login.
  await page.waitForFunction(() => document.querySelectorAll('#grid .tile').length > 0, null, waitLong);
  await page.evaluate(() => fetch('/logout', { method: 'POST', credentials: 'same-origin' }));
  await Promise.all([page.waitForURL('**/login', waitLong),
    page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })))]);
  await page.fill('#pw', 'second pass');
  await Promise.all([page.waitForURL(origin + '/'), page.click('button.primary')]);
  await Promise.all([page.waitForURL('**/login'), page.click('#logout')]);
  await page.goto(origin + '/');
  assert.equal(new URL(page.url()).pathname, '/login');
  step('done');
} finally {
  await browser.close();
}
