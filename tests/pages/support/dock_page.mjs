// The dock strip page (ui/index.html, page.js, dock.js, dock.css) served on loopback
// with one Chromium for a test file: call once at the top of the file; the
// returned object's origin and browser are set before the first test runs.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { useUiServer, uiDir } from './ui_server.mjs';

export function useDockPage(extraFiles = {}) {
  return useUiServer(() => ({
    '/index.html': ['text/html; charset=utf-8', readFileSync(join(uiDir, 'index.html'))],
    '/page.js': ['text/javascript', readFileSync(join(uiDir, 'page.js'))],
    '/dock.js': ['text/javascript', readFileSync(join(uiDir, 'dock.js'))],
    '/dock.css': ['text/css', readFileSync(join(uiDir, 'dock.css'))],
    ...extraFiles,
  }));
}
