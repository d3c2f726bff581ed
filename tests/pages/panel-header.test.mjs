// The title-strip scripts of the panels (pin.js, panel_min.js, panel_blur_min.js,
// panel_drag.js) in Chromium, against a fake bridge that records every call and
// answers or fails as a test asks.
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

const HEADER = `<!doctype html><meta charset="utf-8"><title>panel</title>
<style>body { margin: 0 } #card { position: absolute; left: 0; top: 0; width: 400px; height: 300px }</style>
<div id="card">
  <button id="pin" aria-pressed="false">pin</button><button id="blurmin" aria-pressed="false">bm</button>
  <button id="min">min</button>
  <span id="ctl" style="position:absolute; left:100px; top:40px; width:60px; height:30px"><i id="inner">x</i></span>
  <div id="scroller" style="position:absolute; left:10px; top:100px; width:200px; height:100px; overflow-y:auto">
    <div style="height:500px"></div></div>
  <div id="flat" style="position:absolute; left:250px; top:100px; width:100px; height:100px; overflow-y:auto">
    <div style="height:10px"></div></div>
</div>`;

// The fake bridge: answers[name] is a value to resolve with, or
// { fail: text } to reject with. bridgeLate: invoke appears only after load.
async function openPanel(scripts, answers = {}, { bridgeLate = false } = {}) {
  const page = await browser.newPage();
  const logged = [];
  page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
  await page.setContent(HEADER);
  await page.evaluate(({ answers, bridgeLate }) => {
    window.__calls = [];
    const invoke = (name, args) => {
      window.__calls.push([name, args]);
      const a = answers[name];
      if (a && typeof a === 'object' && 'fail' in a) return Promise.reject(a.fail);
      return Promise.resolve(a === undefined ? null : a);
    };
    if (bridgeLate) setTimeout(() => { window.invoke = invoke; }, 50);
    else window.invoke = invoke;
  }, { answers, bridgeLate });
  for (const s of ['page.js', ...scripts]) await page.addScriptTag({ content: ui(s) });
  return { page, logged };
}

const state = (page) => page.evaluate(() => ({
  calls: window.__calls,
  pin: [document.getElementById('pin').getAttribute('aria-pressed'), document.getElementById('pin').title],
  blurmin: [document.getElementById('blurmin').getAttribute('aria-pressed'), document.getElementById('blurmin').title],
}));
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
const until = async (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000 });

test('pin.js reads the state once, flips on a click and flips back when the write fails', async () => {
  const { page, logged } = await openPanel(['pin.js'], { panel_pinned_state: true, set_panel_pinned: null });
  await page.evaluate(() => window.__panelPin('vault', document.getElementById('pin')));
  await until(page, () => document.getElementById('pin').getAttribute('aria-pressed') === 'true');
  assert.deepEqual((await state(page)).pin, ['true', '取消固定：失焦后自动关闭']);

  await page.click('#pin');
  await settle(page);
  let s = await state(page);
  assert.deepEqual(s.pin, ['false', '固定：失去焦点也不关闭']);
  assert.deepEqual(s.calls, [['panel_pinned_state', { label: 'vault' }], ['set_panel_pinned', { label: 'vault', pinned: false }]]);

  await page.evaluate(() => { window.invoke = ((inv) => (n, a) => (n === 'set_panel_pinned' ? (window.__calls.push([n, a]), Promise.reject('disk full')) : inv(n, a)))(window.invoke); });
  await page.click('#pin');
  await until(page, () => document.getElementById('pin').getAttribute('aria-pressed') === 'false');
  s = await state(page);
  assert.deepEqual(s.calls.at(-1), ['set_panel_pinned', { label: 'vault', pinned: true }]);
  assert.ok(logged.some((l) => l.startsWith('set_panel_pinned:') && l.includes('disk full')), logged.join('\n'));
  await page.close();
});

test('pin.js: an unreadable state is unpinned, and a bridge that comes late is still asked', async () => {
  for (const [answers, late] of [[{ panel_pinned_state: { fail: 'no' } }, false], [{ panel_pinned_state: 'true' }, false], [{ panel_pinned_state: true }, true]]) {
    const { page } = await openPanel(['pin.js'], answers, { bridgeLate: late });
    await page.evaluate(() => window.__panelPin('search', document.getElementById('pin')));
    if (late) {
      await until(page, () => document.getElementById('pin').getAttribute('aria-pressed') === 'true');
    } else {
      await until(page, () => window.__calls.length === 1);
      await settle(page);
      assert.deepEqual((await state(page)).pin, ['false', '固定：失去焦点也不关闭']);
    }
    await page.close();
  }
});

test('panel_min.js asks to minimise its own panel and logs a refusal', async () => {
  const { page, logged } = await openPanel(['panel_min.js'], { minimize_window: { fail: 'unknown window: x' } });
  await page.evaluate(() => window.__panelMin('notebook', document.getElementById('min')));
  assert.deepEqual((await state(page)).calls, []);
  await page.click('#min');
  await until(page, () => window.__calls.length === 1);
  await settle(page);
  assert.deepEqual((await state(page)).calls, [['minimize_window', { label: 'notebook' }]]);
  assert.ok(logged.some((l) => l.startsWith('minimize_window:') && l.includes('unknown window: x')), logged.join('\n'));
  await page.close();
});

test('panel_blur_min.js unpins before switching on, leaves the pin alone switching off, flips back on failure', async () => {
  const { page, logged } = await openPanel(['pin.js', 'panel_blur_min.js'],
    { panel_pinned_state: true, panel_minimize_on_blur_state: false });
  await page.evaluate(() => {
    window.__panelPin('medialib', document.getElementById('pin'));
    window.__panelBlurMin('medialib', document.getElementById('blurmin'), document.getElementById('pin'));
  });
  await until(page, () => document.getElementById('pin').getAttribute('aria-pressed') === 'true');
  assert.deepEqual((await state(page)).blurmin, ['false', '失焦时最小化到任务栏']);

  await page.click('#blurmin');
  await settle(page);
  let s = await state(page);
  assert.deepEqual(s.calls.slice(2), [
    ['set_panel_pinned', { label: 'medialib', pinned: false }],
    ['set_panel_minimize_on_blur', { label: 'medialib', on: true }],
  ]);
  assert.deepEqual(s.pin[0], 'false');
  assert.deepEqual(s.blurmin, ['true', '取消：失焦后照旧关闭']);

  // Off again: the pin stays as it is.
  await page.click('#pin');
  await page.evaluate(() => { window.invoke = ((inv) => (n, a) => (n === 'set_panel_minimize_on_blur' ? (window.__calls.push([n, a]), Promise.reject('read-only')) : inv(n, a)))(window.invoke); });
  await page.click('#blurmin');
  await settle(page);
  s = await state(page);
  assert.deepEqual(s.calls.slice(4), [
    ['set_panel_pinned', { label: 'medialib', pinned: true }],
    ['set_panel_minimize_on_blur', { label: 'medialib', on: false }],
  ]);
  assert.equal(s.pin[0], 'true');
  assert.deepEqual(s.blurmin, ['true', '取消：失焦后照旧关闭']);  // the write failed: still on
  assert.ok(logged.some((l) => l.startsWith('set_panel_minimize_on_blur:') && l.includes('read-only')), logged.join('\n'));
  await page.close();
});

test('panel_blur_min.js reads its state at load; an unreadable one is off', async () => {
  for (const [answer, expected] of [[true, 'true'], [{ fail: 'x' }, 'false']]) {
    const { page } = await openPanel(['panel_blur_min.js'], { panel_minimize_on_blur_state: answer });
    await page.evaluate(() => window.__panelBlurMin('medialib', document.getElementById('blurmin'), null));
    await until(page, () => window.__calls.length === 1);
    await settle(page);
    assert.equal((await state(page)).blurmin[0], expected);
    await page.close();
  }
});

// A press at (x, y), a move by (dx, dy) with the button down, a release.
async function drag(page, x, y, dx, dy, button = 'left') {
  await page.mouse.move(x, y);
  await page.mouse.down({ button });
  await page.mouse.move(x + dx, y + dy, { steps: 2 });
  await page.mouse.up({ button });
  await settle(page);
}

async function openDrag() {
  const { page } = await openPanel(['panel_drag.js']);
  await page.evaluate(() => {
    window.__clicks = 0;
    document.getElementById('card').addEventListener('click', () => { window.__clicks += 1; });
    window.__panelDrag(document.getElementById('card'), '#ctl');
  });
  const moves = async () => (await state(page)).calls.filter(([n]) => n === '__shell_begin_move').length;
  const clicks = () => page.evaluate(() => window.__clicks);
  return { page, moves, clicks };
}

test('panel_drag.js starts a move after 4 px with the primary button, and swallows the click that ends it', async () => {
  const { page, moves, clicks } = await openDrag();
  await drag(page, 300, 250, 3, 3);
  assert.equal(await moves(), 0, 'under 4 px on both axes is a click');
  assert.equal(await clicks(), 1);
  for (const [dx, dy] of [[4, 0], [0, -4]]) {
    const before = await clicks();
    await drag(page, 300, 250, dx, dy);
    assert.equal(await clicks(), before, 'the click after a drag is swallowed');
  }
  assert.equal(await moves(), 2);
  // The next press starts afresh: its click is a click.
  await drag(page, 300, 250, 0, 0);
  assert.equal(await clicks(), 2);
  await drag(page, 300, 250, 10, 10, 'right');
  assert.equal(await moves(), 2, 'only the primary button moves');
  await page.close();
});

test('panel_drag.js leaves controls, the extra selector and a real scrollbar band alone', async () => {
  const { page, moves } = await openDrag();
  const cases = [
    ['a button', 20, 10, 0],
    ['inside the extra selector', 110, 50, 0],
    ['the scrollbar band of a scrolling box', 210 - 4, 150, 0],
    ['a scrolling box left of its band', 210 - 20, 150, 1],
    ['the same band of a box that does not scroll', 350 - 4, 150, 1],
  ];
  let expected = 0;
  for (const [what, x, y, adds] of cases) {
    await drag(page, x, y, 12, 12);
    expected += adds;
    assert.equal(await moves(), expected, what);
  }
  await page.close();
});
