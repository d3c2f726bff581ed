// The dock page's sync client (ui/sync.js, loaded by ui/index.html) in
// Chromium against a fake bridge and the test sync peer: the address, the
// first decision, reconnect delays, the rejected key, have/need, forced push
// and pull, and the status it writes with set_sync_meta.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'node:net';
import { useDockPage } from './support/dock_page.mjs';
import { startSyncPeer } from './support/sync_peer.mjs';
import { pauseClock } from './support/clock.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const dock = useDockPage({ '/sync.js': ['text/javascript', readFileSync(join(ui, 'sync.js'))] });

const ITEMS = [{ id: '1', name: 'Mail', hidden: false }, { id: '2', name: 'Wiki', hidden: false }];
const ICONS = { 'https://a/': { sha: 'aaaa' }, 'https://b/': { sha: 'bbbb' }, 'https://c/': { sha: '' } };
const BLOBS = { aaaa: 'QUFB', bbbb: 'QkJC' };

const peers = [];
after(async () => { for (const p of peers) await p.close(); });
async function peerOf(opts) {
  const p = await startSyncPeer(opts);
  peers.push(p);
  return p;
}

// The fake bridge: get_sync_state answers the local snapshot (blobs only for
// "need"), get_sync_meta from window.__meta; every call is recorded.
async function openDock({ prefs = {}, meta = { updatedAt: '2026-01-02T00:00:00+00:00' }, updatedAt = '2026-01-02T00:00:00+00:00', clock = false } = {}) {
  const page = await dock.browser.newPage({ viewport: { width: 60, height: 600 } });
  if (clock) {
    // Paused: timers fire only when a test runs the clock.
    await pauseClock(page, new Date('2026-03-01T00:00:01Z'));
  }
  await page.addInitScript(([pr, mt, stamp, items, icons, blobs]) => {
    window.__calls = [];
    window.__prefs = pr;
    window.__meta = mt;
    window.__snap = { items, icons, blobs, updatedAt: stamp, device: 'desk' };
    window.__applyFail = '';
    window.listen = () => () => {};
    const answer = (name, args) => {
      if (name === 'list_items') return window.__snap.items;
      if (name === 'get_prefs') return window.__prefs;
      if (name === 'get_sync_meta') return window.__meta;
      if (name === 'get_sync_state') {
        const need = (args && args.need) || [];
        const b = {};
        for (const h of need) if (h in window.__snap.blobs) b[h] = window.__snap.blobs[h];
        return { ...window.__snap, blobs: b };
      }
      if (name === 'apply_sync_state') {
        // The program's argument reader: a value of another type is refused.
        const texts = (o) => o && typeof o === 'object' && !Array.isArray(o) && Object.values(o).every((v) => typeof v === 'string');
        const bad = !Array.isArray(args.items) ? 'items' : !texts(args.blobs) ? 'blobs' : typeof args.updatedAt !== 'string' ? 'updatedAt' : '';
        if (bad) throw `invalid args \`${bad}\` for command \`apply_sync_state\``;
        if (window.__applyFail) throw window.__applyFail;
        return { items: args.items.length, blobs: Object.keys(args.blobs).length, dropped: 0 };
      }
      return null;
    };
    // window.__applyDelay(n): how long the n-th apply (from 0) takes to
    // answer; window.__stored is the item list of the apply that answered last.
    window.__applyDelay = null;
    window.__applying = 0;
    window.__stored = null;
    window.invoke = (name, args) => {
      window.__calls.push([name, args]);
      let v;
      try { v = structuredClone(answer(name, args)); } catch (e) { return Promise.reject(e); }
      if (name !== 'apply_sync_state' || !window.__applyDelay) return Promise.resolve(v);
      const n = window.__calls.filter((c) => c[0] === 'apply_sync_state').length - 1;
      window.__applying++;
      return new Promise((r) => setTimeout(r, window.__applyDelay(n))).then(() => {
        window.__applying--;
        window.__stored = args.items;
        return v;
      });
    };
  }, [{ iconSize: 34, showLabels: true, syncKey: '', serverUrl: '', ...prefs }, meta, updatedAt, ITEMS, ICONS, BLOBS]);
  await page.goto(`${dock.origin}/index.html`);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const metas = (page) => calls(page, 'set_sync_meta');
const waitMeta = (page, pred, what) => page.waitForFunction(
  (src) => window.__calls.some((c) => c[0] === 'set_sync_meta' && new Function('m', 'return ' + src)(c[1])),
  pred, { timeout: 15000 }).catch(async (e) => { throw new Error(`${what}: ${e.message}\n${JSON.stringify(await metas(page))}`); });

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

test('the socket address: trailing slashes go, http becomes ws and https wss', async () => {
  const page = await openDock();
  // The page learns the address from the preferences and opens a WebSocket
  // to it; record the address by standing in for the constructor.
  const urls = await page.evaluate(async () => {
    const seen = [];
    const Real = window.WebSocket;
    window.WebSocket = function (u) { seen.push(u); throw new Error('no network here'); };
    window.WebSocket.OPEN = Real.OPEN;
    for (const [i, s] of ['https://h//', 'http://h:8080/base/', 'https://h'].entries()) {
      window.__prefs = { syncKey: 'k' + i, serverUrl: s };
      window.__syncApplyPrefs();
      const n = seen.length;
      await new Promise((r) => { const t = setInterval(() => { if (seen.length > n) { clearInterval(t); r(); } }, 5); });
    }
    return seen;
  });
  assert.deepEqual(urls, ['wss://h/ws/sync', 'ws://h:8080/base/ws/sync', 'wss://h/ws/sync']);
  await page.close();
});

test('a blank key: no socket, status off with peers 0, serverRev and lastSyncAt left alone', async () => {
  const page = await openDock({ prefs: { syncKey: '   ', serverUrl: 'http://127.0.0.1:1' } });
  await waitMeta(page, 'm.status === "off"', 'off');
  assert.deepEqual(await metas(page), [{ status: 'off', error: '', peers: 0 }]);
  assert.equal((await calls(page, 'get_sync_state')).length, 0);
  await page.close();
});

// The first decision, one fresh peer and page per row. "local" is the
// stored stamp of get_sync_meta; "" means this machine never synced.
test('first decision: empty server, later, earlier, equal, never synced', async () => {
  const T1 = '2026-01-01T00:00:00+00:00';
  const T2 = '2026-01-02T00:00:00+00:00';
  const SERVER_ITEMS = [{ id: '9', name: 'Remote', hidden: false }];
  const rows = [
    { name: 'empty server', server: { items: [], updatedAt: T2 }, local: T1, want: 'push' },
    { name: 'local later', server: { items: SERVER_ITEMS, updatedAt: T1 }, local: T2, want: 'push' },
    { name: 'local earlier', server: { items: SERVER_ITEMS, updatedAt: T2 }, local: T1, want: 'pull' },
    { name: 'equal', server: { items: SERVER_ITEMS, updatedAt: T2 }, local: T2, want: 'none' },
    { name: 'never synced, server older', server: { items: SERVER_ITEMS, updatedAt: T1 }, local: '', want: 'pull' },
    // No empty server: the apply refuses it and says so; nothing is pushed over it.
    { name: 'items of another type', server: { items: 'zzz', updatedAt: T1 }, local: T2, want: 'pull', status: 'error' },
  ];
  for (const row of rows) {
    const peer = await peerOf({ state: row.server });
    const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url }, meta: { updatedAt: row.local } });
    await peer.waitFor((fs) => fs.some((f) => f.t === 'hello'));
    if (row.want === 'push') await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
    else if (row.want === 'pull') await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'apply_sync_state'));
    await waitMeta(page, `m.status === "${row.status || 'connected'}"`, row.name);
    await new Promise((r) => setTimeout(r, 150));
    const applied = await calls(page, 'apply_sync_state');
    assert.equal(peer.count('push'), row.want === 'push' ? 1 : 0, `${row.name}: pushes`);
    assert.equal(applied.length, row.want === 'pull' ? 1 : 0, `${row.name}: applies`);
    if (row.want === 'pull') assert.deepEqual(applied[0].items, row.server.items, row.name);
    const hello = peer.frames.find((f) => f.t === 'hello');
    assert.deepEqual([hello.key, hello.device, hello.have], ['k1', 'desk', ['aaaa', 'bbbb']], row.name);
    await page.close();
  }
});

test('reconnect delays 1, 2, 4 ... seconds, capped at 30, back to 1 after an open', async () => {
  const port = await freePort();
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: `http://127.0.0.1:${port}` }, clock: true });
  const retries = async () => (await metas(page)).filter((m) => m.status === 'error').map((m) => m.error);
  const attempts = async () => (await metas(page)).filter((m) => m.status === 'connecting').length;
  const waitRetries = (n) => page.waitForFunction((k) => window.__calls.filter((c) => c[0] === 'set_sync_meta' && c[1].status === 'error').length >= k, n);
  await waitRetries(1);
  const secs = [1, 2, 4, 8, 16, 30, 30];
  for (let i = 0; i < secs.length - 1; i++) {
    const before = await attempts();
    await page.clock.runFor(secs[i] * 1000 - 1);
    assert.equal(await attempts(), before, `no attempt before ${secs[i]} s: ${JSON.stringify(await metas(page))}`);
    await page.clock.runFor(1);
    await waitRetries(i + 2);
  }
  assert.deepEqual(await retries(), secs.map((s) => `连接失败，${s} 秒后重试`));
  await page.close();
});

test('close code 4401: reported once, no reconnect, also after broadcasts with the same key', async () => {
  const peer = await peerOf({ keys: ['other'] });
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url }, clock: true });
  await waitMeta(page, 'm.error === "密钥无效或已被删除"', '4401');
  for (let i = 0; i < 3; i++) await page.evaluate(() => window.__syncApplyPrefs());
  await page.clock.runFor(120000);
  await new Promise((r) => setTimeout(r, 200));
  const errors = (await metas(page)).filter((m) => m.status === 'error');
  assert.deepEqual(errors.map((m) => m.error), ['密钥无效或已被删除']);
  assert.equal(peer.connections, 1);
  await page.close();
});

test('ack and peers: rev kept without one, have list replaced, lastSyncAt stamped', async () => {
  const peer = await peerOf({ state: { items: [] } });
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url } });
  await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
  await waitMeta(page, 'm.status === "connected" && m.serverRev === 1', 'first ack');
  peer.send({ t: 'ack' });
  peer.send({ t: 'peers', peers: ['desk', 'laptop'] });
  await waitMeta(page, 'm.peers === 2', 'peers');
  const last = (await metas(page)).at(-1);
  assert.equal(last.serverRev, 1, 'an ack without rev keeps rev');
  assert.match(last.lastSyncAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$/);
  peer.send({ t: 'err' });
  await waitMeta(page, 'm.error === "服务端拒绝了这个请求"', 'err');
  peer.send({ t: 'bye', err: 'maintenance' });
  await waitMeta(page, 'm.error === "maintenance"', 'bye');
  await page.close();
});

test('have/need: the first push carries only the blobs the server lacks, a routine push none', async () => {
  const peer = await peerOf({ state: { items: [], blobs: { aaaa: 'QUFB' } } });
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url } });
  await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
  const first = peer.frames.find((f) => f.t === 'push');
  assert.deepEqual(first.blobs, { bbbb: 'QkJC' });
  assert.deepEqual(first.items, ITEMS);
  assert.deepEqual(first.icons, ICONS);
  await waitMeta(page, 'm.serverRev === 1', 'ack');
  await page.evaluate(() => window.__syncLocalChange());
  await peer.waitFor((fs) => fs.filter((f) => f.t === 'push').length === 2);
  assert.deepEqual(peer.frames.filter((f) => f.t === 'push')[1].blobs, {});
  const needs = (await calls(page, 'get_sync_state')).map((a) => a.need);
  assert.equal(needs.filter((n) => n.length).length, 1, 'the second read with need happens only when the server lacks some');
  await page.close();
});

test('a state from another device is applied and never pushed back', async () => {
  const peer = await peerOf({ state: { items: [] } });
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url } });
  await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
  await waitMeta(page, 'm.serverRev === 1', 'ack');
  const remote = [...ITEMS, { id: '3', name: 'Third', hidden: false }];
  peer.sendState({ rev: 5, items: remote, updatedAt: '2030-01-01T00:00:00+00:00' });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'apply_sync_state'));
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual((await calls(page, 'apply_sync_state'))[0].items, remote);
  assert.equal(peer.count('push'), 1);
  await waitMeta(page, 'm.serverRev === 5 && m.status === "connected"', 'applied');

  await page.evaluate(() => { window.__applyFail = 'disk full'; });
  peer.sendState({ rev: 6 });
  await waitMeta(page, 'm.error === "应用服务端数据失败：disk full"', 'apply failure');
  await page.close();
});

test('forced pull is applied while local is newer; forced push pushes; pull while disconnected refused', async () => {
  const peer = await peerOf({ state: { items: [{ id: '9', name: 'Old' }], updatedAt: '2020-01-01T00:00:00+00:00' } });
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url }, meta: { updatedAt: '2026-01-01T00:00:00+00:00' } });
  await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
  await waitMeta(page, 'm.serverRev === 1', 'ack');
  await page.evaluate(() => window.__syncForce('pull'));
  await peer.waitFor((fs) => fs.some((f) => f.t === 'pull'));
  assert.deepEqual(peer.frames.find((f) => f.t === 'pull').have, ['aaaa', 'bbbb']);
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'apply_sync_state'));
  await page.evaluate(() => window.__syncForce('push'));
  await peer.waitFor((fs) => fs.filter((f) => f.t === 'push').length === 2);

  peer.keys.clear();
  peer.closeAll(4401);
  await waitMeta(page, 'm.error === "密钥无效或已被删除"', 'closed');
  await page.evaluate(() => window.__syncForce('pull'));
  await waitMeta(page, 'm.error === "还没有连上服务端"', 'pull while disconnected');
  assert.equal(peer.count('pull'), 1);
  await page.close();
});

test('a ping every 25 seconds while open', async () => {
  const peer = await peerOf({ state: { items: [] } });
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url }, clock: true });
  await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
  await page.clock.runFor(24999);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(peer.count('ping'), 0);
  await page.clock.runFor(1);
  await peer.waitFor((fs) => fs.filter((f) => f.t === 'ping').length === 1);
  await page.clock.runFor(50000);
  await peer.waitFor((fs) => fs.filter((f) => f.t === 'ping').length === 3);
  await page.close();
});

test('a local edit while disconnected is pushed by the next connection whatever the stamps', async () => {
  const port = await freePort();
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: `http://127.0.0.1:${port}` }, meta: { updatedAt: '2020-01-01T00:00:00+00:00' }, clock: true });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_sync_meta' && c[1].status === 'error'));
  await page.evaluate(() => window.__syncLocalChange());
  const peer = await peerOf({ port, state: { items: [{ id: '9', name: 'Remote' }], updatedAt: '2030-01-01T00:00:00+00:00' } });
  await page.clock.runFor(1000);
  await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
  assert.equal((await calls(page, 'apply_sync_state')).length, 0);
  // The connection opened: a later failure waits 1 second again.
  peer.closeAll(1011);
  await waitMeta(page, 'm.error === "连接失败，1 秒后重试" && m.serverRev === 1', 'back to 1 s');
  await page.close();
});

// One connected page with the peer's first state decided (pushed, acked).
async function connected() {
  const peer = await peerOf({ state: { items: [] } });
  const page = await openDock({ prefs: { syncKey: 'k1', serverUrl: peer.url } });
  await peer.waitFor((fs) => fs.some((f) => f.t === 'push'));
  await waitMeta(page, 'm.status === "connected" && m.serverRev === 1', 'first ack');
  return { peer, page };
}
// Sends a frame and answers the first status reported after it.
async function statusAfter(page, peer, frame) {
  const n = (await metas(page)).length;
  peer.send(frame);
  await page.waitForFunction((k) => window.__calls.filter((c) => c[0] === 'set_sync_meta').length > k, n);
  return (await metas(page))[n];
}

test('a state with one field of the wrong type: rev and peers keep theirs, the rest reaches the apply, which refuses it', async () => {
  const { peer, page } = await connected();
  const GOOD = [{ id: '7', name: 'Good', hidden: false }];
  const base = (rev) => ({ t: 'state', rev, peers: ['desk', 'laptop'], have: [], items: GOOD, icons: {}, blobs: {}, updatedAt: '2030-01-01T00:00:00+00:00' });
  const FAILED = '应用服务端数据失败：invalid args `';
  // applied: the arguments the apply gets that differ from the good frame's;
  // error: the argument it refuses; keep: rev or peers keep the value before.
  const rows = [
    { name: 'all well', frame: {}, applied: {} },
    { name: 'items a text', frame: { items: 'zzz' }, applied: { items: 'zzz' }, error: 'items' },
    { name: 'items an object', frame: { items: { 0: GOOD[0] } }, applied: { items: { 0: GOOD[0] } }, error: 'items' },
    { name: 'items null', frame: { items: null }, applied: { items: null }, error: 'items' },
    { name: 'icons a text (any value goes; the program keeps icons.json)', frame: { icons: 'zzz' }, applied: { icons: 'zzz' } },
    { name: 'blobs a list', frame: { blobs: ['QUFB'] }, applied: { blobs: ['QUFB'] }, error: 'blobs' },
    { name: 'blobs with a number', frame: { blobs: { aaaa: 1 } }, applied: { blobs: { aaaa: 1 } }, error: 'blobs' },
    { name: 'updatedAt a number', frame: { updatedAt: 5 }, applied: { updatedAt: 5 }, error: 'updatedAt' },
    { name: 'rev a text', frame: { rev: '9' }, applied: {}, keep: 'rev' },
    { name: 'rev an object', frame: { rev: { n: 9 } }, applied: {}, keep: 'rev' },
    { name: 'rev a fraction', frame: { rev: 9.5 }, applied: {}, keep: 'rev' },
    { name: 'peers a text', frame: { peers: 'zzz' }, applied: {}, keep: 'peers' },
    { name: 'peers an object', frame: { peers: { a: 'desk' } }, applied: {}, keep: 'peers' },
  ];
  let rev = 1;
  for (const [i, row] of rows.entries()) {
    const next = 10 + i;
    const frame = { ...base(next), ...row.frame };
    const applies = (await calls(page, 'apply_sync_state')).length;
    const m = await statusAfter(page, peer, frame);
    const args = (await calls(page, 'apply_sync_state')).slice(applies);
    const good = base(next);
    assert.deepEqual(args, [{ items: good.items, icons: good.icons, blobs: good.blobs, updatedAt: good.updatedAt, ...row.applied }], row.name);
    if (row.error) {
      assert.equal(m.status, 'error', row.name);
      assert.ok(m.error.startsWith(FAILED + row.error + '`'), `${row.name}: ${m.error}`);
    } else {
      assert.deepEqual([m.status, m.error], ['connected', ''], row.name);
    }
    if (row.keep !== 'rev') rev = next;
    assert.equal(m.serverRev, rev, `${row.name}: serverRev`);
    assert.equal(m.peers, 2, `${row.name}: peers`);
  }
  await page.close();
});

test('a burst of states is applied one after another and ends on the newest, though applies answer in reverse', async () => {
  const { peer, page } = await connected();
  // Each apply answers sooner than the one before: were two in flight, the
  // older list would be stored last.
  await page.evaluate(() => { window.__applyDelay = (n) => Math.max(0, 300 - 40 * n); });
  const BURST = 12;
  const listOf = (i) => [{ id: 's' + i, name: 'State ' + i, hidden: false }];
  for (let i = 0; i < BURST; i++) peer.send({ t: 'state', rev: 20 + i, peers: ['desk'], items: listOf(i), icons: {}, blobs: {}, updatedAt: '2030-01-01T00:00:00+00:00' });
  await page.waitForFunction((rev) => window.__applying === 0
    && window.__calls.some((c) => c[0] === 'set_sync_meta' && c[1].status === 'connected' && c[1].serverRev === rev)
    && JSON.stringify(window.__stored).includes('State ' + (rev - 20)), 20 + BURST - 1, { timeout: 15000 })
    .catch(async (e) => { throw new Error(`${e.message}\nstored ${JSON.stringify(await page.evaluate(() => window.__stored))}`); });
  const applied = (await calls(page, 'apply_sync_state')).map((a) => Number(a.items[0].id.slice(1)));
  assert.deepEqual(await page.evaluate(() => window.__stored), listOf(BURST - 1));
  assert.equal(applied.at(-1), BURST - 1);
  assert.ok(applied.every((v, i) => i === 0 || v > applied[i - 1]), `in arrival order: ${applied}`);
  assert.ok(applied.length < BURST, `the waiting states were coalesced: ${applied}`);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal((await calls(page, 'apply_sync_state')).length, applied.length, 'nothing applied after the newest');
  await page.close();
});

test('a state past the bounds is refused like a failed apply; one at the bounds is applied', async () => {
  const { peer, page } = await connected();
  const frame = (extra) => ({ t: 'state', rev: 30, peers: ['desk'], items: [], icons: {}, blobs: {}, updatedAt: '2030-01-01T00:00:00+00:00', ...extra });
  const many = (n) => Array.from({ length: n }, (_, i) => ({ id: String(i), name: 'N' + i, hidden: false }));
  const rows = [
    { name: 'too many items', extra: { items: many(5001) }, error: '项目太多：5001 个，最多 5000 个' },
    { name: 'a long name', extra: { items: [{ id: '1', name: 'x'.repeat(1025) }] }, error: '项目的「name」太长：1025 个字符，最多 1024 个' },
    { name: 'a long name in the positional form', extra: { items: [['1', 'x'.repeat(1025)]] }, error: '项目的「name」太长：1025 个字符，最多 1024 个' },
    { name: 'a long script', extra: { items: [{ id: '1', name: 'n', script: 'x'.repeat(65537) }] }, error: '项目的「script」太长：65537 个字符，最多 65536 个' },
    { name: 'a large blob', extra: { blobs: { aaaa: 'A'.repeat(5592409) } }, error: '图标数据太大：5592409 个字符，最多 5592408 个' },
    { name: 'at the bounds', extra: { items: [...many(4999), { id: 'x', name: 'y'.repeat(1024), script: 's'.repeat(65536) }], blobs: { aaaa: 'A'.repeat(5592404) } } },
  ];
  for (const row of rows) {
    const applies = (await calls(page, 'apply_sync_state')).length;
    const m = await statusAfter(page, peer, frame(row.extra));
    const applied = (await calls(page, 'apply_sync_state')).length - applies;
    if (row.error) {
      assert.deepEqual([m.status, m.error, applied], ['error', '应用服务端数据失败：' + row.error, 0], row.name);
    } else {
      assert.deepEqual([m.status, applied], ['connected', 1], row.name);
    }
  }
  await page.close();
});
