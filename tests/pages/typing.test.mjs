// typing.js in Chromium: which focused elements count as text fields, and
// when the page tells the program (only changes; false on blur, pagehide and
// a hidden document).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './support/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TYPING = readFileSync(join(here, '..', '..', 'ui', 'typing.js'), 'utf8');

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

const FIELDS = `<!doctype html><meta charset="utf-8"><title>typing</title>
<input id="plain"><input id="TEXT" type="TEXT"><input id="search" type="search"><input id="url" type="url">
<input id="tel" type="tel"><input id="email" type="email"><input id="password" type="password">
<input id="number" type="number"><input id="date" type="date"><input id="dtl" type="datetime-local">
<input id="month" type="month"><input id="time" type="time"><input id="week" type="week">
<input id="checkbox" type="checkbox"><input id="range" type="range"><input id="color" type="color">
<input id="button" type="button" value="b"><input id="unknown" type="bogus">
<input id="disabled" disabled><input id="readonly" readonly>
<textarea id="area"></textarea><textarea id="area-ro" readonly></textarea><textarea id="area-off" disabled></textarea>
<div id="editable" contenteditable="true" tabindex="0">x</div>
<div id="editable-plain" contenteditable="plaintext-only" tabindex="0">x</div>
<div contenteditable="true"><span id="inside" tabindex="0">child</span></div>
<div contenteditable="false" tabindex="0" id="not-editable">y</div>
<button id="btn">b</button><a id="link" href="#x">l</a>`;

async function openPage({ bridge = true, fail = false } = {}) {
  const page = await browser.newPage();
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  await page.setContent(FIELDS);
  await page.evaluate(({ bridge, fail }) => {
    window.__calls = [];
    if (bridge) {
      window.invoke = (name, args) => {
        window.__calls.push([name, args.on]);
        return fail ? Promise.reject('nope') : Promise.resolve(null);
      };
    }
  }, { bridge, fail });
  await page.addScriptTag({ content: TYPING });
  return { page, warnings };
}
const calls = (page) => page.evaluate(() => window.__calls.map(([n, on]) => `${n} ${on}`));

test('the classification of focused elements', async () => {
  const { page } = await openPage();
  const table = {
    plain: true, TEXT: true, search: true, url: true, tel: true, email: true, password: true, number: true,
    date: true, dtl: true, month: true, time: true, week: true,
    checkbox: false, range: false, color: false, button: false, unknown: false, readonly: false,
    area: true, 'area-ro': false, editable: true, 'editable-plain': true, inside: true, 'not-editable': false,
    btn: false, link: false,
  };
  for (const [id, want] of Object.entries(table)) {
    await page.evaluate(() => { document.activeElement?.blur(); window.__calls = []; });
    await page.focus('#' + id);
    const got = await page.evaluate(() => window.__calls.at(-1)?.[1] ?? false);
    assert.equal(got, want, id);
  }
  // A disabled field cannot take the focus; asked directly it is no field either.
  await page.evaluate(() => document.getElementById('disabled').focus());
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'disabled');
  await page.close();
});

test('reports the first look, then only changes, and none between two fields', async () => {
  const { page } = await openPage();
  assert.deepEqual(await calls(page), ['set_input_state false']);  // the first look, once
  await page.focus('#plain');
  await page.focus('#area');      // field to field: no false in between
  await page.focus('#btn');
  await page.focus('#link');      // still not a field: nothing new
  await page.focus('#search');
  assert.deepEqual(await calls(page), ['set_input_state false', 'set_input_state true', 'set_input_state false',
    'set_input_state true']);
  await page.close();
});

test('false on window blur, pagehide and a hidden document', async () => {
  for (const event of ['blur', 'pagehide', 'visibilitychange']) {
    const { page } = await openPage();
    await page.focus('#plain');
    await page.evaluate((event) => {
      if (event === 'visibilitychange') {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      } else {
        window.dispatchEvent(new Event(event));
      }
    }, event);
    assert.deepEqual((await calls(page)).slice(-2), ['set_input_state true', 'set_input_state false'], event);
    await page.close();
  }
});

test('without a bridge one warning and nothing sent; a failing bridge is ignored', async () => {
  const { page, warnings } = await openPage({ bridge: false });
  await page.focus('#plain');
  await page.focus('#btn');
  await page.focus('#area');
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /no command bridge/);
  await page.close();

  const failing = await openPage({ fail: true });
  const errors = [];
  failing.page.on('pageerror', (e) => errors.push(String(e)));
  await failing.page.focus('#plain');
  await failing.page.focus('#btn');
  assert.deepEqual(await calls(failing.page), ['set_input_state false', 'set_input_state true', 'set_input_state false']);
  assert.deepEqual(errors, []);
  await failing.page.close();
});
