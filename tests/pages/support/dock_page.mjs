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

// Run states as both channels bring them, the program's push and the page's
// own poll (list_item_states, after each load and every 1.5 s): on a slow
// machine a poll answered between a push and the check would otherwise
// replace what was pushed. The page's fake bridge must read
// window.__answers.
export const pushStates = (page, m) => page.evaluate((x) => { window.__answers.list_item_states = x; window.__states(x); }, m);
