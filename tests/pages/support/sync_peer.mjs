// A small sync server for the tests, on 127.0.0.1 only: what the dock page's
// sync client relies on of a real one. "state" after "hello", "ack" for a
// "push" and the new state to the key's other devices (never back to the
// sender), "peers" on join and leave, "state" for "pull", a close after
// idleMs without a frame, close code 4401 for a key it does not know. A
// "state" carries only the blobs the device did not list in its last
// "hello" or "pull" ("have").
//
// Hooks: frames (everything that arrived, with the key of its connection),
// waitFor(pred), send(frame) / sendState(extra) to every open connection,
// closeAll(code), connections (count of sockets ever accepted), state (the
// stored snapshot, editable by a test), script.onHello (frame, ws) -> true to
// answer the hello itself.
import { WebSocketServer } from 'ws';

export async function startSyncPeer({ keys = ['k1'], idleMs = 90000, state = {}, port = 0 } = {}) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port, path: '/ws/sync' });
  await new Promise((r) => wss.once('listening', r));
  const peer = {
    url: `http://127.0.0.1:${wss.address().port}`,
    frames: [],
    connections: 0,
    rev: 0,
    state: { items: [], icons: {}, blobs: {}, updatedAt: '', ...state },
    script: {},
    keys: new Set(keys),
  };
  const clients = new Set();
  const waiters = [];
  const wake = () => {
    for (const w of [...waiters]) if (w.pred(peer.frames)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
  };
  const devices = (key) => [...clients].filter((c) => c.key === key).map((c) => c.device);
  const blobsFor = (conn) => {
    if (!conn || !conn.have) return peer.state.blobs;
    return Object.fromEntries(Object.entries(peer.state.blobs).filter(([h]) => !conn.have.has(h)));
  };
  const stateFrame = (conn) => ({
    t: 'state', rev: peer.rev, peers: devices(conn ? conn.key : ''), have: Object.keys(peer.state.blobs),
    items: peer.state.items, icons: peer.state.icons, blobs: blobsFor(conn), updatedAt: peer.state.updatedAt,
  });
  const haveOf = (f) => new Set(Array.isArray(f.have) ? f.have.map(String) : []);
  const out = (ws, frame) => { if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(frame)); };
  const announce = (key) => { for (const c of clients) if (c.key === key) out(c.ws, { t: 'peers', peers: devices(key) }); };

  wss.on('connection', (ws) => {
    peer.connections++;
    const conn = { ws, key: '', device: '', have: null };
    let idle;
    const touch = () => { clearTimeout(idle); idle = setTimeout(() => ws.close(1000, 'idle'), idleMs); };
    touch();
    ws.on('message', (data) => {
      touch();
      let f;
      try { f = JSON.parse(String(data)); } catch (_) { return; }
      peer.frames.push({ ...f, _key: conn.key });
      wake();
      if (f.t === 'hello') {
        if (!peer.keys.has(f.key)) { ws.close(4401, 'unknown key'); return; }
        conn.key = f.key;
        conn.device = String(f.device || '');
        conn.have = haveOf(f);
        clients.add(conn);
        if (peer.script.onHello && peer.script.onHello(f, ws)) return;
        out(ws, stateFrame(conn));
        announce(conn.key);
      } else if (!conn.key) {
        out(ws, { t: 'err', err: 'hello first' });
      } else if (f.t === 'ping') {
        out(ws, { t: 'pong' });
      } else if (f.t === 'push') {
        peer.rev++;
        peer.state = {
          items: f.items || [], icons: f.icons || {},
          blobs: { ...peer.state.blobs, ...(f.blobs || {}) }, updatedAt: f.updatedAt || '',
        };
        out(ws, { t: 'ack', rev: peer.rev, have: Object.keys(peer.state.blobs) });
        for (const c of clients) if (c !== conn && c.key === conn.key) out(c.ws, stateFrame(c));
      } else if (f.t === 'pull') {
        conn.have = haveOf(f);
        out(ws, stateFrame(conn));
      }
    });
    ws.on('close', () => {
      clearTimeout(idle);
      if (clients.delete(conn)) announce(conn.key);
    });
  });

  peer.send = (frame) => { for (const c of wss.clients) out(c, frame); };
  peer.sendState = (extra = {}) => peer.send({ ...stateFrame([...clients][0]), ...extra });
  peer.closeAll = (code = 1000) => { for (const c of wss.clients) c.close(code); };
  peer.count = (t) => peer.frames.filter((f) => f.t === t).length;
  peer.waitFor = (pred, ms = 5000) => new Promise((resolve, reject) => {
    if (pred(peer.frames)) { resolve(); return; }
    const w = { pred, resolve };
    waiters.push(w);
    setTimeout(() => {
      const i = waiters.indexOf(w);
      if (i >= 0) { waiters.splice(i, 1); reject(new Error('sync peer: frame not seen; got ' + JSON.stringify(peer.frames.map((f) => f.t)))); }
    }, ms);
  });
  peer.close = () => new Promise((r) => {
    for (const c of wss.clients) c.terminate();
    wss.close(() => r());
  });
  return peer;
}
