// The notebook panel's heavy paths, side by side in one Chromium run:
//   - a 200 KB note, from read_note's answer to its first painted frame in
//     rich mode, against an anchor page that puts the same markup into a
//     contenteditable element with the panel's style;
//   - a keystroke to the painted frame while typing in that note, against the
//     same element without the page's handlers;
//   - the save's main-thread time on a 1 MB note, against Md.parse plus
//     Md.serialize of the same text.
// Prints one line per measure and PASS/FAIL against its target.
import { launchChromium } from '../../tests/pages/support/browser.mjs';
import { serveFiles } from '../../tests/pages/support/static_server.mjs';
import { allUiFiles, TYPES } from '../../tests/pages/support/ui_server.mjs';
import { pct, fmt, verdicts } from './measure.mjs';

const ROUNDS = Number(process.env.ROUNDS || 30);
const KEYS = Number(process.env.KEYS || 120);

const files = allUiFiles();
// The anchor: the panel's style around a bare contenteditable element.
files['/anchor.html'] = [TYPES.html, `<!doctype html><meta charset="utf-8">
<link rel="stylesheet" href="panel.css"><link rel="stylesheet" href="notebook.css">
<div id="nb" style="height:620px;width:720px"><div id="nb-text" contenteditable="true" spellcheck="false"></div></div>`];

// A note of every kind of block, repeated up to `size` bytes.
function noteOf(size) {
  const part = (i) => `## Section ${i}\n\nSome **bold** words, an *emphasis*, \`code\` and a [link](https://example.org/${i}).\n` +
    `A second line of the same paragraph with plain words in it to make it longer.\n\n` +
    `- first item ${i}\n- second item\n  - nested item\n- [ ] a task\n- [x] a done task\n\n` +
    `1. one\n2. two\n\n> a quote line ${i}\n\n| a | b | c |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n\n` +
    '```js\nconst x = ' + i + ';\n```\n\n';
  let out = '# Big note\n\n';
  for (let i = 0; out.length < size; i++) out += part(i);
  return out;
}

// The fake bridge of the panel: two notes with the same text; read_note is
// answered when the page calls window.__answerRead().
function bridge(text) {
  window.__held = null;
  window.__asked = null;
  window.__answerRead = () => { const h = window.__held; window.__held = null; h(); };
  window.invoke = (name, a) => {
    switch (name) {
      case 'i18n_boot': return Promise.resolve({ lang: 'zh', theme: 'dark' });
      case 'get_prefs': return Promise.resolve({ notebookRail: true });
      case 'list_notebooks':
        return Promise.resolve({ root: '/n', books: [{ name: 'w', path: 'w', depth: 0, count: 2 }], looseCount: 0 });
      case 'list_notes':
        return Promise.resolve({ book: 'w', total: 2, offset: 0,
          notes: [{ book: 'w', name: 'a', mtime: 1, size: text.length }, { book: 'w', name: 'b', mtime: 1, size: text.length }] });
      case 'read_note':
        if (!window.__bench) return Promise.resolve({ text, mtime: 1 });
        return new Promise((resolve) => {
          window.__held = () => resolve({ text, mtime: 1 });
          if (window.__asked) window.__asked();
        });
      case 'write_note': return Promise.resolve({ written: true, mtime: 2 });
      default: return Promise.resolve(null);
    }
  };
}

const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

const server = await serveFiles(files);
const browser = await launchChromium();
const { report, exitCode } = verdicts(58);

async function panelWith(text) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 620 } });
  await page.addInitScript(`(${bridge})(${JSON.stringify(text)})`);
  await page.goto(server.origin + '/notebook.html');
  await page.waitForFunction(() => window.__nb && window.__nb.state().cur && document.querySelector('#nb-text > *'));
  await page.evaluate(`window.__painted = ${painted}`);
  return page;
}

async function anchorWith(text) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 620 } });
  await page.goto(server.origin + '/anchor.html');
  await page.addScriptTag({ url: '/md.js' });
  await page.evaluate(`window.__painted = ${painted}`);
  await page.evaluate((t) => {
    const scratch = document.createElement('div');
    Md.mount(scratch, t);
    window.__markup = scratch.innerHTML;
  }, text);
  return page;
}

// Places the caret at the end of the first paragraph.
const caretInFirstParagraph = (page) => page.evaluate(() => {
  const ed = document.getElementById('nb-text');
  ed.focus();
  const p = ed.querySelector('p');
  const r = document.createRange();
  r.selectNodeContents(p);
  r.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
});

// Keystroke to frame: from the key's event time to a task after the next
// frame, for every key typed.
const instrument = (page) => page.evaluate(() => {
  window.__keys = [];
  let t0 = 0;
  window.addEventListener('keydown', (e) => { t0 = e.timeStamp; }, true);
  document.addEventListener('input', () => {
    const from = t0;
    window.__painted().then(() => window.__keys.push(performance.now() - from));
  });
});

try {
  const note = noteOf(200 * 1024);
  const panel = await panelWith(note);
  const anchor = await anchorWith(note);
  await panel.evaluate(() => { window.__bench = true; });
  const loads = [];
  const fills = [];
  for (let i = 0; i < ROUNDS; i++) {
    const name = i % 2 ? 'a' : 'b';
    loads.push(await panel.evaluate(async (n) => {
      await new Promise((r) => { window.__asked = r; window.__nb.selectNote('w', n); });
      const t0 = performance.now();
      window.__answerRead();
      await window.__painted();
      if (window.__nb.state().cur.name !== n) throw new Error('the note did not open');
      return performance.now() - t0;
    }, name));
    fills.push(await anchor.evaluate(async () => {
      const ed = document.getElementById('nb-text');
      const t0 = performance.now();
      ed.innerHTML = window.__markup;
      await window.__painted();
      return performance.now() - t0;
    }));
  }
  const l50 = pct(loads, 0.5), f50 = pct(fills, 0.5);
  report('200 KB note, answer to first frame: p50 panel / anchor', `${fmt(l50)} / ${fmt(f50)} = ${(l50 / f50).toFixed(2)}×`, '≤ 1.3×', l50 <= 1.3 * f50);

  await panel.evaluate(() => { window.__bench = false; });
  await anchor.evaluate(() => { document.getElementById('nb-text').innerHTML = window.__markup; });
  await instrument(panel);
  await instrument(anchor);
  await caretInFirstParagraph(panel);
  await caretInFirstParagraph(anchor);
  const letters = 'the quick brown fox jumps over the lazy dog ';
  for (let i = 0; i < KEYS; i++) {
    const k = letters[i % letters.length];
    await panel.keyboard.type(k);
    await panel.evaluate(() => window.__painted());
    await anchor.keyboard.type(k);
    await anchor.evaluate(() => window.__painted());
  }
  const pk = await panel.evaluate(() => window.__keys);
  const ak = await anchor.evaluate(() => window.__keys);
  const p95 = pct(pk, 0.95), a95 = pct(ak, 0.95);
  report(`keystroke to frame in the 200 KB note (${pk.length} keys): p95 panel / anchor`, `${fmt(p95)} / ${fmt(a95)} = ${(p95 / a95).toFixed(2)}×`, '≤ 1.3×', p95 <= 1.3 * a95);
  await panel.close();
  await anchor.close();

  const big = noteOf(1024 * 1024);
  const saver = await panelWith(big);
  const saves = [];
  const bases = [];
  for (let i = 0; i < Math.max(10, ROUNDS / 3); i++) {
    saves.push(await saver.evaluate(async () => {
      const t0 = performance.now();
      await window.__nb.saveNow();
      return performance.now() - t0;
    }));
    bases.push(await saver.evaluate((t) => {
      const t0 = performance.now();
      const out = Md.serialize(Md.parse(t));
      if (out.length !== t.length) throw new Error('not faithful');
      return performance.now() - t0;
    }, big));
  }
  const s50 = pct(saves, 0.5), b50 = pct(bases, 0.5);
  report('save of a 1 MB note: p50 main thread / parse+serialize', `${fmt(s50)} / ${fmt(b50)} = ${(s50 / b50).toFixed(2)}×`, '≤ 1.5×', s50 <= 1.5 * b50);
  await saver.close();
} finally {
  await browser.close();
  await server.close();
}
process.exit(exitCode());
