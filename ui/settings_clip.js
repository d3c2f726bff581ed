// The clipboard rows of the settings page: the recording switch, and the
// line saying how much the history keeps with the button that empties it.
// The page counts nothing itself; the numbers and the listener's health come
// from clipboard_state, read every 2 s since copies made in other programs
// change them and no hook tells this page.
(() => {
  'use strict';
  const POLL_MS = 2000;
  const ARM_MS = 4000;
  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, bytes } = window.__page;
  const sw = $('clip-enabled');
  const line = $('clip-state');
  const clear = $('clip-clear');

  function stateText(s) {
    let text;
    if (!s.count) {
      text = s.listening ? t('还没有记录') : t('还没有记录（未收到系统通知，见下）');
    } else {
      text = t('已记录 {count} 条', { count: s.count });
      if (s.images) text += t('，其中图片 {n} 张（{size}）', { n: s.images, size: bytes(s.bytes) });
    }
    if (!s.listening) text += t('；但本次启动没有收到系统通知，新复制的内容不会被记录（重启 TavixDock 试试）');
    return text;
  }
  const readState = () => call('clipboard_state').then((s) => {
    if (!s || typeof s !== 'object') return;
    line.textContent = stateText(s);
    line.classList.toggle('error', !s.listening);
  }, () => {});

  sw.addEventListener('change', async () => {
    const on = sw.checked;
    try {
      await window.__settingsSavePrefs((prefs) => { prefs.clipEnabled = on; });
    } catch (e) {
      console.error('save_prefs:', e);
    }
  });

  // Painted with the page's other rows whenever the preferences are read
  // (settings.js), so a save still waiting in the queue is not undone on screen.
  (window.__settingsPrefsPainters ||= []).push((p) => { sw.checked = !(p && p.clipEnabled === false); });

  // Two presses, since the page has no confirmation dialog.
  let armedAt = 0;
  function disarm() {
    armedAt = 0;
    clear.disabled = false;
    clear.classList.remove('armed');
    clear.textContent = t('清空');
  }
  clear.addEventListener('click', async () => {
    const now = Date.now();
    if (!armedAt || now - armedAt > ARM_MS) {
      armedAt = now;
      clear.classList.add('armed');
      clear.textContent = t('确定清空？');
      return;
    }
    clear.disabled = true;
    try {
      await call('clear_clipboard');
    } catch (e) {
      console.error('clear_clipboard:', e);
    }
    disarm();
    readState();
  });
  document.addEventListener('pointerdown', (e) => {
    if (armedAt && e.target !== clear && !clear.contains(e.target)) disarm();
  }, true);

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    readState();
    setInterval(readState, POLL_MS);
  })();
})();
