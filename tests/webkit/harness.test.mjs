// The WebKitGTK runner itself, on a bare editable element with the Markdown
// module: a session starts, a file:// page loads, typed keys arrive as real
// key presses, and the editor reads back as Markdown, the same in both
// engines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium } from '../pages/support/browser.mjs';
import { startWebKit, Key } from './support/webkit.mjs';
import { playwrightKeys } from './support/keys.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(join(here, 'fixtures', 'editor.html')).href;

let webkit;
let browser;
let chromium;

before(async () => {
  [webkit, browser] = await Promise.all([startWebKit(), launchChromium()]);
  chromium = await browser.newPage();
  await Promise.all([webkit.goto(pageUrl), chromium.goto(pageUrl)]);
});

after(async () => {
  await Promise.all([webkit?.close(), browser?.close()]);
});

// Mounts the note, puts the caret at its end, types the steps, and reads
// the editor back as Markdown.
const mountAtEnd = (text) => {
  const ed = document.getElementById('ed');
  Md.mount(ed, text);
  ed.focus();
  const r = document.createRange();
  r.selectNodeContents(ed);
  r.collapse(false);
  const sel = getSelection();
  sel.removeAllRanges();
  sel.addRange(r);
  return true;
};
const readBack = () => Md.serialize(Md.fromDom(document.getElementById('ed')));

async function inWebKit(text, steps) {
  await webkit.evaluate(mountAtEnd, text);
  await webkit.keys(...steps);
  return webkit.evaluate(readBack);
}

async function inChromium(text, steps) {
  await chromium.evaluate(mountAtEnd, text);
  await playwrightKeys(chromium, steps);
  return chromium.evaluate(readBack);
}

test('keys typed in WebKitGTK reach the editor and read back as Markdown', async () => {
  assert.match(await webkit.exec('return navigator.userAgent'), /AppleWebKit/);
  const md = await inWebKit('# Title\n\nbody', [' more']);
  assert.equal(md, '# Title\n\nbody more');
});

test('both engines write the same Markdown for the same keys', async () => {
  const cases = [
    ['# Title\n\nbody', [' more', Key.Enter, 'next line']],
    ['- a\n- b', [Key.Enter, 'c']],
    ['text', [Key.Backspace, Key.Backspace, 'xt!', [Key.Shift, Key.Enter], 'soft']],
    ['', ['中文 and ascii']],
  ];
  for (const [text, steps] of cases) {
    const [w, c] = [await inWebKit(text, steps), await inChromium(text, steps)];
    assert.equal(w, c, `${JSON.stringify(text)} + ${JSON.stringify(steps)}`);
  }
});
