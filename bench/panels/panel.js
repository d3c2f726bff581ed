// Runs in every panel page on both sides: reports the first animation frame
// after each __onShow; the runner stamps the report's line as it arrives.
// window.__benchShown(o) comes from the side's prelude (run.py).
(() => {
  const show = window.__onShow;
  if (typeof show !== 'function') return;
  const panel = document.body && document.body.dataset.panel;
  window.__onShow = function (...args) {
    const r = show.apply(this, args);
    requestAnimationFrame(() => window.__benchShown({ panel }));
    return r;
  };
})();
