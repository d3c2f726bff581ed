// The strip's count of connected phones (ui/index.html + dock.js) in Chromium
// against a fake bridge: the length of the list pushed through
// window.__phones and of phone_clients, asked on load and every 1.5 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useDockPage } from './support/dock_page.mjs';
import { pauseClock } from './support/clock.mjs';

const dock = useDockPage();

async function openDock(clients) {
  const page = await dock.browser.newPage({ viewport: { width: 60, height: 700 } });
  // Paused: the polls run only when the test moves the clock.
  await pauseClock(page, new Date('2026-03-01T00:00:01Z'));
  await page.addInitScript((c) => {
    window.__calls = [];
    window.__answers = { list_items: [{ id: '1', name: 'Mail' }], get_prefs: { iconSize: 34 }, phone_clients: c };
    window.listen = () => () => {};
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = window.__answers[name];
      if (a instanceof Error) return Promise.reject(a.message);
      return Promise.resolve(a === undefined ? null : structuredClone(a));
    };
  }, clients);
  await page.goto(`${dock.origin}/index.html`);
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'phone_clients'));
  return page;
}

const count = (page) => page.$eval('#phones', (e) => (e.hidden || e.getClientRects().length === 0 ? null : e.textContent.trim()));
const phone = (id) => ({ id, ip: '10.0.0.' + id, model: '', os: '', app: '', since: 0 });
const asked = (page) => page.evaluate(() => window.__calls.filter((c) => c[0] === 'phone_clients').length);

test('the count follows phone_clients on load and every 1.5 s, and every push', async () => {
  const page = await openDock([phone(1), phone(2)]);
  await page.waitForFunction(() => document.getElementById('phones-n').textContent === '2');
  assert.equal(await count(page), '2');

  await page.evaluate((l) => window.__phones(l), [phone(1)]);
  assert.equal(await count(page), '1');
  await page.evaluate(() => window.__phones([]));
  assert.equal(await count(page), null, 'no phone, no count');

  const before = await asked(page);
  await page.evaluate((l) => { window.__answers.phone_clients = l; }, [phone(1), phone(2), phone(3)]);
  await page.clock.runFor(1500);
  await page.waitForFunction(() => document.getElementById('phones-n').textContent === '3');
  assert.equal(await asked(page), before + 1);
  assert.equal(await count(page), '3');

  // An answer that is not a list, or a failed call, keeps the last count.
  await page.evaluate(() => { window.__answers.phone_clients = { length: 7 }; });
  await page.clock.runFor(1500);
  await page.evaluate(() => { window.__answers.phone_clients = new Error('no server'); });
  await page.clock.runFor(1500);
  await page.evaluate(() => window.__phones('5'));
  assert.equal(await asked(page), before + 3);
  assert.equal(await count(page), '3');
  await page.close();
});
