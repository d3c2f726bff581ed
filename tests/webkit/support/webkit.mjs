// WebKitGTK, the engine the program ships, for page tests: the MiniBrowser of
// libwebkit2gtk-4.1-0 driven by WebKitWebDriver over the W3C WebDriver
// protocol, on an X server of its own (Xvfb). Keys go in as WebDriver key
// actions, so they arrive as real key presses through GTK, input method and
// editing commands included, the way a user's typing does.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const DRIVER = '/usr/bin/WebKitWebDriver';
export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// The WebDriver code points of the keys the tests name.
export const Key = {
  Enter: '\uE007',
  Tab: '\uE004',
  Backspace: '\uE003',
  Escape: '\uE00C',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Home: '\uE011',
  End: '\uE010',
  Delete: '\uE017',
};

const WAIT_MS = 30000;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Polls until fn() gives a truthy value (bounded: a start that never comes
// fails with what it was waiting for).
async function until(what, fn, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
}

function exited(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
}

// An X server has been seen to outlive its SIGTERM while a client was still
// going away; the run must not hang on it, so a child still there after a
// few seconds is killed outright.
async function ended(child) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, 5000, 'late'); });
  const how = await Promise.race([exited(child), late]);
  clearTimeout(timer);
  if (how === 'late') {
    child.kill('SIGKILL');
    await exited(child);
  }
}

// Starts Xvfb, the driver and one browser session. The answer's methods
// speak WebDriver; close() ends the session and everything started here.
export async function startWebKit() {
  for (const f of [DRIVER, MINIBROWSER])
    if (!existsSync(f)) throw new Error(`${f} is missing (scripts/install-deps.sh installs webkit2gtk-driver)`);
  const dir = mkdtempSync(join(tmpdir(), 'tavix-webkit-'));
  const children = [];
  const cleanup = async () => {
    for (const c of children.reverse()) stop(c);
    await Promise.all(children.map(ended));
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    // Xvfb picks a free display and writes its number to fd 3.
    const displayFile = join(dir, 'display');
    const fd = openSync(displayFile, 'w');
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'ignore', fd] });
    children.push(xvfb);
    const display = await until('Xvfb', () => {
      if (xvfb.exitCode !== null) throw new Error('Xvfb ended');
      const t = readFileSync(displayFile, 'utf8').trim();
      return t ? `:${t}` : '';
    });
    const port = await freePort();
    const env = { ...process.env, DISPLAY: display };
    // The program's own setting; also spares llvmpipe's idle repaints.
    env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    const driver = spawn(DRIVER, [`--port=${port}`], { env, stdio: 'ignore' });
    children.push(driver);
    const base = `http://127.0.0.1:${port}`;
    await until('WebKitWebDriver', async () => {
      if (driver.exitCode !== null) throw new Error('WebKitWebDriver ended');
      try {
        const r = await fetch(`${base}/status`);
        return r.ok && (await r.json()).value?.ready;
      } catch {
        return false;
      }
    });
    const created = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } },
      },
    });
    const session = new Session(base, created.sessionId);
    session.display = display;
    session.onClose = cleanup;
    return session;
  } catch (e) {
    await cleanup();
    throw e;
  }
}

async function request(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await r.json();
  if (!r.ok) {
    const v = answer.value || {};
    throw new Error(`WebDriver ${method} ${path}: ${v.error || r.status}: ${v.message || ''}`);
  }
  return answer.value;
}

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.onClose = null;
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  goto(url) {
    return this.cmd('POST', '/url', { url });
  }

  // Runs a function body in the page with `arguments`; its value comes back
  // as JSON. An async body (returning a promise) is awaited.
  exec(body, ...args) {
    return this.cmd('POST', '/execute/sync', { script: body, args });
  }

  // A function and its one argument, as page.evaluate takes them.
  evaluate(fn, arg) {
    return this.exec(`return (${fn.toString()})(arguments[0]);`, arg === undefined ? null : arg);
  }

  // Key presses, in order: a string is typed character by character; an
  // array [modifier…, key] is a chord (modifiers held while the key goes
  // down and up).
  async keys(...steps) {
    const actions = [];
    for (const step of steps) {
      if (typeof step === 'string') {
        for (const ch of step) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
      } else {
        const mods = step.slice(0, -1);
        const key = step[step.length - 1];
        for (const m of mods) actions.push({ type: 'keyDown', value: m });
        actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
        for (const m of [...mods].reverse()) actions.push({ type: 'keyUp', value: m });
      }
    }
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  // A mouse press at the centre of the element the selector finds, with the
  // given button (0 left, 2 right).
  async click(selector, button = 0) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: selector });
    await this.cmd('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: el, x: 0, y: 0 },
          { type: 'pointerDown', button },
          { type: 'pointerUp', button },
        ],
      }],
    });
    await this.cmd('DELETE', '/actions');
  }

  async close() {
    try {
      await this.cmd('DELETE', '');
    } catch {
      // The browser may be gone already; the processes are ended below.
    }
    if (this.onClose) await this.onClose();
  }
}
