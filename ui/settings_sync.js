// The settings page's sync row: the key and server fields, the status line
// and the push/pull buttons. The sync client lives in the dock page; this row
// reaches it only through the program: saved preferences are broadcast to
// it, the buttons go through sync_command, and the status comes from
// sync.json (get_sync_meta), read once a second.
(() => {
  'use strict';
  const POLL_MS = 1000;
  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, errText } = window.__page;

  let prefs = {};
  let meta = null;

  const ago = (stamp) => {
    const s = Math.max(0, (Date.now() - Date.parse(stamp)) / 1000);
    if (!Number.isFinite(s) || s < 60) return t('刚刚');
    if (s < 3600) return t('{n} 分钟前', { n: Math.round(s / 60) });
    if (s < 86400) return t('{n} 小时前', { n: Math.round(s / 3600) });
    const n = Math.round(s / 86400);
    return n === 1 ? t('1 天前') : t('{n} 天前', { n });
  };

  function showLine(text, error) {
    const line = $('sync-status');
    line.textContent = text;
    line.classList.toggle('err', !!error);
  }
  function paint() {
    const m = meta || {};
    const off = !String(prefs.syncKey || '').trim() || m.status === 'off';
    $('sync-push').disabled = off;
    $('sync-pull').disabled = off;
    if (off) {
      showLine(t('未启用同步 —— 填入密钥即可开始'), false);
    } else if (m.status === 'connected') {
      let s = t('已连接 · {peers} 台设备 · rev {rev}', { peers: Number(m.peers) || 1, rev: Number(m.serverRev) || 0 });
      if (m.lastSyncAt) s += ' · ' + t('{when}同步', { when: ago(m.lastSyncAt) });
      showLine(s, false);
    } else if (m.status === 'connecting') {
      showLine(t('连接中…'), false);
    } else {
      showLine(m.error ? String(m.error) : t('尚未连接'), true);
    }
  }
  const poll = () => call('get_sync_meta').then((m) => { meta = m && typeof m === 'object' ? m : null; paint(); }, () => {});

  const fields = [['sync-key', 'syncKey'], ['sync-url', 'serverUrl']];
  const fieldValue = (k) => String(prefs[k] || '');
  // Saved when the field is left or on Enter, never per keystroke: a
  // half-typed key or address is not an account.
  async function leave(id, k) {
    const v = $(id).value.trim();
    $(id).value = v;
    if (v === fieldValue(k).trim()) return;
    try {
      const save = window.__settingsSavePrefs;
      prefs = await save((p) => { p[k] = v; });
    } catch (e) {
      showLine(errText(e), true);
      return;
    }
    paint();
    if (k === 'syncKey') poll();
  }
  for (const [id, k] of fields) {
    const el = $(id);
    el.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); el.blur(); } });
    el.addEventListener('blur', () => { leave(id, k); });
  }

  const force = (what) => call('sync_command', { what }).catch((e) => showLine(errText(e), true));
  $('sync-push').addEventListener('click', () => force('push'));
  $('sync-pull').addEventListener('click', () => force('pull'));

  (window.__settingsPrefsPainters ||= []).push((p) => {
    if (!p || typeof p !== 'object') return;
    prefs = p;
    for (const [id, k] of fields) if (document.activeElement !== $(id)) $(id).value = fieldValue(k);
    paint();
  });

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    poll();
    setInterval(poll, POLL_MS);
  })();
})();
