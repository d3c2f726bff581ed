// What every page script needs from the page around it, in one place:
// loaded after i18n.js, before the page's own scripts, as window.__page.
//
//   t(msgid, params): the text in the page's language (i18n.js), with
//     "{key}" placeholders filled from params; without i18n.js, the text
//     itself with its placeholders filled.
//   call(name, args): the bridge's invoke with an argument object; a
//     rejected promise, never a throw, while there is no bridge.
//   whenBridge(): a promise that settles once the bridge is there.
//   applyTheme(): the page's data-theme from the theme the program named
//     last (window.__themeNow); anything but "light" is dark.
//   bytes(n): a size as people read it ("0 B", "512 B", "1.5 MB").
//   errText(e): the text of a rejection, which is the error text itself,
//     or an Error or object carrying it in "message".
(() => {
  'use strict';
  const BRIDGE_POLL_MS = 10;
  const UNITS = ['B', 'KB', 'MB', 'GB'];

  const fill = (s, p) => {
    let out = s;
    for (const k of Object.keys(p || {})) out = out.split('{' + k + '}').join(String(p[k]));
    return out;
  };
  const t = (s, p) => (typeof window.__t === 'function' ? window.__t(s, p) : fill(s, p));

  const bridgeUp = () => typeof window.invoke === 'function';
  const call = (name, args) => (bridgeUp() ? window.invoke(name, args || {}) : Promise.reject('no bridge'));

  // The promise i18n.js keeps; a page (or a test) that runs without it
  // polls here, once for all its scripts.
  let ready = window.__bridgeReady;
  const whenBridge = () => {
    if (!ready) {
      ready = new Promise((resolve) => {
        const poll = () => (bridgeUp() ? resolve() : setTimeout(poll, BRIDGE_POLL_MS));
        poll();
      });
    }
    return ready;
  };

  const applyTheme = () =>
    document.documentElement.setAttribute('data-theme', window.__themeNow === 'light' ? 'light' : 'dark');

  // A size that is not a number is shown as nothing stored rather than
  // read as one: the program always sends numbers.
  const bytes = (n) => {
    if (typeof n !== 'number' || !(n > 0)) return '0 B';
    let i = 0;
    while (n >= 1024 && i < UNITS.length - 1) { n /= 1024; i++; }
    return i === 0 ? Math.round(n) + ' B' : n.toFixed(1) + ' ' + UNITS[i];
  };

  // An element with an optional class and text (set as text, never markup).
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  const errText = (e) => String(e && e.message !== undefined ? e.message : e);

  window.__page = Object.freeze({ t, call, whenBridge, applyTheme, bytes, el, errText });
})();
