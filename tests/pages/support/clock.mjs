// A page's fake clock standing still at `at` (a Date or milliseconds): timers
// fire only when the test moves it (runFor, fastForward). An installed clock
// runs in real time until the pause, and a pause in its past fails, so it is
// installed a minute before `at`: on a loaded machine more than a second can
// pass between the two calls.
export async function pauseClock(page, at) {
  const t = at instanceof Date ? at.getTime() : at;
  await page.clock.install({ time: t - 60_000 });
  await page.clock.pauseAt(t);
}
