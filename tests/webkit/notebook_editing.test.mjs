// The notebook page's editing cases (notebook_cases.mjs) in WebKitGTK, the
// engine the program ships, and in Chromium: each must write the case's
// Markdown in both.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEngines } from './support/notebook_runner.mjs';
import { CASES } from './notebook_cases.mjs';

let engines;
before(async () => { engines = await startEngines(); });
after(async () => { await engines?.close(); });

for (const c of CASES) {
  test(c.name, c.fault ? { todo: c.fault } : {}, async () => {
    const got = {};
    for (const e of [engines.chromium, engines.webkit]) got[e.name] = await e.runCase(c);
    if (process.env.NB_CASES_PRINT) console.log(JSON.stringify({ name: c.name, got }));
    for (const [engine, { md, state }] of Object.entries(got)) {
      assert.equal(md, c.expect, `${engine} wrote other Markdown`);
      if (c.state) assert.equal(state, c.state, `${engine} said something else`);
    }
  });
}
