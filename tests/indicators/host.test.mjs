// The indicator host script (resources/indicator-host.js) under real node,
// spoken to over its own pipes as the dock speaks to it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, '..', '..', 'resources', 'indicator-host.js');

const folders = [];
const children = [];
after(() => {
  // A test that failed before closing its host must not keep this file running.
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  for (const f of folders) rmSync(f, { recursive: true, force: true });
});

// A host in a folder of its own; `dictionary` becomes its i18n.json.
function startHost({ lang = 'zh', dictionary, name = 'probe' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tavix-host-test-'));
  folders.push(dir);
  const script = join(dir, 'indicator-host.js');
  copyFileSync(source, script);
  if (dictionary) writeFileSync(join(dir, 'i18n.json'), JSON.stringify(dictionary));
  const child = spawn(process.execPath, [script, '--name', name, '--cwd', dir, '--lang', lang], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  children.push(child);
  const frames = [];
  const waiting = [];
  let carry = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    carry += d;
    let nl;
    while ((nl = carry.indexOf('\n')) >= 0) {
      const line = carry.slice(0, nl);
      carry = carry.slice(nl + 1);
      const f = JSON.parse(line);
      frames.push(f);
      for (const w of [...waiting]) {
        if (w.match(f)) {
          waiting.splice(waiting.indexOf(w), 1);
          w.resolve(f);
        }
      }
    }
  });
  let n = 0;
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const host = {
    frames,
    child,
    exited,
    // The first frame (already seen or still to come) that matches.
    next(match, seenFrom = 0) {
      const seen = frames.slice(seenFrom).find(match);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no frame in time')), 5000);
        waiting.push({ match, resolve: (f) => { clearTimeout(timer); resolve(f); } });
      });
    },
    write(frame) {
      child.stdin.write(JSON.stringify(frame) + '\n');
    },
    // A request of the dock's; resolves with its reply.
    request(op, args = {}) {
      const id = 'r' + ++n;
      host.write({ args, id, op });
      return host.next((f) => f.id === id && 'ok' in f);
    },
    logs() {
      return frames.filter((f) => f.ev === 'log').map((f) => f.msg);
    },
    dots() {
      return frames.filter((f) => f.ev === 'indicator').map((f) => f.args);
    },
    async close() {
      child.stdin.end();
      const code = await exited;
      rmSync(dir, { recursive: true, force: true });
      return code;
    },
  };
  return host;
}

test('ready comes first, and load is answered before the top-level code ends', async () => {
  const h = startHost({ name: 'my dot' });
  const ready = await h.next((f) => f.ev === 'ready');
  assert.equal(ready.args.name, 'my dot');
  assert.equal(ready.args.node, process.version);
  const reply = await h.request('load', {
    script: 'await new Promise((r) => setTimeout(r, 300));\nhost.onStart(() => host.log("started"));',
  });
  assert.deepEqual(reply.result, { ok: true });
  assert.deepEqual(h.logs(), []);
  await h.next((f) => f.ev === 'log' && f.msg === 'started');
  assert.equal(await h.close(), 0);
});

test('a stale top-level completion runs no start handlers; stop raises the generation too', async () => {
  const h = startHost();
  await h.request('load', { script: 'await new Promise((r) => setTimeout(r, 200));\nhost.onStart(() => host.log("first"));' });
  await h.request('load', { script: 'host.onStart(() => host.log("second"));' });
  await h.next((f) => f.msg === 'second');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(h.logs(), ['second']);

  const g = startHost();
  await g.request('load', {
    script: 'host.onStop(() => host.log("stopping"));\nawait new Promise((r) => setTimeout(r, 200));\nhost.onStart(() => host.log("late"));',
  });
  const stopped = await g.request('stop');
  assert.deepEqual(stopped.result, { ok: true });
  assert.equal(await g.exited, 0);
  assert.deepEqual(g.logs(), ['stopping']);
  await h.close();
});

test('errors: a syntax error, a throw in the first line and failing handlers, in order', async () => {
  const h = startHost();
  const bad = await h.request('load', { script: 'let = ;' });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /^脚本语法错误：/);
  // The red dot is its own frame, sent before the reply.
  const syntaxDot = await h.next((f) => f.ev === 'indicator' && f.args.text === '脚本错误');
  assert.deepEqual(syntaxDot.args, { color: '#f85149', blink: false, text: '脚本错误' });

  const thrown = await h.request('load', { script: 'throw new Error("top")' });
  assert.equal(thrown.ok, true);
  const log = await h.next((f) => f.ev === 'log' && f.msg.startsWith('脚本报错：'));
  assert.match(log.msg, /^脚本报错：top \(at indicator\.js:2:\d+\)$/);
  const red = await h.next((f) => f.ev === 'indicator' && f.args.text === '脚本报错');
  assert.deepEqual(red.args, { color: '#f85149', blink: false, text: '脚本报错' });

  await h.request('load', {
    script: [
      'host.onClick(() => host.log("one"));',
      'host.onClick(async () => { throw new Error("two") });',
      'host.onClick(() => host.log("three"));',
      'host.onTick(() => { throw "x".repeat(500) });',
    ].join('\n'),
  });
  const from = h.frames.length;
  assert.deepEqual((await h.request('click')).result, { bound: true });
  const clickLogs = h.frames.slice(from).filter((f) => f.ev === 'log').map((f) => f.msg);
  assert.equal(clickLogs[0], 'one');
  assert.match(clickLogs[1], /^onClick 抛错：two \(at .*indicator\.js:3:\d+\)$/);
  assert.equal(clickLogs[2], 'three');
  await h.request('tick');
  const tickLog = h.logs().at(-1);
  assert.equal(tickLog, 'onTick 抛错：' + 'x'.repeat(400));

  const unknown = await h.request('dance');
  assert.deepEqual([unknown.ok, unknown.error], [false, '未知指令 dance']);
  await h.close();
});

test('a tick during a tick is skipped; a click without handlers is not bound', async () => {
  const h = startHost();
  await h.request('load', { script: 'host.onTick(() => new Promise((r) => setTimeout(r, 300)));' });
  const first = h.request('tick');
  const second = await h.request('tick');
  assert.deepEqual(second.result, { skipped: true });
  assert.deepEqual((await first).result, { ok: true });
  assert.deepEqual((await h.request('click')).result, { bound: false });
  await h.close();
});

test('setIndicator merges into the whole dot', async () => {
  const h = startHost();
  await h.request('load', {
    script: [
      'host.setIndicator({ color: " #3fb950 ", blink: true, text: "up" });',
      'host.setIndicator({ text: "7" });',
      'host.setIndicator({ color: "   ", blink: "no", text: 5 });',
      'host.setIndicator();',
    ].join('\n'),
  });
  await h.next(() => h.dots().length === 4);
  assert.deepEqual(h.dots(), [
    { color: '#3fb950', blink: true, text: 'up' },
    { color: '#3fb950', blink: true, text: '7' },
    { color: '#3fb950', blink: true, text: '7' },
    { color: '#3fb950', blink: true, text: '7' },
  ]);
  await h.close();
});

test('requests to the dock: http.get, a stream, open and a failed reply', async () => {
  const h = startHost({ name: 'dot' });
  await h.request('load', {
    script: [
      'const r = await host.http.get("http://x/", { method: "post", headers: { a: "1" } });',
      'host.log(r.status, r.ok, r.text(), r.json().n);',
      'const chunks = [];',
      'const s = await host.http.stream("http://x/s", (d) => chunks.push(d));',
      'host.log(s.status, chunks.join(""));',
      'await host.request("http://x/w");',
      'await host.request({ url: "http://x/v", name: "" });',
      'try { await host.http.get("file:///etc/passwd") } catch (e) { host.log("failed", e.message) }',
    ].join('\n'),
  });
  const get = await h.next((f) => f.op === 'http.get');
  assert.deepEqual(get.args, { url: 'http://x/', method: 'post', headers: { a: '1' } });
  h.write({ id: get.id, ok: true, result: { body: '{"n":3}', headers: [], status: 200, truncated: false } });
  await h.next((f) => f.msg === '200 true {"n":3} 3');
  const stream = await h.next((f) => f.op === 'http.stream');
  h.write({ data: 'ab', ev: 'chunk', id: stream.id });
  h.write({ data: 'c', ev: 'chunk', id: stream.id });
  h.write({ ev: 'done', id: stream.id, status: 206 });
  await h.next((f) => f.msg === '206 abc');
  for (const url of ['http://x/w', 'http://x/v']) {
    const open = await h.next((f) => f.op === 'open' && f.args.url === url);
    assert.deepEqual(open.args, { url, name: 'dot' });
    h.write({ id: open.id, ok: true, result: {} });
  }
  const file = await h.next((f) => f.op === 'http.get' && f.args.url.startsWith('file:'));
  h.write({ error: '', id: file.id, ok: false });
  await h.next((f) => f.msg === 'failed 调用失败');
  await h.close();
});

test('--lang en translates the host texts only', async () => {
  const h = startHost({
    lang: 'en',
    dictionary: { '脚本语法错误：': 'Script syntax error: ', '未知指令 ': 'Unknown command ', 你好: 'hello' },
  });
  const bad = await h.request('load', { script: 'let = ;\nhost.log("你好")' });
  assert.match(bad.error, /^Script syntax error: /);
  await h.request('load', { script: 'host.log("你好")' });
  await h.next((f) => f.ev === 'log');
  assert.deepEqual(h.logs(), ['你好']);
  assert.equal((await h.request('x')).error, 'Unknown command x');
  assert.equal(await h.close(), 0);
});
