// The pin button of a panel's title strip: a pinned panel stays up when it
// loses the focus. window.__panelPin(label, button).
(() => {
  'use strict';
  const { t, call, whenBridge } = window.__page;
  const paint = (btn, pinned) => {
    btn.setAttribute('aria-pressed', pinned ? 'true' : 'false');
    btn.title = pinned ? t('取消固定：失焦后自动关闭') : t('固定：失去焦点也不关闭');
  };
  window.__panelPin = (label, btn) => {
    let pinned = false;
    paint(btn, pinned);
    whenBridge().then(() => call('panel_pinned_state', { label })).then(
      (v) => { pinned = v === true; paint(btn, pinned); },
      () => {});
    btn.addEventListener('click', () => {
      pinned = !pinned;
      paint(btn, pinned);
      const asked = pinned;
      whenBridge().then(() => call('set_panel_pinned', { label, pinned: asked })).catch((e) => {
        console.error('set_panel_pinned:', e);
        pinned = !asked;
        paint(btn, pinned);
      });
    });
  };
})();
