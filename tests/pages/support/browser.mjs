// Debian's Chromium for the page tests: no browser download, no background
// traffic (this machine's network is closed and Chromium otherwise retries).
// Site isolation off: the tests load only the program's own pages from
// loopback, and a page opens about an eighth cheaper without it (the page
// tests are bound by the processor on two cores). No audio output: a page
// that plays a clip would otherwise connect to the user's sound server, or
// leave a folder of its own in /tmp where there is none.
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-audio-output',
  '--disable-site-isolation-trials', '--disable-features=IsolateOrigins,site-per-process'];

export function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}
