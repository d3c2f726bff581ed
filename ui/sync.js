// The dock page's sync client: one WebSocket to the sync server of the
// preferences' "serverUrl", keyed by "syncKey". It only moves data: the local
// state comes from get_sync_state, the server's state goes in through
// apply_sync_state (which redraws the dock without announcing a local change,
// so an applied state is never pushed back), and the status goes to sync.json
// through set_sync_meta for the settings page to read.
//
//   window.__syncApplyPrefs(): (re)start or stop the client from the stored
//     preferences; called by the dock's __applyPrefs after the dock itself.
//   window.__syncLocalChange(): the item list changed here; push it.
//   window.__syncForce('push' | 'pull'): the settings page's buttons.
(() => {
  'use strict';
  const PING_MS = 25000;
  const BACKOFF_FIRST_MS = 1000;
  const BACKOFF_MAX_MS = 30000;
  const CLOSE_BAD_KEY = 4401;
  // Bounds of a state the page will hand to apply_sync_state. The store takes
  // whatever it is given and the dock draws every tile, so a state far past
  // what anyone keeps on a dock (a hundred thousand items, a name of megabytes)
  // would hold the page for seconds; such a state is refused like a failed
  // apply. An icon blob may be as large as the icon files the program itself
  // accepts (4 MiB, base64 adds a third).
  const MAX_ITEMS = 5000;
  const MAX_NAME_CHARS = 1024;
  const MAX_TEXT_CHARS = 65536;
  const MAX_BLOB_CHARS = Math.ceil((4 * 1024 * 1024) / 3) * 4;
  const MAX_BLOBS_CHARS = 64 * 1024 * 1024;

  const { t: tr, call, errText } = window.__page;

  // The engine record; null while sync is off.
  let eng = null;

  const nowStamp = () => new Date().toISOString().replace(/\.\d+Z$/, '+00:00').replace(/Z$/, '+00:00');
  const stampMs = (s) => {
    if (!s || typeof s !== 'string') return 0;
    const t = Date.parse(s);
    return Number.isFinite(t) ? t : 0;
  };
  // Values from the server of the wrong type keep what the engine had: a rev
  // that is no integer would make set_sync_meta refuse every later report,
  // and a list read as empty would forget the peers or the server's icons.
  const revOr = (v, prev) => (Number.isSafeInteger(v) ? v : prev);
  const listOr = (v, prev) => (Array.isArray(v) ? v : prev);
  const wsUrl = (serverUrl) => String(serverUrl || '').replace(/\/+$/, '').replace(/^http/, 'ws') + '/ws/sync';
  const hashList = (icons) => {
    const out = [];
    if (!icons || typeof icons !== 'object' || Array.isArray(icons)) return out;
    for (const v of Object.values(icons)) {
      const sha = v && typeof v === 'object' ? v.sha : '';
      if (sha) out.push(String(sha));
    }
    return out;
  };
  const isOpen = (e) => e.ws && e.ws.readyState === WebSocket.OPEN;
  const send = (e, frame) => e.ws.send(JSON.stringify(frame));

  function syncStatus(status, error) {
    const e = eng;
    if (!e) return;
    const meta = { status, error: error || '', serverRev: e.rev || 0, peers: e.peers.length };
    if (e.syncedAt) meta.lastSyncAt = e.syncedAt;
    call('set_sync_meta', meta).catch(() => {});
  }

  const readLocal = () => call('get_sync_state', { need: [] });
  const localHave = () => readLocal().then((s) => hashList(s && s.icons)).catch(() => []);

  async function connectSync(prefs) {
    const key = String((prefs && prefs.syncKey) || '').trim();
    if (!key) {
      if (eng) {
        eng.stopping = true;
        stopTimers(eng);
        if (eng.ws) try { eng.ws.close(); } catch (_) { /* already closed */ }
      }
      eng = null;
      await call('set_sync_meta', { status: 'off', error: '', peers: 0 }).catch(() => {});
      return;
    }
    const url = wsUrl(prefs.serverUrl);
    if (eng && (eng.key !== key || eng.url !== url)) {
      // Another account or server: nothing carries over.
      eng.stopping = true;
      stopTimers(eng);
      if (eng.ws) try { eng.ws.close(); } catch (_) { /* already closed */ }
      eng = null;
    }
    // The same key and address: a repeated broadcast does not reconnect.
    if (eng) return;
    const snap = await readLocal();
    eng = {
      key, url, device: String((snap && snap.device) || ''), ws: null, timer: null, beat: null,
      backoff: BACKOFF_FIRST_MS, connected: false, decided: false, dirty: false, rev: 0, peers: [],
      serverHave: null, last: null, syncedAt: '', stopping: false, taking: null, waiting: null,
    };
    open();
  }

  function stopTimers(e) {
    if (e.timer) clearTimeout(e.timer);
    if (e.beat) clearInterval(e.beat);
    e.timer = null;
    e.beat = null;
  }

  function open() {
    const e = eng;
    if (!e || e.stopping) return;
    syncStatus('connecting');
    let ws;
    try {
      ws = new WebSocket(e.url);
    } catch (_) {
      retry();
      return;
    }
    e.ws = ws;
    if (!e.beat) {
      e.beat = setInterval(() => {
        if (e.connected && isOpen(e)) try { send(e, { t: 'ping' }); } catch (_) { /* the close handler reconnects */ }
      }, PING_MS);
    }
    ws.onopen = async () => {
      if (e.ws !== ws) return;
      e.backoff = BACKOFF_FIRST_MS;
      e.connected = true;
      e.decided = false;
      const have = await localHave();
      if (e.ws === ws && isOpen(e)) send(e, { t: 'hello', key: e.key, device: e.device, have });
    };
    ws.onmessage = (ev) => {
      if (e.ws !== ws) return;
      let frame;
      try { frame = JSON.parse(ev.data); } catch (_) { return; }
      Promise.resolve().then(() => onFrame(e, frame)).catch((err) => console.error('sync frame failed:', err));
    };
    ws.onclose = (ev) => {
      if (e.ws !== ws) return;
      e.connected = false;
      if (e.beat) clearInterval(e.beat);
      e.beat = null;
      if (e.stopping || eng !== e) return;
      if (ev.code === CLOSE_BAD_KEY) {
        syncStatus('error', tr('密钥无效或已被删除'));
        return;
      }
      retry();
    };
  }

  function retry() {
    const e = eng;
    if (!e || e.stopping || e.timer) return;
    syncStatus('error', tr('连接失败，{sec} 秒后重试', { sec: Math.round(e.backoff / 1000) }));
    e.timer = setTimeout(() => {
      e.timer = null;
      open();
    }, e.backoff);
    e.backoff = Math.min(e.backoff * 2, BACKOFF_MAX_MS);
  }

  async function onFrame(e, f) {
    if (!f || typeof f !== 'object' || eng !== e) return;
    switch (f.t) {
      case 'err':
        syncStatus('error', f.err ? String(f.err) : tr('服务端拒绝了这个请求'));
        return;
      case 'bye':
        syncStatus('error', f.err ? String(f.err) : tr('连接被服务端关闭'));
        return;
      case 'ack':
        if (f.rev) e.rev = revOr(f.rev, e.rev);
        if (f.have !== undefined) e.serverHave = listOr(f.have, e.serverHave);
        e.syncedAt = nowStamp();
        syncStatus('connected');
        return;
      case 'peers':
        e.peers = f.peers === undefined ? [] : listOr(f.peers, e.peers);
        syncStatus('connected');
        return;
      case 'state':
        e.rev = f.rev === undefined ? 0 : revOr(f.rev, e.rev);
        e.peers = f.peers === undefined ? [] : listOr(f.peers, e.peers);
        e.serverHave = f.have === undefined ? null : listOr(f.have, e.serverHave);
        e.last = f;
        await takeState(e, f);
        return;
      default:
    }
  }

  // The server's states are taken one after another, in the order they
  // arrived: each apply is a separate asynchronous command, and two of them
  // in flight may reach the store in either order, leaving an older list
  // stored (which the next local edit would then push to every device).
  // While one is being taken only the newest waiting state is kept: an older
  // one would be overwritten at once anyway.
  function takeState(e, f) {
    e.waiting = f;
    if (!e.taking) {
      e.taking = (async () => {
        try {
          while (e.waiting && eng === e) {
            const next = e.waiting;
            e.waiting = null;
            await takeOne(e, next).catch((err) => console.error('sync frame failed:', err));
          }
        } finally {
          e.taking = null;
          e.waiting = null;
        }
      })();
    }
    return e.taking;
  }

  async function takeOne(e, f) {
    if (e.decided) {
      await applyState(f);
      return;
    }
    // The first state of this connection.
    e.decided = true;
    const d = await firstDecision(e, f);
    if (d === 'push') await push();
    else if (d === 'pull') await applyState(f);
    else syncStatus('connected');
  }

  async function firstDecision(e, f) {
    if (e.dirty) return 'push';
    // Items of another type are no empty server: the apply refuses them and
    // says so, rather than this machine's list replacing the server's.
    if (f.items === undefined || (Array.isArray(f.items) && f.items.length === 0)) return 'push';
    if (!Array.isArray(f.items)) return 'pull';
    const meta = await call('get_sync_meta').catch(() => null);
    // A machine that never exchanged state with the server has no stamp of
    // its own: it takes the server's items, so its seed items never replace
    // the user's dock everywhere.
    if (meta && meta.updatedAt === '') return 'pull';
    const local = stampMs(meta && meta.updatedAt);
    const server = stampMs(f.updatedAt);
    if (local > server) return 'push';
    if (local < server) return 'pull';
    return 'none';
  }

  async function push() {
    const e = eng;
    if (!e || !e.connected || !isOpen(e)) {
      if (e) e.dirty = true;
      return;
    }
    const have = new Set(e.serverHave || []);
    let snap;
    try {
      snap = await readLocal();
      const need = hashList(snap && snap.icons).filter((h) => !have.has(h));
      if (need.length) snap = await call('get_sync_state', { need });
    } catch (err) {
      syncStatus('error', tr('读取本地数据失败：{err}', { err: errText(err) }));
      return;
    }
    try {
      send(e, { t: 'push', updatedAt: snap.updatedAt, items: snap.items, icons: snap.icons, blobs: snap.blobs });
      e.dirty = false;
    } catch (_) {
      e.dirty = true;
    }
  }

  // Why a state is too large to take, or '' when it is within the bounds.
  // Only values of the right type are measured: the others go to the apply,
  // whose reader refuses them.
  function oversize(f) {
    if (Array.isArray(f.items)) {
      if (f.items.length > MAX_ITEMS) return tr('项目太多：{n} 个，最多 {max} 个', { n: f.items.length, max: MAX_ITEMS });
      for (const it of f.items) {
        if (!it || typeof it !== 'object') continue;
        for (const [k, v] of Object.entries(it)) {
          // An item may also come in its positional form, the name second.
          const key = Array.isArray(it) && k === '1' ? 'name' : k;
          const max = key === 'name' ? MAX_NAME_CHARS : MAX_TEXT_CHARS;
          if (typeof v === 'string' && v.length > max)
            return tr('项目的「{key}」太长：{n} 个字符，最多 {max} 个', { key, n: v.length, max });
        }
      }
    }
    if (f.blobs && typeof f.blobs === 'object' && !Array.isArray(f.blobs)) {
      let total = 0;
      for (const v of Object.values(f.blobs)) {
        if (typeof v !== 'string') continue;
        if (v.length > MAX_BLOB_CHARS) return tr('图标数据太大：{n} 个字符，最多 {max} 个', { n: v.length, max: MAX_BLOB_CHARS });
        total += v.length;
      }
      if (total > MAX_BLOBS_CHARS) return tr('图标数据太大：{n} 个字符，最多 {max} 个', { n: total, max: MAX_BLOBS_CHARS });
    }
    return '';
  }

  async function applyState(f) {
    const failed = (err) => syncStatus('error', tr('应用服务端数据失败：{err}', { err }));
    const big = oversize(f);
    if (big) {
      failed(big);
      return;
    }
    try {
      // Only an absent value takes the empty one: a value of another type is
      // handed on as it came, and the apply refuses the whole state.
      const r = await call('apply_sync_state', {
        items: f.items !== undefined ? f.items : [],
        icons: f.icons !== undefined ? f.icons : {},
        blobs: f.blobs !== undefined ? f.blobs : {},
        updatedAt: f.updatedAt !== undefined ? f.updatedAt : '',
      });
      if (r && r.dropped) console.warn('sync: icons dropped:', r.dropped);
      if (eng) eng.syncedAt = nowStamp();
      syncStatus('connected');
    } catch (err) {
      failed(errText(err));
    }
  }

  // One start at a time: a broadcast arriving while the first start still
  // reads the local state must not build a second engine beside it.
  let starting = Promise.resolve();
  window.__syncApplyPrefs = () => {
    starting = starting.then(() => call('get_prefs')).then(connectSync)
      .catch((err) => console.error('sync start failed:', err));
  };
  window.__syncLocalChange = () => {
    if (!eng) return;
    eng.dirty = true;
    push().catch(() => {});
  };
  window.__syncForce = async (what) => {
    const e = eng;
    if (!e) return;
    if (what === 'pull') {
      if (!e.connected || !isOpen(e)) {
        syncStatus('error', tr('还没有连上服务端'));
        return;
      }
      e.decided = true;
      const have = await localHave();
      try {
        send(e, { t: 'pull', have });
      } catch (_) {
        syncStatus('error', tr('发送失败，连接可能已断开'));
      }
      return;
    }
    e.dirty = true;
    await push();
  };
})();
