// The settings window's page (ui/settings.html and its scripts) served on
// loopback with one Chromium for a test file, against a fake bridge: every
// call is recorded in window.__calls; window.__answers[name] is the answer,
// or a function of the arguments giving it (a promise, a thrown error).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { useUiServer, uiDir } from './ui_server.mjs';
import { pauseClock } from './clock.mjs';

const FILES = ['settings.html', 'settings.js', 'settings_clip.js', 'settings_keys.js', 'settings_sync.js', 'settings_media.js', 'settings_agent.js', 'settings_market.js', 'settings_phone.js', 'qr.js', 'i18n.js', 'page.js', 'typing.js',
  'panel_drag.js', 'window.css'];
FILES.push('settings_search.js');
const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css' };

export const BASE_PREFS = {
  hotkey: 'Alt+Space', clipHotkey: 'Alt+V', fileHotkey: 'Alt+F', notebookHotkey: 'Alt+N', vaultHotkey: 'Alt+P',
  edgeHotkeyLeft: 'off', edgeHotkeyRight: 'off', edgeHotkeyDwellMs: 2000, edgeHotkeyTrigger: 'dwell',
  longPressHotkey: 'off', longPressMs: 500, edgeScroll: false, edgeFullscreenPass: true,
  syncKey: '', serverUrl: 'https://sync.example', mediaRoots: [], notebookDir: '',
};

export const HOTKEY_STATE = {
  search: { live: 'Alt+Space', error: '' }, clip: { live: 'Alt+V', error: '' }, files: { live: 'Alt+F', error: '' },
  notebook: { live: 'Alt+N', error: '' }, vault: { live: 'Alt+P', error: '' }, saves: 3,
};

export function useSettingsPage() {
  const env = useUiServer(() => {
    const files = {};
    for (const f of FILES) {
      try { files['/' + f] = [TYPES[f.split('.').pop()], readFileSync(join(uiDir, f))]; } catch (_) { /* not built yet */ }
    }
    return files;
  });

  // answers: a script text run in the page that fills window.__answers
  // beyond the defaults (functions allowed).
  env.open = async ({ prefs = {}, answers = '', clock = false } = {}) => {
    const page = await env.browser.newPage({ viewport: { width: 520, height: 900 } });
    if (clock) {
      await pauseClock(page, new Date('2026-03-01T00:00:01Z'));
    }
    await page.addInitScript(`(() => {
      window.__calls = [];
      window.__prefs = ${JSON.stringify({ ...BASE_PREFS, ...prefs })};
      window.__answers = {
        i18n_boot: null,
        get_prefs: () => structuredClone(window.__prefs),
        save_prefs: (a) => { window.__prefs = structuredClone(a.prefs); return null; },
        get_hotkey: ${JSON.stringify(HOTKEY_STATE)},
        parse_chord: (a) => a.text.split('+').map((x) => x.length === 1 ? x.toUpperCase() : x[0].toUpperCase() + x.slice(1).toLowerCase()).join('+'),
        set_edge_hotkey: (a) => a.chord,
        set_long_press: (a) => a.chord,
        edge_scroll_status: [],
        get_sync_meta: { status: '', error: '', serverRev: 0, peers: 0, lastSyncAt: '', updatedAt: '' },
        get_settings_view: '',
      };
      ${answers}
      window.listen = () => () => {};
      window.invoke = (name, args) => {
        window.__calls.push([name, args]);
        const a = window.__answers[name];
        try {
          const v = typeof a === 'function' ? a(args) : a;
          return Promise.resolve(v === undefined ? null : v).then((x) => structuredClone(x));
        } catch (e) {
          return Promise.reject(e);
        }
      };
    })();`);
    await page.goto(`${env.origin}/settings.html`);
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'get_hotkey')
      && document.getElementById('hk-cap').textContent !== '');
    return page;
  };
  return env;
}

export const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
