// The pages of ui/ served on loopback with one Chromium for a test file:
// call once at the top of the file (through a page's use...() helper); the
// returned object's origin and browser are set before the first test runs,
// and both are closed after the last.
import { before, after } from 'node:test';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';
import { serveFiles } from './static_server.mjs';

export const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'ui');
export const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css', json: 'application/json' };

// Every file of ui/ a page may load, as serveFiles takes them.
export function allUiFiles() {
  const files = {};
  for (const f of readdirSync(uiDir)) {
    const ext = f.split('.').pop();
    if (TYPES[ext]) files['/' + f] = [TYPES[ext], readFileSync(join(uiDir, f))];
  }
  return files;
}

// files: what to serve, read when the tests start.
export function useUiServer(files = allUiFiles) {
  const env = { origin: '', browser: null };
  let server;
  before(async () => {
    server = await serveFiles(files());
    env.origin = server.origin;
    env.browser = await launchChromium();
  });
  after(async () => {
    await env.browser?.close();
    await server?.close();
  });
  return env;
}
