// The same key steps for Chromium (playwright-core's keyboard) as the
// WebKitGTK runner sends as WebDriver actions: a string is typed, an array
// is a chord of modifiers and one key.
import { Key } from './webkit.mjs';

const NAMES = new Map(Object.entries(Key).map(([name, code]) => [code, name]));

function keyName(k) {
  return NAMES.get(k) || k;
}

export async function playwrightKeys(page, steps) {
  for (const step of steps) {
    if (typeof step === 'string') {
      for (const ch of step) {
        if (NAMES.has(ch)) await page.keyboard.press(keyName(ch));
        else await page.keyboard.type(ch);
      }
    } else {
      await page.keyboard.press(step.map(keyName).join('+'));
    }
  }
}
