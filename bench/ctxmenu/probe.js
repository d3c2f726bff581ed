// Runs in the menu page on both sides: reports the moment a showing's rows
// are in the document, through window.__benchDrawn (each side's prelude);
// the runner stamps the report's line as it arrives.
(() => {
  const rows = document.getElementById('ctxrows');
  if (!rows || window.__probeArmed) return;
  window.__probeArmed = true;
  let drawn = false;
  new MutationObserver(() => {
    const n = rows.querySelectorAll('.ctxit').length;
    if (n && !drawn) window.__benchDrawn();
    drawn = n > 0;
  }).observe(rows, { childList: true });
})();
