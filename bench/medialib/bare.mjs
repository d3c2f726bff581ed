// Debian's Chromium driven over its DevTools pipe with nothing but page
// scripts: no domain is enabled, so the browser keeps no inspector records.
// Playwright enables the network domain on every page it drives, and the
// inspector's bookkeeping of each request (its events built on the page's
// thread and sent on to the driver) then costs the page about 0.3 ms a
// picture (bench/medialib/README.md); the program's own windows have no
// inspector attached.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM, CHROMIUM_ARGS } from '../../tests/pages/support/browser.mjs';

// Playwright's own switches that keep a page behind another from being
// slowed down, and its headless look.
const QUIET = ['--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows',
  '--disable-renderer-backgrounding', '--hide-scrollbars', '--mute-audio'];

export function launchBare({ width, height }) {
  const profile = mkdtempSync(join(tmpdir(), 'tavix-bench-chromium-'));
  const proc = spawn(CHROMIUM, [...CHROMIUM_ARGS, ...QUIET, '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const toBrowser = proc.stdio[3];
  const fromBrowser = proc.stdio[4];
  const waiting = new Map();
  let lastId = 0;
  let gone = null;
  let pending = Buffer.alloc(0);
  // Messages are JSON, each ended by a NUL byte.
  fromBrowser.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let end;
    while ((end = pending.indexOf(0)) >= 0) {
      const msg = JSON.parse(pending.subarray(0, end).toString('utf8'));
      pending = pending.subarray(end + 1);
      const w = waiting.get(msg.id);
      if (!w) continue;
      waiting.delete(msg.id);
      if (msg.error) w.reject(new Error(`${w.method}: ${msg.error.message}`));
      else w.resolve(msg.result);
    }
  });
  const end = (why) => {
    gone = gone || why;
    for (const w of waiting.values()) w.reject(gone);
    waiting.clear();
  };
  proc.on('exit', (code, signal) => end(new Error(`chromium ended (${signal || code})`)));
  proc.on('error', (e) => end(new Error(`chromium did not start: ${e.message}`)));
  toBrowser.on('error', () => {});  // a write after the exit above: its reply is already refused

  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    if (gone) { reject(gone); return; }
    const id = ++lastId;
    waiting.set(id, { resolve, reject, method });
    toBrowser.write(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }) + '\0');
  });

  // A tab of its own at the given size. Its document is loading when this
  // returns: evaluate() waits for its own document to be there.
  async function open(url) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }, sessionId);
    await send('Page.navigate', { url }, sessionId);
    const path = new URL(url).pathname;
    // The value of an expression, awaited when it is a promise. Until the
    // tab shows `url` (the navigation can still be on its way) the
    // expression is not run: the blank page's context is the one that
    // would answer, and it can be torn down mid-call.
    const evaluate = async (expression) => {
      const giveUp = Date.now() + 60000;
      for (;;) {
        let r;
        try {
          r = await send('Runtime.evaluate', {
            expression: `location.pathname === ${JSON.stringify(path)} && document.readyState !== 'loading'`,
            returnByValue: true,
          }, sessionId);
        } catch (e) {
          if (gone) throw e;
          r = null;  // the context went with the navigation: ask the new one
        }
        if (r && r.result.value === true) break;
        if (Date.now() > giveUp) throw new Error(`the tab never showed ${url}`);
        await new Promise((done) => setTimeout(done, 50));
      }
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
      return r.result.value;
    };
    return { evaluate, front: () => send('Page.bringToFront', {}, sessionId) };
  }

  // The browser is asked to close over its pipe, so that it ends its helper
  // processes itself: after a plain kill they can still be writing to the
  // profile while it is removed (one run failed with ENOTEMPTY there).
  async function close() {
    if (proc.exitCode === null && proc.signalCode === null && proc.pid) {
      const ended = new Promise((done) => proc.once('exit', done));
      send('Browser.close').catch(() => {});  // its reply may not come before the exit
      const late = setTimeout(() => proc.kill('SIGKILL'), 10000);
      await ended;
      clearTimeout(late);
    }
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  return { open, close };
}
