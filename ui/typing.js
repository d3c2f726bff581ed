// Tells the program whether one of this page's text fields has the focus, so
// that a long press of the left button in it can press the long-press chord.
// Loaded by every page of the program; a second load does nothing.
(() => {
  'use strict';
  if (window.__typingReporter) return;
  window.__typingReporter = true;

  const TEXT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number', 'date',
    'datetime-local', 'month', 'time', 'week']);

  const writable = (el) => !el.disabled && !el.readOnly;

  const isField = (el) => {
    if (!el || el.nodeType !== 1) return false;
    const tag = el.tagName;
    if (tag === 'TEXTAREA') return writable(el);
    if (tag === 'INPUT') {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      return TEXT_TYPES.has(type) && writable(el);
    }
    return el.isContentEditable === true;
  };

  const isTyping = (el) => {
    if (!el || el.nodeType !== 1) return false;
    if (isField(el)) return true;
    const host = el.closest("[contenteditable='true']");
    return host ? isField(host) : false;
  };

  let last = null;  // nothing sent yet
  let warned = false;
  const report = (on) => {
    if (on === last) return;
    if (typeof window.invoke !== 'function') {
      if (!warned) console.warn('typing.js: no command bridge; the text-field state is not reported');
      warned = true;
      return;
    }
    last = on;
    try {
      Promise.resolve(window.invoke('set_input_state', { on })).catch(() => {});
    } catch (_) {
      // a failing bridge changes nothing for the page
    }
  };

  // focusout carries the element that gets the focus next, so moving from
  // one field to another never reports a false in between.
  document.addEventListener('focusin', (e) => report(isTyping(e.target)), true);
  document.addEventListener('focusout', (e) => report(isTyping(e.relatedTarget)), true);
  window.addEventListener('blur', () => report(false));
  window.addEventListener('pagehide', () => report(false));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') report(false);
  });

  const first = () => report(isTyping(document.activeElement));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', first, { once: true });
  else first();
})();
