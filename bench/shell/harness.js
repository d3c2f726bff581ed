// Round-trip harness, shared by the program and the bare yardstick: each
// side defines window.__benchCall() (one call answered by the native side)
// and window.__benchReport(obj). WebKit clamps timers to 1 ms, so calls are
// timed in batches and each batch gives one per-call figure.
(async () => {
  const WARMUP = 300, BATCHES = 200, PER_BATCH = 25;
  for (let i = 0; i < WARMUP; i++) await window.__benchCall();
  const perCall = [];
  const t0 = performance.now();
  for (let b = 0; b < BATCHES; b++) {
    const s = performance.now();
    for (let i = 0; i < PER_BATCH; i++) await window.__benchCall();
    perCall.push((performance.now() - s) / PER_BATCH);
  }
  const total = performance.now() - t0;
  perCall.sort((a, b) => a - b);
  const q = (p) => perCall[Math.min(perCall.length - 1, Math.floor(p * perCall.length))];
  window.__benchReport({
    calls: BATCHES * PER_BATCH,
    mean_ms: +(total / (BATCHES * PER_BATCH)).toFixed(4),
    p50_ms: +q(0.5).toFixed(4),
    p99_ms: +q(0.99).toFixed(4),
  });
})();
