// Runs in the strip page on both sides. window.__benchToggle(), __benchCall(name)
// and __benchReport(o) come from the side's prelude (run.py).
(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const cfg = window.__benchConfig;
  // Past the start-up build of the panels (1.5 s) and their page loads.
  await pause(cfg.settleMs);
  if (cfg.mode === 'memory') {
    // The seventh panel is built on its first open only.
    for (const step of cfg.buildSteps) {
      await window.__benchCall(step);
      await pause(1500);
    }
    window.__benchReport({ phase: 'built' });
    return;
  }
  // Latency: open and hide the panel. The page clock has whole milliseconds,
  // so the times are not taken here: the runner stamps, on a monotonic clock,
  // the line the side prints for the report sent just before each open (not
  // awaited: the open follows it on the same channel at once) and the line of
  // the panel page's first animation frame after __onShow.
  for (let i = 0; i < cfg.toggles; i++) {
    window.__benchReport({ open: i });
    await window.__benchToggle();
    await pause(cfg.shownMs);
    await window.__benchToggle();
    await pause(cfg.hiddenMs);
  }
  window.__benchReport({ opens: cfg.toggles });
})();
