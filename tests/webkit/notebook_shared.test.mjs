// The notebook page's shared editing cases (tests/pages/support/
// notebook_cases.mjs, which the Chromium page tests run) in WebKitGTK, keys
// sent as WebDriver key actions: every case must write the same bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWebKitEngine } from './support/notebook_runner.mjs';
import { CASES } from '../pages/support/notebook_cases.mjs';

let run;
before(async () => { run = await startWebKitEngine(); });
after(async () => { await run?.close(); });

for (const c of CASES) {
  test(`${c.name} [WebKitGTK]`, async () => {
    const { bytes, has } = await run.webkit.runShared(c);
    assert.equal(bytes, c.bytes);
    assert.equal(has, true, `${c.has} in the rich surface`);
  });
}
