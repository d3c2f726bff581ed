// The dock strip page (ui/index.html, page.js, dock.js, dock.css) served on loopback
// with one Chromium for a test file: call once at the top of the file; the
// returned object's origin and browser are set before the first test runs.
import { before, after } from 'node:test';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';
import { serveFiles } from './static_server.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'ui');

export function useDockPage(extraFiles = {}) {
  const env = { origin: '', browser: null };
  let server;
  before(async () => {
    server = await serveFiles({
      '/index.html': ['text/html; charset=utf-8', readFileSync(join(ui, 'index.html'))],
      '/page.js': ['text/javascript', readFileSync(join(ui, 'page.js'))],
      '/dock.js': ['text/javascript', readFileSync(join(ui, 'dock.js'))],
      '/dock.css': ['text/css', readFileSync(join(ui, 'dock.css'))],
      ...extraFiles,
    });
    env.origin = server.origin;
    env.browser = await launchChromium();
  });
  after(async () => {
    await env.browser?.close();
    await server?.close();
  });
  return env;
}
