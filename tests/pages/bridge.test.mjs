// The page bridge (ui/bridge.js) in Chromium: a call whose name or arguments
// are not well-formed Unicode is refused before it is posted, so it settles
// instead of waiting for an answer the program will never send.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './support/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const bridge = readFileSync(join(here, '..', '..', 'ui', 'bridge.js'), 'utf8');

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// The bridge runs only on app: pages; here it sees an app: location, and
// every posted frame is recorded instead of reaching a program.
async function openBridge() {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>bridge</title>');
  await page.evaluate((src) => {
    window.__posted = [];
    document.addEventListener('__tavix_ipc', (e) => window.__posted.push(e.detail));
    new Function('location', src)({ protocol: 'app:' });
  }, bridge);
  return page;
}

test('calls with lone surrogates reject without posting; others post', async () => {
  const page = await openBridge();
  const out = await page.evaluate(async () => {
    const settle = (p) => Promise.race([
      p.then((v) => ['resolved', v], (e) => ['rejected', String(e)]),
      new Promise((r) => setTimeout(() => r(['pending']), 200)),
    ]);
    return {
      loneHigh: await settle(window.invoke('\uD800')),
      loneLowInName: await settle(window.invoke('list\uDC00items')),
      loneInArgs: await settle(window.invoke('save_item', { item: { name: 'a\uDBFFb' } })),
      loneInKey: await settle(window.invoke('save_item', { ['\uDC00']: 1 })),
      pair: await settle(window.invoke('save_item', { item: { name: '\uD83D\uDE00' } })),
      // A backslash followed by the letters of an escape is ordinary text.
      backslashText: await settle(window.invoke('save_item', { item: { name: '\\ud800' } })),
      posted: window.__posted,
    };
  });
  assert.equal(out.loneHigh[0], 'rejected');
  assert.equal(out.loneLowInName[0], 'rejected');
  assert.equal(out.loneInArgs[0], 'rejected');
  assert.equal(out.loneInKey[0], 'rejected');
  assert.deepEqual(out.pair, ['pending']);
  assert.deepEqual(out.backslashText, ['pending']);
  assert.equal(out.posted.length, 2);
  assert.ok(out.posted[0].includes('\uD83D\uDE00'));
  await page.close();
});
