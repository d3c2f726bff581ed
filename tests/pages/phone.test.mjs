// The phone's note and file viewers as the phone's browser shows them:
// Chromium with a phone-sized touch viewport against the phone server of a
// whole program (tests/phone/pages_server, built with the tests) in a
// temporary folder holding the notes and files these tests read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { launchChromium } from './support/browser.mjs';
import { serveFiles } from './support/static_server.mjs';
import { uiDir, allUiFiles } from './support/ui_server.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// A 2 x 2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFElEQVR4nGP8z8Dwn4GBgYGJAQoAHxcCAr7q5d8AAAAASUVORK5CYII=', 'base64');

// One second of a 440 Hz tone, 8 kHz mono 16-bit PCM.
function wav() {
  const rate = 8000, n = rate * 2;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

const env = { dir: '', files: '', port: 0, token: '', origin: '', browser: null, child: null, ui: null };

function helper() {
  const candidates = [process.env.BUILD_DIR, 'build', 'build-ci'].filter(Boolean)
    .map((d) => join(d.startsWith('/') ? d : join(repo, d), 'tests', 'phone', 'tavix_phone_pages'));
  const bin = candidates.find((c) => existsSync(c));
  assert.ok(bin, 'tavix_phone_pages is built with the tests (looked in ' + candidates.join(', ') + ')');
  return bin;
}

function put(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

before(async () => {
  env.dir = mkdtempSync(join(tmpdir(), 'tavix-phone-pages-'));
  const notes = join(env.dir, 'config', 'notes');
  put(join(notes, 'book', 'n.md'), '# Title\n\nSome **bold** text.\n\n![a](assets/a.png)\n\n![b](../x.png)\n\n![c](https://example.com/c.png)\n');
  put(join(notes, 'book', 'assets', 'a.png'), PNG);
  env.files = join(env.dir, 'files');
  put(join(env.files, 'hello.txt'), 'hello from the PC\n');
  put(join(env.files, 'big.txt'), 'x'.repeat(300 * 1024));
  put(join(env.files, 'pic.png'), PNG);
  put(join(env.files, 'tone.wav'), wav());
  put(join(env.files, 'doc.pdf'), '%PDF-1.4\n');
  mkdirSync(join(env.files, 'folder'), { recursive: true });

  env.child = spawn(helper(), [env.dir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: env.child.stdout });
    lines.once('line', resolve);
    env.child.once('exit', (code) => reject(new Error('the phone server ended with ' + code)));
  });
  ({ port: env.port, token: env.token } = JSON.parse(first));
  env.origin = `http://127.0.0.1:${env.port}`;
  env.browser = await launchChromium();
  // The notebook panel's own style sheets, for the computed-style comparison.
  const files = allUiFiles();
  files['/nb.html'] = ['text/html; charset=utf-8', '<!DOCTYPE html><html data-theme="dark"><head>' +
    '<link rel="stylesheet" href="styles.css"><link rel="stylesheet" href="panel.css"><link rel="stylesheet" href="notebook.css">' +
    '</head><body><div id="nb"><div id="nb-text"><p>x</p></div><div id="nb-empty">y</div></div></body></html>'];
  env.ui = await serveFiles(files);
});

after(async () => {
  await env.browser?.close();
  await env.ui?.close();
  if (env.child) {
    env.child.stdin.end();
    await new Promise((r) => (env.child.exitCode !== null ? r() : env.child.once('exit', r)));
  }
  rmSync(env.dir, { recursive: true, force: true });
});

// A page of the phone: a phone-sized touch screen; every content security
// policy violation is kept.
async function phonePage() {
  const context = await env.browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
    isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  page.responses = [];
  page.on('response', (r) => page.responses.push(r));
  return page;
}

async function done(page) {
  assert.deepEqual(await page.evaluate(() => window.__csp), [], 'no content security policy violation');
  await page.context().close();
}

const noteUrl = (query) => `${env.origin}/phone/notes/view?token=${env.token}${query}`;
const fileUrl = (path, extra = '') => `${env.origin}/phone/files/view?token=${env.token}${extra}` +
  (path == null ? '' : '&path=' + encodeURIComponent(path));
const shown = (page) => page.waitForFunction(() => {
  const e = document.getElementById('nb-empty');
  return e && (e.hidden || e.classList.contains('warn'));
});

test('the note viewer: language, theme and the token on every sub-resource; light stays light', async () => {
  const page = await phonePage();
  await page.goto(noteUrl('&book=book&name=n&theme=light&lang=en'));
  await shown(page);
  const facts = await page.evaluate(() => ({
    lang: document.documentElement.getAttribute('lang'),
    theme: document.documentElement.getAttribute('data-theme'),
    meta: document.querySelector('meta[name="tavix-token"]').content,
    subs: [...document.querySelectorAll('link[rel=stylesheet], script[src]')].map((e) => e.getAttribute('href') || e.getAttribute('src')),
    title: document.title,
  }));
  assert.equal(facts.lang, 'en');
  assert.equal(facts.theme, 'light', 'the stub answers the page theme, so the boot keeps it');
  assert.equal(facts.meta, env.token);
  assert.equal(facts.subs.length, 5);
  for (const s of facts.subs) assert.ok(s.includes('token=' + env.token), s);
  assert.ok(facts.subs.find((s) => s.startsWith('/phone/app/i18n.js')).endsWith('&lang=en'));
  assert.equal(facts.title, 'Note');
  const dark = await phonePage();
  await dark.goto(noteUrl('&book=book&name=n&theme=LIGHT'));
  await shown(dark);
  assert.equal(await dark.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  assert.equal(await dark.evaluate(() => document.documentElement.getAttribute('lang')), 'zh-CN');
  await done(dark);
  await done(page);
});

test('the note viewer: assets/a.png loads; another folder and a web address are broken placeholders', async () => {
  const page = await phonePage();
  await page.goto(noteUrl('&book=book&name=n'));
  await shown(page);
  await page.waitForFunction(() => [...document.querySelectorAll('#nb-text img')].every((i) => i.complete));
  const imgs = await page.evaluate(() => [...document.querySelectorAll('#nb-text img')].map((i) => ({
    src: i.getAttribute('data-md-src'), w: i.naturalWidth, broken: i.classList.contains('nb-broken'),
  })));
  assert.deepEqual(imgs, [
    { src: 'assets/a.png', w: 2, broken: false },
    { src: '../x.png', w: 0, broken: true },
    { src: 'https://example.com/c.png', w: 0, broken: true },
  ]);
  assert.equal(await page.evaluate(() => document.querySelector('#nb-text strong, #nb-text b')?.textContent), 'bold');
  await done(page);
});

test('the note viewer draws with the notes panel rules of the shared style sheet', async () => {
  const props = ['display', 'flex-direction', 'position', 'overflow-y', 'white-space', 'overflow-wrap', 'box-sizing',
    'align-items', 'justify-content', 'min-height', 'outline-style'];
  const read = (page) => page.evaluate((names) => Object.fromEntries(['nb', 'nb-text', 'nb-empty'].map((id) => {
    const el = document.getElementById(id);
    const wasHidden = el.hidden;
    el.hidden = false;
    const cs = getComputedStyle(el);
    const out = Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
    el.hidden = wasHidden;
    return [id, out];
  })), props);
  const panel = await phonePage();
  await panel.goto(env.ui.origin + '/nb.html');
  const viewer = await phonePage();
  await viewer.goto(noteUrl('&book=book&name=n'));
  await shown(viewer);
  const a = await read(panel), b = await read(viewer);
  assert.equal(b.nb.display, 'flex');
  assert.equal(b['nb-text']['white-space'], 'pre-wrap');
  assert.deepEqual(b, a);
  await done(viewer);
  await panel.context().close();
});

test('the note viewer without a book, and with a token no longer valid', async () => {
  const page = await phonePage();
  await page.goto(noteUrl('&name=n'));
  await page.waitForFunction(() => document.getElementById('nb-empty').textContent !== '');
  assert.equal(await page.textContent('#nb-empty'), '读不出来');
  assert.ok(await page.evaluate(() => document.getElementById('nb-empty').classList.contains('warn')));
  await done(page);

  // The page was served; the pairing changed since: the note's request is refused.
  const stale = await phonePage();
  await stale.route('**/phone/notes/book/n*', (route) => route.continue({
    headers: { ...route.request().headers(), authorization: 'Bearer ' + '0'.repeat(64) } }));
  await stale.goto(noteUrl('&book=book&name=n'));
  await shown(stale);
  assert.equal(await stale.textContent('#nb-empty'), '配对已失效，请在 dock 的「手机端」里重新扫码');
  assert.ok(stale.responses.some((r) => r.url().includes('/phone/notes/book/n') && r.status() === 401));
  await done(stale);
});

const settled = (page) => page.waitForFunction(() => !document.getElementById('status') ||
  document.getElementById('status').textContent !== '正在读取…' && document.getElementById('status').textContent !== 'Reading…' ||
  document.querySelector('#stage .error'));

test('the file viewer: a text, a long text, a picture, a folder, a PDF and no path', async () => {
  const page = await phonePage();
  // Written when the file's tests began, which on a loaded machine can be
  // minutes before this one: "刚刚" is about its time as of now.
  const now = new Date();
  utimesSync(join(env.files, 'hello.txt'), now, now);
  await page.goto(fileUrl(join(env.files, 'hello.txt')));
  await page.waitForSelector('pre.text');
  assert.equal(await page.textContent('pre.text'), 'hello from the PC\n');
  assert.equal(await page.textContent('#name'), 'hello.txt');
  assert.match(await page.textContent('#meta'), /^18 B · 刚刚 · /);
  await done(page);

  const big = await phonePage();
  await big.goto(fileUrl(join(env.files, 'big.txt')));
  await big.waitForSelector('pre.text');
  assert.equal((await big.textContent('pre.text')).length, 262144);
  assert.equal(await big.textContent('.note'), '只显示开头的一部分（这个文件共 300 KB）');
  await done(big);

  const pic = await phonePage();
  await pic.goto(fileUrl(join(env.files, 'pic.png')));
  await pic.waitForSelector('img.pic');
  await pic.waitForFunction(() => document.querySelector('img.pic').complete);
  assert.equal(await pic.evaluate(() => document.querySelector('img.pic').naturalWidth), 2);
  await done(pic);

  const folder = await phonePage();
  await folder.goto(fileUrl(join(env.files, 'folder')));
  await folder.waitForSelector('.card');
  const rows = await folder.evaluate(() => [...document.querySelectorAll('.card dt')].map((d) => d.textContent));
  assert.deepEqual(rows, ['类型', '修改时间', '所在位置']);
  assert.equal(await folder.textContent('.card dd'), '文件夹');
  await done(folder);

  const pdf = await phonePage();
  await pdf.goto(fileUrl(join(env.files, 'doc.pdf')));
  await pdf.waitForSelector('.note');
  assert.match(await pdf.textContent('.note'), /^手机上预览不了 PDF。/);
  assert.equal(await pdf.evaluate(() => document.querySelector('.card dd').textContent), '.pdf（其他）');
  await done(pdf);

  const none = await phonePage();
  await none.goto(fileUrl(null));
  await none.waitForFunction(() => document.getElementById('status').classList.contains('error'));
  assert.equal(await none.textContent('#status'), '地址里没有 path 参数，不知道要预览哪个文件。');
  await done(none);
});

test('the file viewer plays a WAV and seeks in it through ranges the server answers', async () => {
  const page = await phonePage();
  await page.goto(fileUrl(join(env.files, 'tone.wav')));
  await page.waitForSelector('audio.clip');
  await page.waitForFunction(() => document.querySelector('audio.clip').readyState >= 1);
  assert.ok(Math.abs(await page.evaluate(() => document.querySelector('audio.clip').duration) - 2) < 0.05);
  const before = page.responses.length;
  await page.evaluate(() => { const a = document.querySelector('audio.clip'); a.muted = true; return a.play(); });
  await page.evaluate(() => { document.querySelector('audio.clip').currentTime = 1.5; });
  await page.waitForFunction(() => document.querySelector('audio.clip').currentTime >= 1.5);
  const ranges = page.responses.filter((r) => r.url().includes('/phone/files/raw') && r.status() === 206);
  assert.ok(ranges.length >= 1, 'the server answered byte ranges');
  for (const r of ranges) {
    assert.equal(r.headers()['accept-ranges'], 'bytes');
    assert.match(r.headers()['content-range'], /^bytes \d+-\d+\/32044$/);
  }
  assert.ok(page.responses.length >= before);
  await done(page);
});

test('the file viewer in English', async () => {
  // Modified now, whenever this test comes after the folder was made: the
  // line below says "just now" only within the minute.
  const now = new Date();
  utimesSync(join(env.files, 'folder'), now, now);
  const page = await phonePage();
  await page.goto(fileUrl(join(env.files, 'folder'), '&lang=en'));
  await page.waitForSelector('.card');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('lang')), 'en');
  const rows = await page.evaluate(() => [...document.querySelectorAll('.card dt')].map((d) => d.textContent));
  assert.deepEqual(rows, ['Type', 'Modified', 'Location']);
  assert.match(await page.textContent('#meta'), /^Folder · just now · /);
  await done(page);
});

test('the app files are the dock\'s own assets byte for byte', async () => {
  const get = async (path) => {
    const r = await fetch(env.origin + path, { headers: { Authorization: 'Bearer ' + env.token } });
    return { status: r.status, type: r.headers.get('content-type'), body: Buffer.from(await r.arrayBuffer()) };
  };
  const css = await get('/phone/app/styles.css');
  assert.equal(css.type, 'text/css; charset=utf-8');
  assert.ok(css.body.equals(readFileSync(join(uiDir, 'styles.css'))));
  const md = await get('/phone/app/md.js');
  assert.ok(md.body.equals(readFileSync(join(uiDir, 'md.js'))));
  const dict = await get('/phone/app/i18n.json');
  assert.ok(dict.body.equals(readFileSync(join(uiDir, 'i18n', 'en.json'))));
  const shared = readFileSync(join(uiDir, 'i18n.js'));
  for (const [query, english] of [['', false], ['?lang=en', true]]) {
    const js = await get('/phone/app/i18n.js' + query);
    const cut = js.body.indexOf('\n') + 1;
    assert.ok(js.body.subarray(cut).equals(shared), 'the stub line, then the shared script');
    const stub = js.body.subarray(0, cut).toString();
    assert.equal(stub.includes('/phone/app/i18n.json?token=' + env.token), english);
  }
  const app = await get('/phone/app/app.js');
  assert.equal(app.status, 404);
  assert.deepEqual(JSON.parse(app.body), { error: '没有这个文件：app.js' });
});
