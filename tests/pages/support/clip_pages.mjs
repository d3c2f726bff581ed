// The clipboard pages (panel, editor, note, settings) served from ui/ on
// loopback, each opened in its own context against a fake bridge:
//   answers[name] is a value to resolve with, { fail: text } to reject with,
//   or { js: "source of (args) => value" } for an answer computed in the page.
// Every call is recorded in window.__calls as [name, args]; a test changes
// the answers later through window.__answers.
import { useUiServer, uiDir } from './ui_server.mjs';
import { pauseClock } from './clock.mjs';

export { uiDir };

// Runs in the page before its scripts: the fake bridge over `answers`, as
// the header says.
export const fakeBridge = (answers) => {
  window.__calls = [];
  window.__answers = answers;
  window.invoke = (name, args) => {
    window.__calls.push([name, args === undefined ? {} : JSON.parse(JSON.stringify(args))]);
    let a = window.__answers[name];
    if (a && typeof a === 'object' && typeof a.js === 'string') {
      try { a = (0, eval)(a.js)(args); } catch (e) { return Promise.reject(String(e)); }
    }
    if (a && typeof a === 'object' && 'fail' in a) return Promise.reject(a.fail);
    if (a && typeof a.then === 'function') return a;
    return Promise.resolve(a === undefined ? null : JSON.parse(JSON.stringify(a)));
  };
};

export function useClipPages() {
  const env = useUiServer();

  // Opens a page. clock: a time to install a fake clock at (it runs on from
  // there, or stands still a second later when paused: only runFor moves
  // it then); fixed: a time Date.now keeps while the timers run for real.
  env.open = async (path, answers = {}, { clock = null, paused = false, fixed = null, viewport = { width: 560, height: 620 } } = {}) => {
    const context = await env.browser.newContext({ timezoneId: 'Asia/Shanghai', viewport });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    if (clock && paused) await pauseClock(page, clock + 1000);
    else if (clock) await page.clock.install({ time: clock });
    if (fixed) await page.clock.setFixedTime(fixed);
    await page.addInitScript(fakeBridge, { i18n_boot: { lang: 'zh', theme: 'dark' }, ...answers });
    await page.goto(env.origin + path);
    page.close = ((close) => async () => { await close(); await context.close(); })(page.close.bind(page));
    return page;
  };
  return env;
}

export const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => !n || c[0] === n), name);
// A deadline, not a time limit: on a loaded two-core machine running four
// test files at once, a page's list of 120 tiles can take over 5 s to draw.
export const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000 });
