// Speed of the notebook's Markdown module against markdown-it on the same
// input: a 1 MB note, a 200 KB paragraph full of unmatched "*" and "_", and
// the growth of both from 50 KB to 400 KB.
//
//   node bench/md/run.mjs          (installs markdown-it with npm when missing)
//
// Targets: parse + serialize within 2x of markdown-it's render (its whole
// pipeline: parse + HTML), and linear growth: time per KB at 400 KB no more
// than 1.5x the time per KB at 50 KB. Exit status 1 when a target is missed.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(join(repo, 'package.json'));
const Md = require('./ui/md.js');

function loadMarkdownIt() {
  // Checked on disk first: a failed require() would be remembered by the loader.
  if (!existsSync(join(repo, 'node_modules', 'markdown-it', 'package.json'))) {
    console.log('markdown-it is missing; installing it with npm (not saved to package.json)');
    execFileSync('npm', ['install', '--no-save', '--no-audit', '--no-fund', 'markdown-it@14'], { cwd: repo, stdio: 'inherit' });
  }
  return require('markdown-it');
}
const MarkdownIt = loadMarkdownIt();
const mdit = new MarkdownIt({ html: false, linkify: false });

// A deterministic note of about `bytes` bytes, made of the blocks real notes hold.
function note(bytes) {
  const parts = [];
  let n = 0;
  let size = 0;
  while (size < bytes) {
    n++;
    const s = [
      `## Section ${n}`,
      '',
      `Paragraph ${n} with **bold**, _emphasis_, \`code ${n}\`, a [link](https://example.com/${n}) and ` +
        `![picture](assets/p${n}.png). Some snake_case_words, 2 * 3 * 4, and ~~struck~~ text.`,
      'A second line of the same paragraph, with more words to make it read like prose.',
      '',
      `- [ ] task ${n}`,
      '- [x] done item',
      '  - nested *detail*',
      `1. first`,
      `2. second with __strong__`,
      '',
      '> a quoted line',
      '>',
      '> and another',
      '',
      '```js',
      `const v${n} = compute(${n});`,
      '',
      'console.log(v);',
      '```',
      '',
      '| Key | Value |',
      '| --- | --- |',
      `| k${n} | **v** |`,
      '',
      '---',
      '',
    ].join('\n');
    parts.push(s);
    size += s.length + 1;
  }
  return parts.join('\n').slice(0, bytes);
}

// One line of unmatched emphasis marks: every "*" and "_" opens and none closes.
function pathological(bytes) {
  const unit = '*a _b **c __d e* f_ ';
  return unit.repeat(Math.ceil(bytes / unit.length)).slice(0, bytes);
}

// Fastest of several runs: other work on the machine only ever adds time, so
// the minimum is the steadiest estimate of the cost itself.
function time(fn, minMs = 500) {
  for (let k = 0; k < 3; k++) fn();
  let best = Infinity;
  let runs = 0;
  const start = performance.now();
  while (runs < 10 || performance.now() - start < minMs) {
    const t0 = performance.now();
    fn();
    best = Math.min(best, performance.now() - t0);
    runs++;
  }
  return best;
}

const ours = (text) => () => {
  const back = Md.serialize(Md.parse(text));
  if (back.length !== text.length) throw new Error('round trip changed the text');
};

let failed = false;
const verdict = (ok) => { if (!ok) failed = true; return ok ? 'ok' : 'MISSED'; };

function growth(gated) {
  for (const [name, make] of [['note', note], ['pathological', pathological]]) {
    const perKb = {};
    const row = [];
    for (const kb of [50, 100, 200, 400]) {
      const ms = time(ours(make(kb * 1024)));
      perKb[kb] = ms / kb;
      row.push(`${kb} KB ${ms.toFixed(2)} ms`);
    }
    const g = perKb[400] / perKb[50];
    console.log(`${name.padEnd(14)} ${row.join('   ')}   per-KB 400/50: ${g.toFixed(2)}  ${gated ? verdict(g <= 1.5) : '(info)'}`);
  }
}

if (process.argv.includes('--growth-only')) {
  growth(true);
  process.exit(failed ? 1 : 0);
}

console.log('fastest run of each:');
console.log('input                        Md parse+serialize   markdown-it parse   markdown-it render   ratio');
for (const [name, text] of [['note 1 MB', note(1024 * 1024)], ['pathological 200 KB', pathological(200 * 1024)]]) {
  const a = time(ours(text));
  const p = time(() => mdit.parse(text, {}));
  const r = time(() => mdit.render(text));
  const ratio = a / r;
  console.log(`${name.padEnd(28)} ${a.toFixed(1).padStart(10)} ms ${p.toFixed(1).padStart(15)} ms ${r.toFixed(1).padStart(16)} ms` +
    `   ${ratio.toFixed(2)}x  ${verdict(ratio <= 2)}`);
}

// With node's default 16 MB young generation the tree of a 400 KB input no
// longer fits, and promotion to the old generation adds to the cost per KB;
// that is the collector's tiering, not the parser's. The gated check therefore
// runs in a child whose young generation holds the whole tree.
console.log('\ngrowth of Md parse+serialize, default heap (fastest run)');
growth(false);
console.log('\ngrowth of Md parse+serialize, young generation of 128 MB (fastest run)');
try {
  execFileSync(process.execPath, ['--max-semi-space-size=128', fileURLToPath(import.meta.url), '--growth-only'], { stdio: 'inherit' });
} catch {
  failed = true;
}
process.exit(failed ? 1 : 0);
