// The frame every panel page shares: its title strip (the panel's title, then
// the buttons the page names: pin, minimise on blur, minimise, close), Esc
// and the close button running the panel's hide command, moving by drag, the
// theme, and the show and hide hooks, which the panel's own script extends
// through window.__panel.onShow / onHide.
//   <body data-panel="vault" data-hide="hide_vault" data-title="密码" data-buttons="pin min close">
// The strip is built before the page has finished parsing, so i18n.js
// translates it with the rest of the page's static text.
(() => {
  'use strict';
  const { t, call, whenBridge, applyTheme } = window.__page;
  const body = document.body;
  const label = body.dataset.panel;
  const hide = body.dataset.hide;
  const $ = (id) => document.getElementById(id);
  const hideSelf = () => whenBridge().then(() => call(hide, {})).catch(() => {});

  // The strip's buttons, in the order they stand in.
  const BUTTONS = [
    ['pin', '\u{1F4CC}\uFE0E', '', true],
    ['blurmin', '\u2935\uFE0E', '', true],
    ['min', '\u2014', '最小化', false],
    ['close', '\u2715', '关闭', false],
  ];
  const buildStrip = () => {
    const card = $('card');
    if (!card || card.querySelector('.title-strip')) return;
    const wanted = (body.dataset.buttons || '').split(/\s+/);
    const strip = document.createElement('header');
    strip.className = 'title-strip';
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = t(body.dataset.title || '');
    strip.append(title);
    for (const [id, glyph, tip, pressable] of BUTTONS) {
      if (!wanted.includes(id)) continue;
      const b = document.createElement('button');
      b.id = id;
      b.className = 'hbtn';
      if (pressable) b.setAttribute('aria-pressed', 'false');
      if (tip) b.title = t(tip);
      b.textContent = glyph;
      strip.append(b);
    }
    card.prepend(strip);
  };
  buildStrip();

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
    applyTheme();
    whenBridge().then(() => call('get_prefs', {})).then((p) => {
      for (const f of window.__panel.onPrefs || []) f(p);
    }, () => {});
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
