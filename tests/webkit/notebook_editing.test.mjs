// The notebook page's editing cases (notebook_cases.mjs) in WebKitGTK, the
// engine the program ships, and in Chromium: each must write the case's
// Markdown in both. A case's known fault makes it a to-do in the engine it
// names (in both when it names none).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEngines } from './support/notebook_runner.mjs';
import { CASES } from './notebook_cases.mjs';

let engines;
before(async () => { engines = await startEngines(); });
after(async () => { await engines?.close(); });

for (const c of CASES) {
  for (const name of ['Chromium', 'WebKitGTK']) {
    if (c.only && c.only !== name) continue;
    const todo = c.fault && (!c.engine || c.engine === name) ? { todo: c.fault } : {};
    test(`${c.name} [${name}]`, todo, async () => {
      const engine = name === 'Chromium' ? engines.chromium : engines.webkit;
      const { md, state, reopened } = await engine.runCase(c);
      assert.equal(md, c.expect, `${name} wrote other Markdown`);
      if (c.state) assert.equal(state, c.state, `${name} said something else`);
      if (c.reopen) assert.deepEqual(reopened, { mode: 'rich', md }, `${name}: the note opened again is not the same`);
    });
  }
}
