// The minimise button of a panel's title strip: the panel goes to the
// taskbar and comes back from there. window.__panelMin(label, button).
(() => {
  'use strict';
  const { call, whenBridge } = window.__page;
  window.__panelMin = (label, btn) => {
    btn.addEventListener('click', () => {
      whenBridge().then(() => call('minimize_window', { label })).catch((e) => console.error('minimize_window:', e));
    });
  };
})();
