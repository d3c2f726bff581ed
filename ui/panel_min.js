// The minimise button of a panel's title strip: the panel goes to the
// taskbar and comes back from there. window.__panelMin(label, button).
(() => {
  'use strict';
  const whenBridge = (fn) => (typeof window.invoke === 'function' ? fn() : setTimeout(() => whenBridge(fn), 10));
  window.__panelMin = (label, btn) => {
    btn.addEventListener('click', () => {
      whenBridge(() => window.invoke('minimize_window', { label }).catch((e) => console.error('minimize_window:', e)));
    });
  };
})();
