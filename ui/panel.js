// The frame every panel page shares: its title strip (pin, minimise, close),
// Esc and the close button running the panel's hide command, moving by drag,
// the theme, and the show and hide hooks, which the panel's own script
// extends through window.__panel.onShow / onHide.
//   <body data-panel="vault" data-hide="hide_vault">
(() => {
  'use strict';
  const body = document.body;
  const label = body.dataset.panel;
  const hide = body.dataset.hide;
  const whenBridge = (fn) => (typeof window.invoke === 'function' ? fn() : setTimeout(() => whenBridge(fn), 10));
  const $ = (id) => document.getElementById(id);
  const hideSelf = () => whenBridge(() => window.invoke(hide, {}).catch(() => {}));

  window.__panel = { label, onShow: [], onHide: [] };

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    hideSelf();
  });
  if ($('close')) $('close').addEventListener('click', hideSelf);
  if ($('pin') && window.__panelPin) window.__panelPin(label, $('pin'));
  if ($('min') && window.__panelMin) window.__panelMin(label, $('min'));
  if ($('blurmin') && window.__panelBlurMin) window.__panelBlurMin(label, $('blurmin'), $('pin'));
  if ($('card') && window.__panelDrag) window.__panelDrag($('card'), body.dataset.dragExclude || '');

  // The preferences changed: repaint in the theme the program names.
  window.__applyPrefs = () => {
    document.documentElement.setAttribute('data-theme', window.__themeNow === 'light' ? 'light' : 'dark');
    whenBridge(() => window.invoke('get_prefs', {}).then((p) => {
      for (const f of window.__panel.onPrefs || []) f(p);
    }, () => {}));
  };

  // Shown: start from a clean view (an __onHide may have been lost while the
  // window went away) and take the focus.
  window.__onShow = () => {
    for (const f of window.__panel.onHide) f();
    for (const f of window.__panel.onShow) f();
    const c = $('content');
    if (c) c.focus();
  };
  window.__onHide = () => {
    for (const f of window.__panel.onHide) f();
  };
})();
