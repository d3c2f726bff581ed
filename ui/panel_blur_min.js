// The minimise-on-blur switch of a panel's title strip: on, a focus loss
// sends the panel to the taskbar instead of closing it. Switching it on
// unpins the panel first (a pinned panel never reacts to a focus loss).
// window.__panelBlurMin(label, button, pinButton).
(() => {
  'use strict';
  const { t, call, whenBridge } = window.__page;
  const paint = (btn, on) => {
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    btn.title = on ? t('取消：失焦后照旧关闭') : t('失焦时最小化到任务栏');
  };
  window.__panelBlurMin = (label, btn, pinBtn) => {
    let on = false;
    paint(btn, on);
    whenBridge().then(() => call('panel_minimize_on_blur_state', { label })).then(
      (v) => { on = v === true; paint(btn, on); },
      () => {});
    btn.addEventListener('click', () => {
      const next = !on;
      if (next && pinBtn && pinBtn.getAttribute('aria-pressed') === 'true') pinBtn.click();
      on = next;
      paint(btn, on);
      whenBridge().then(() => call('set_panel_minimize_on_blur', { label, on: next })).catch((e) => {
        console.error('set_panel_minimize_on_blur:', e);
        on = !next;
        paint(btn, on);
      });
    });
  };
})();
