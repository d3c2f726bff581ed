// Page translation. Every page loads this first in its head. The page's texts
// are written in Chinese; when the program runs in English the native side
// hands over the dictionary (command i18n_boot) and the page's static text is
// translated once, before it is shown.
//
//   window.__t(msgid, params) / window.__tf: the text in the page's language,
//     with "{key}" placeholders filled from params.
//   window.__i18nLang: "zh" or "en"; window.__themeNow: "dark" or "light".
//   window.__i18nReady: settles when the language is decided and the static
//     text translated.
//   window.__applyLang(next): the language switch; reloads the page when next
//     differs from its language. Other windows learn it through localStorage.
(() => {
  'use strict';
  const root = document.documentElement;
  const SHOW_AT_LATEST_MS = 1500;
  const FINISH_AT_LATEST_MS = 1300;
  const BRIDGE_POLL_MS = 10;
  const BRIDGE_POLLS = 200;
  const LANG_KEY = 'tavix.lang';

  // Hidden, not display:none: pages measure themselves while starting.
  root.style.visibility = 'hidden';
  const show = () => { root.style.visibility = ''; };
  setTimeout(show, SHOW_AT_LATEST_MS);

  let lang = 'zh';
  let dict = {};
  window.__i18nLang = 'zh';
  window.__themeNow = 'dark';

  const has = (k) => typeof k === 'string' && Object.prototype.hasOwnProperty.call(dict, k);
  const t = (msgid, params) => {
    let s = has(msgid) ? dict[msgid] : msgid;
    if (params && typeof s === 'string') {
      for (const k of Object.keys(params)) s = s.split('{' + k + '}').join(String(params[k]));
    }
    return s;
  };
  window.__t = t;
  window.__tf = t;

  const ATTRS = ['title', 'placeholder', 'aria-label'];
  const SKIP = new Set(['SCRIPT', 'STYLE', 'PRE', 'CODE', 'TEXTAREA']);

  const walk = (node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node.nodeValue;
      const key = text.trim();
      if (key && has(key)) node.nodeValue = text.replace(key, () => dict[key]);
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    if (node.hasAttribute('data-i18n-off')) return;
    for (const a of ATTRS) {
      const v = node.getAttribute(a);
      if (v) {
        const key = v.trim();
        if (has(key)) node.setAttribute(a, dict[key]);
      }
    }
    if (SKIP.has(node.tagName)) return;
    if (node.hasAttribute('data-i18n')) {
      const key = node.getAttribute('data-i18n');
      if (has(key)) {
        node.innerHTML = dict[key];
        return;
      }
    }
    for (const child of Array.from(node.childNodes)) walk(child);
  };

  const parsed = () => new Promise((resolve) => {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', resolve, { once: true });
    } else {
      resolve();
    }
  });

  // Runs once: from the boot, or from the timer when the boot never settles.
  let finished = null;
  const finish = () => {
    if (finished) return finished;
    window.__i18nLang = lang;
    root.setAttribute('lang', lang === 'en' ? 'en' : 'zh-CN');
    finished = parsed().then(() => {
      // One pass over the page as parsed, never again: data shown later
      // (a notebook's name, an app group) may be Chinese that must stay.
      if (lang === 'en') {
        try { walk(root); } catch (e) { /* a partly translated page is still shown */ }
      }
      show();
    });
    return finished;
  };
  setTimeout(finish, FINISH_AT_LATEST_MS);

  // Resolves once the page bridge is there: the page scripts loaded after
  // this one wait on it before their first call.
  window.__bridgeReady = new Promise((resolve) => {
    const poll = () => (typeof window.invoke === 'function' ? resolve() : setTimeout(poll, 10));
    poll();
  });

  const waitForBridge = () => new Promise((resolve, reject) => {
    let polls = 0;
    const poll = () => {
      if (typeof window.invoke === 'function') return resolve(window.invoke);
      if (++polls > BRIDGE_POLLS) return reject(new Error('no bridge'));
      setTimeout(poll, BRIDGE_POLL_MS);
    };
    poll();
  });

  window.__i18nReady = (async () => {
    try {
      const invoke = await waitForBridge();
      const boot = await invoke('i18n_boot', {});
      if (boot && boot.lang === 'en') {
        lang = 'en';
        dict = boot.dict && typeof boot.dict === 'object' ? boot.dict : {};
      }
      if (boot && boot.theme) window.__themeNow = boot.theme;
      root.setAttribute('data-theme', window.__themeNow);
    } catch (e) {
      // No bridge or a rejected boot: the page stays Chinese and dark.
    }
    await finish();
    await parsed();
  })();

  window.__applyLang = (next) => {
    if (!next || next === lang) return;
    try { localStorage.setItem(LANG_KEY, next); } catch (e) { /* the evaluation path still reloads */ }
    location.reload();
  };

  // Local storage is shared by every window of the program: a switch made in
  // one reaches the others even when the native evaluation is lost.
  window.addEventListener('storage', (e) => {
    if (e.key === LANG_KEY && e.newValue) window.__applyLang(e.newValue);
  });
})();
