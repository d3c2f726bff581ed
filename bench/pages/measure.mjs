// What the page benchmarks share: percentiles, the time format, and the
// verdict lines with the exit status they add up to.
export const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
export const fmt = (x) => x.toFixed(2).padStart(8) + ' ms';

// One PASS/FAIL line per measure, its name padded to `width` so a script's
// lines stay in columns; exitCode() is 1 once any measure missed.
export function verdicts(width) {
  let failed = false;
  return {
    report: (name, value, target, ok) => {
      failed ||= !ok;
      console.log(`${name.padEnd(width)} ${value}   target ${target}   ${ok ? 'PASS' : 'FAIL'}`);
    },
    exitCode: () => (failed ? 1 : 0),
  };
}
