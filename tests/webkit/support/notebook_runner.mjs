// The notebook page's editing cases in both engines: the page (ui/) is served
// from loopback with a fake bridge put before its scripts
// (notebook_fake.js), a case's note is opened, the caret placed, its steps
// run as real key presses and pointer presses, and Ctrl+S writes the note;
// the Markdown the fake disk receives is the case's answer.
import { readFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFiles } from '../../pages/support/static_server.mjs';
import { allUiFiles, uiDir, TYPES } from '../../pages/support/ui_server.mjs';
import { launchChromium } from '../../pages/support/browser.mjs';
import { caretAtEnd } from '../../pages/support/notebook_cases.mjs';
import { startWebKit, Key } from './webkit.mjs';
import { playwrightKeys } from './keys.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export async function serveNotebook() {
  const files = allUiFiles();
  const html = readFileSync(join(uiDir, 'notebook.html'), 'utf8');
  const at = html.indexOf('<meta charset="utf-8">') + '<meta charset="utf-8">'.length;
  files['/notebook.html'] = [TYPES.html, html.slice(0, at) + '\n<script src="wd-fake.js"></script>' + html.slice(at)];
  files['/wd-fake.js'] = [TYPES.js, readFileSync(join(here, 'notebook_fake.js'))];
  return serveFiles(files);
}

// Runs in the page: true once the case's note is open in the rich editor.
const opened = () => {
  const s = window.__nb && window.__nb.state();
  return !!(s && s.cur && s.cur.name === 'case' && s.mode === 'rich' && !document.getElementById('nb-text').hidden);
};

// Runs in the page: the caret at the start or end of the element the
// selector finds inside the editor (the editor itself without one), the
// element's whole contents selected, or the first run of a word selected.
const placeCaret = (where) => {
  const ed = document.getElementById('nb-text');
  if (where.word) {
    const walk = document.createTreeWalker(ed, NodeFilter.SHOW_TEXT);
    while (walk.nextNode()) {
      const n = walk.currentNode;
      const at = n.data.indexOf(where.word);
      if (at < 0) continue;
      ed.focus();
      const r = document.createRange();
      r.setStart(n, at);
      r.setEnd(n, at + where.word.length);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      return true;
    }
    return false;
  }
  const el = where.in ? ed.querySelector(where.in) : ed;
  if (!el) return false;
  ed.focus();
  const r = document.createRange();
  if (where.at === 'select') {
    r.selectNodeContents(el);
  } else {
    const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const texts = [];
    while (w.nextNode()) texts.push(w.currentNode);
    if (where.at === 'start') {
      if (texts.length) r.setStart(texts[0], 0); else r.setStart(el, 0);
    } else if (texts.length) {
      const last = texts[texts.length - 1];
      r.setStart(last, last.data.length);
    } else {
      r.setStart(el, el.childNodes.length);
    }
    r.collapse(true);
  }
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  return true;
};

// Runs in the page: marks the element the step names for a pointer press
// (a selector, or a button of a container by its text).
const mark = (target) => {
  for (const e of document.querySelectorAll('[data-wd-target]')) e.removeAttribute('data-wd-target');
  let el = null;
  if (target.text) {
    el = [...document.querySelectorAll(`${target.within} button`)].find((b) => b.textContent.trim() === target.text);
  } else {
    el = document.querySelector(target.sel);
  }
  if (!el) return false;
  el.setAttribute('data-wd-target', '1');
  return true;
};

// Runs in the page: a text put on the clipboard by the engine's own copy
// (Ctrl+C, sent next, in a box outside the editor), the editor's selection
// kept to be put back by pasteReady.
const copyReady = (text) => {
  const r = getSelection().rangeCount ? getSelection().getRangeAt(0).cloneRange() : null;
  window.__wdKept = r;
  const box = document.createElement('textarea');
  box.id = 'wd-copy';
  box.value = text;
  document.body.append(box);
  box.focus();
  box.select();
  return true;
};
const pasteReady = () => {
  document.getElementById('wd-copy').remove();
  document.getElementById('nb-text').focus();
  getSelection().removeAllRanges();
  if (window.__wdKept) getSelection().addRange(window.__wdKept);
  return true;
};

// Runs in the page: where a toolbar button's centre is in the viewport.
const buttonAt = (cmd) => {
  const r = document.querySelector(`#nb-tools [data-cmd="${cmd}"]`).getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), outerHeight - innerHeight];
};
const editorHas = (texts) => texts.every((t) => document.getElementById('nb-text').textContent.includes(t));

const reopened = () => {
  const s = window.__nb && window.__nb.state();
  return !!(s && s.cur && s.cur.name === 'case');
};
const writeCount = () => window.__writes.length;
const lastWrite = () => window.__writes[window.__writes.length - 1];
const stateLine = () => document.getElementById('nb-state').textContent;

async function poll(what, fn) {
  const end = Date.now() + 10000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A shared case's step on the page's own test hook (window.__nb): the steps
// that need no mouse (tests/pages/support/notebook_cases.mjs).
const hookStep = (st) => {
  if (st.select) return window.__nb.selectText(st.select) !== false;
  if (st.cmd) { window.__nb.runCmd(st.cmd); return true; }
  if (st.cell !== undefined) { window.__nb.caretInCell(st.cell); return true; }
  if (st.menu) { window.__nb.cellMenu(st.menu[0], st.menu[1]); return true; }
  return false;
};
const matches = (sel) => !!document.querySelector('#nb-text ' + sel);

// A key or chord in Playwright's names ("Control+Shift+8", "Shift+Tab") as
// one chord step of the runners.
export function chord(name) {
  return name.split('+').map((k) => Key[k] || k);
}

// One engine behind the few calls a case needs.
class Engine {
  static async webkit(origin) {
    const s = await startWebKit();
    const e = new Engine('WebKitGTK', origin);
    e.goto = (url) => s.goto(url);
    e.run = (fn, arg) => s.evaluate(fn, arg);
    e.keys = (steps) => s.keys(...steps);
    e.press = (button) => s.click('[data-wd-target]', button);
    // Keys and a press given to the X server as one burst (xdotool): real
    // input, whose press the engine may hand over before the keys queued
    // ahead of it, as with a user typing fast.
    e.xburst = async (args) => {
      await promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: s.display } });
    };
    e.close = () => s.close();
    return e;
  }

  static async chromium(origin) {
    const browser = await launchChromium();
    const page = await browser.newPage({ viewport: { width: 1000, height: 620 } });
    const e = new Engine('Chromium', origin);
    e.goto = (url) => page.goto(url);
    e.run = (fn, arg) => page.evaluate(fn, arg);
    e.keys = (steps) => playwrightKeys(page, steps);
    e.press = (button) => page.click('[data-wd-target]', { button: button === 2 ? 'right' : 'left' });
    e.close = () => browser.close();
    return e;
  }

  constructor(name, origin) {
    this.name = name;
    this.origin = origin;
  }

  // The Markdown written for the case, and the state line after its steps
  // (a refusal is said there), before the save.
  async runCase(c) {
    await this.goto(`${this.origin}/notebook.html?note=${encodeURIComponent(c.note)}`);
    await poll('the note to open', () => this.run(opened));
    if (!(await this.run(placeCaret, c.caret || { at: 'end' }))) throw new Error(`no caret place ${JSON.stringify(c.caret)}`);
    for (const step of c.steps) {
      if (typeof step === 'string' || Array.isArray(step)) {
        await this.keys([step]);
      } else if (step.click || step.context) {
        const target = step.click || step.context;
        if (!(await this.run(mark, typeof target === 'string' ? { sel: target } : target)))
          throw new Error(`nothing to press: ${JSON.stringify(target)}`);
        await this.press(step.context ? 2 : 0);
      } else if (step.caret) {
        if (!(await this.run(placeCaret, step.caret))) throw new Error(`no caret place ${JSON.stringify(step.caret)}`);
      } else if (step.paste !== undefined) {
        await this.run(copyReady, step.paste);
        await this.keys([[Key.Control, 'c']]);
        await this.run(pasteReady);
        await this.keys([[Key.Control, 'v']]);
      } else if (step.burst) {
        // MiniBrowser's window stands at the screen's top left corner, the
        // page below its tool bar.
        const { before, cmd, after } = step.burst;
        const [x, y, top] = await this.run(buttonAt, cmd);
        await this.xburst(['type', '--delay', '0', '--', before]);
        await this.xburst(['mousemove', String(x), String(y + top), 'click', '1']);
        await this.xburst(['type', '--delay', '0', '--', after]);
        await poll('the burst to arrive', () => this.run(editorHas, [before, after]));
      }
    }
    const state = await this.run(stateLine);
    const md = await this.save();
    if (!c.reopen) return { md, state };
    // The note as written, opened again: it must open in the rich editor
    // (the Markdown module takes it as it is) and be written back unchanged.
    await this.goto(`${this.origin}/notebook.html?note=${encodeURIComponent(md)}`);
    await poll('the note to open again', () => this.run(reopened));
    const mode = await this.run(() => window.__nb.state().mode);
    return { md, state, reopened: { mode, md: mode === 'rich' ? await this.save() : null } };
  }

  // Ctrl+S, and the Markdown the fake disk received.
  async save() {
    const before = await this.run(writeCount);
    await this.keys([[Key.Control, 's']]);
    await poll('the write', async () => (await this.run(writeCount)) > before);
    return this.run(lastWrite);
  }
}

// A case of the shared table: the bytes written and whether its selector
// matches in the rich surface afterwards.
Engine.prototype.runShared = async function runShared(c) {
  await this.goto(`${this.origin}/notebook.html?note=${encodeURIComponent(c.body)}`);
  await poll('the note to open', () => this.run(opened));
  await this.run(caretAtEnd);
  for (const st of c.steps) {
    if (typeof st === 'string') await this.keys([st]);
    else if (st.press) await this.keys([chord(st.press)]);
    else if (!(await this.run(hookStep, st))) throw new Error(`step failed: ${JSON.stringify(st)}`);
  }
  const before = await this.run(writeCount);
  await this.keys([[Key.Control, 's']]);
  await poll('the write', async () => (await this.run(writeCount)) > before);
  return { bytes: await this.run(lastWrite), has: c.has ? await this.run(matches, c.has) : true };
};

// One engine only (the shared table's own Chromium run is the page tests').
export async function startWebKitEngine() {
  const server = await serveNotebook();
  const webkit = await Engine.webkit(server.origin);
  return {
    webkit,
    close: async () => {
      await webkit.close();
      await server.close();
    },
  };
}

// Both engines over one server, for the tests' before/after.
export async function startEngines() {
  const server = await serveNotebook();
  const [webkit, chromium] = await Promise.all([Engine.webkit(server.origin), Engine.chromium(server.origin)]);
  return {
    webkit,
    chromium,
    close: async () => {
      await Promise.all([webkit.close(), chromium.close()]);
      await server.close();
    },
  };
}
