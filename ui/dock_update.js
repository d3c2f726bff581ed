// The dock's update strip, between the search button and the tiles: what the
// updater is doing or offers, and the one action it leads to (download, or
// restart into the downloaded installer). It keeps no state of its own: it
// paints the last status the program sent (window.__update, get_update once
// at load). Texts from the program (versions, errors) are set as text.
(() => {
  'use strict';
  const { t, call, whenBridge } = window.__page;
  let status = null;

  const strip = document.createElement('div');
  strip.id = 'update-strip';
  strip.hidden = true;
  const label = document.createElement('div');
  label.className = 'upd-label';
  const second = document.createElement('div');
  second.className = 'upd-version';
  const problem = document.createElement('div');
  problem.className = 'upd-error';
  strip.append(label, second, problem);
  const tiles = document.getElementById('tiles');
  tiles.parentNode.insertBefore(strip, tiles);

  // The first matching row: [label, second line, busy].
  function rowOf(s) {
    const pct = Number(s.progress) || 0;
    if (s.downloading) return [pct > 0 ? t('下载 {pct}%', { pct }) : t('下载中'), '', true];
    if (s.path) return [t('重启安装'), '', false];
    if (s.info) return [t('新版本'), String(s.info.version || ''), false];
    if (s.checking) return [t('检查中'), '', true];
    return null;
  }

  function paint() {
    const row = status ? rowOf(status) : null;
    strip.hidden = !row;
    if (row) {
      const [text, version, busy] = row;
      label.textContent = text;
      second.textContent = version;
      second.hidden = !version;
      // A failure the strip's action led to (a download that did not pass
      // its checks) shows beneath it, so a click that did nothing is explained.
      const error = !busy && status.error ? String(status.error) : '';
      problem.textContent = error;
      problem.hidden = !error;
      strip.classList.toggle('busy', busy);
      let tip = status.info ? t('新版本 {v}：点击下载', { v: String(status.info.version || '') }) : text;
      if (error) tip += '\n' + error;
      strip.title = tip;
    }
    if (window.__dockReportHeight) window.__dockReportHeight();
  }

  strip.addEventListener('click', () => {
    const s = status;
    if (!s || s.downloading || s.checking) return;
    call(s.path ? 'run_update' : 'download_update').catch((e) => console.error(e));
  });

  window.__update = (s) => {
    if (!s || typeof s !== 'object') return;
    status = s;
    paint();
  };

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    const s = await call('get_update').catch(() => null);
    // A push that came meanwhile is newer than this answer.
    if (s && !status) window.__update(s);
  })();
})();
