// Round-trip harness, run in the dock page of the program in test mode:
// window.__benchCall() is invoke() through the bridge and the dispatcher,
// window.__benchEcho() a bare echo (one evaluate-script answer straight from
// a message handler) in the same page and process. The two alternate batch
// by batch, so machine load hits both alike. WebKit clamps timers to 1 ms,
// so calls are timed in batches and each batch gives one per-call figure.
(async () => {
  const WARMUP = 500, BATCHES = 100, PER_BATCH = 100;
  const sides = { bridge: window.__benchCall, echo: window.__benchEcho };
  for (const f of Object.values(sides)) for (let i = 0; i < WARMUP; i++) await f();
  const per = { bridge: [], echo: [] };
  for (let b = 0; b < BATCHES; b++) {
    for (const [name, f] of Object.entries(sides)) {
      const s = performance.now();
      for (let i = 0; i < PER_BATCH; i++) await f();
      per[name].push((performance.now() - s) / PER_BATCH);
    }
  }
  const stats = (xs) => {
    const v = [...xs].sort((a, b) => a - b);
    const q = (p) => v[Math.min(v.length - 1, Math.floor(p * v.length))];
    const mean = v.reduce((a, b) => a + b, 0) / v.length;
    return { p50_ms: +q(0.5).toFixed(4), p99_ms: +q(0.99).toFixed(4), mean_ms: +mean.toFixed(4) };
  };
  window.__benchReport({ calls: BATCHES * PER_BATCH, bridge: stats(per.bridge), echo: stats(per.echo) });
})();
