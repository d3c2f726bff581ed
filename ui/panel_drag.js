// Moving a panel by dragging its card: a primary press that is not on a
// control or on a scrollbar arms a move; 4 px of travel with the button down
// asks the shell to move the window (the window manager then follows the
// pointer). The click that ends a drag is swallowed. window.__panelDrag(card,
// extraSelector).
(() => {
  'use strict';
  const THRESHOLD = 4;
  const SCROLLBAR = 8;
  const CONTROLS = 'button, input, textarea, select, a, [contenteditable]';

  // On the scrollbar band of an element that really scrolls.
  const onScrollbar = (e) => {
    for (let el = e.target; el && el.nodeType === 1; el = el.parentElement) {
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      if (el.scrollHeight > el.clientHeight && /(auto|scroll)/.test(cs.overflowY) && e.clientX >= r.right - SCROLLBAR) return true;
      if (el.scrollWidth > el.clientWidth && /(auto|scroll)/.test(cs.overflowX) && e.clientY >= r.bottom - SCROLLBAR) return true;
    }
    return false;
  };

  window.__panelDrag = (card, extra) => {
    const controls = extra ? CONTROLS + ', ' + extra : CONTROLS;
    let armed = null;
    let swallow = false;
    // Every new press starts afresh.
    document.addEventListener('mousedown', () => { swallow = false; }, true);
    card.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      if (e.target.closest && e.target.closest(controls)) return;
      if (onScrollbar(e)) return;
      armed = { x: e.clientX, y: e.clientY };
    });
    window.addEventListener('mousemove', (e) => {
      if (!armed) return;
      if (!(e.buttons & 1)) { armed = null; return; }
      if (Math.abs(e.clientX - armed.x) < THRESHOLD && Math.abs(e.clientY - armed.y) < THRESHOLD) return;
      armed = null;
      swallow = true;
      if (typeof window.invoke === 'function') window.invoke('__shell_begin_move', {}).catch(() => {});
    });
    window.addEventListener('mouseup', () => { armed = null; });
    window.addEventListener('click', (e) => {
      if (!swallow) return;
      swallow = false;
      e.preventDefault();
      e.stopPropagation();
    }, true);
  };
})();
