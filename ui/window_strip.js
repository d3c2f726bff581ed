// The title strip of a page window that is not a panel: − minimises the
// window into the taskbar, ✕ closes it, and the strip moves the window.
//   <body data-window="downloads">, buttons #min and #close.
(() => {
  'use strict';
  const { call, applyTheme } = window.__page;
  const label = document.body.dataset.window || 'downloads';
  const log = (name) => (e) => console.error(name + ': ' + String(e));
  const min = document.getElementById('min');
  const close = document.getElementById('close');
  if (min) min.addEventListener('click', () => call('minimize_window', { label }).catch(log('minimize_window')));
  if (close) close.addEventListener('click', () => call('close_window', { label }).catch(log('close_window')));
  const strip = document.querySelector('.title-strip');
  if (strip && window.__panelDrag) window.__panelDrag(strip, '');
  window.__applyPrefs = applyTheme;
})();
