// Reports the moment the menu page has drawn rows for a showing (epoch ms),
// through window.__report, which each side defines.
(() => {
  const rows = document.getElementById('rows');
  if (!rows || window.__probeArmed) return;
  window.__probeArmed = true;
  let drawn = false;
  new MutationObserver(() => {
    const n = rows.querySelectorAll('.ctxit').length;
    if (n && !drawn) window.__report(Date.now());
    drawn = n > 0;
  }).observe(rows, { childList: true });
})();
