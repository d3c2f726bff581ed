// Round trips over a corpus of real-world-style notes and over generated text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const Md = require('../../ui/md.js');
const here = dirname(fileURLToPath(import.meta.url));
const corpusDir = join(here, '..', 'fixtures', 'md');

function countKinds(blocks, acc = {}) {
  for (const b of blocks) {
    acc[b.t] = (acc[b.t] || 0) + 1;
    if (b.blocks) countKinds(b.blocks, acc);
    if (b.items) for (const it of b.items) countKinds(it.blocks, acc);
  }
  return acc;
}

function sorted(obj) {
  return Object.fromEntries(Object.entries(obj).sort(([a], [b]) => (a < b ? -1 : 1)));
}

// A small deterministic generator (no seed from the clock: failures must replay).
function rng(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return (s >>> 8) % n;
  };
}

const ATOMS = [
  'a', 'word', ' ', '  ', '\t', '*', '**', '_', '__', '~~', '`', '[', ']', '](', '![', '(', ')', 'x)',
  '# ', '#', '- ', '* ', '+ ', '1. ', '2) ', '> ', '>', '|', ' | ', '---', '```', '[ ] ', '[x] ', '[X]',
  '\\', '\n', '\n', '\n\n', '\n  ', '\r\n', '\r', 'https://a.b', 'javascript:x', 'é', '中文', '\u00a0',
];

function generate(next, maxAtoms) {
  let s = '';
  const len = next(maxAtoms);
  for (let k = 0; k < len; k++) s += ATOMS[next(ATOMS.length)];
  return s;
}

test('corpus: faithful exactly when the round trip is byte-exact', () => {
  const expect = JSON.parse(readFileSync(join(corpusDir, 'expect.json'), 'utf8'));
  const files = readdirSync(corpusDir).filter((f) => f.endsWith('.md')).sort();
  assert.deepEqual(files, Object.keys(expect).sort(), 'every note in the corpus has an expectation');
  let rich = 0;
  let src = 0;
  for (const f of files) {
    const text = readFileSync(join(corpusDir, f), 'utf8');
    const tree = Md.parse(text);
    const back = Md.serialize(tree);
    assert.equal(Md.faithful(text), back === text, f);
    assert.equal(Md.modeFor(text), expect[f].mode, f);
    // Raw blocks always reproduce, so a recogniser that broke would still round
    // trip; the block census catches it.
    assert.deepEqual(sorted(countKinds(tree.blocks)), expect[f].blocks, f);
    if (back === text) rich++;
    else {
      src++;
      // What the serializer wrote for a non-faithful note is itself faithful.
      assert.ok(Md.faithful(back), `${f}: normalised text round trips`);
    }
  }
  assert.ok(rich > 0 && src > 0, 'the corpus holds both kinds of notes');
});

test('generated text: never throws, faithful ⇔ byte-exact, normal form is stable', () => {
  const next = rng(20240311);
  for (let n = 0; n < 20000; n++) {
    const text = generate(next, 40);
    let back;
    assert.doesNotThrow(() => { back = Md.serialize(Md.parse(text)); }, JSON.stringify(text));
    assert.equal(Md.faithful(text), back === text, JSON.stringify(text));
    assert.ok(Md.faithful(back), `normal form of ${JSON.stringify(text)} is ${JSON.stringify(back)}`);
  }
});

test('generated inline text: the scan is lossless, so a paragraph is never raw', () => {
  const next = rng(7);
  const inline = ATOMS.filter((a) => !/[\r\n]/.test(a));
  for (let n = 0; n < 20000; n++) {
    let s = 'x';
    const len = next(30);
    for (let k = 0; k < len; k++) s += inline[next(inline.length)];
    const tree = Md.parse(s);
    assert.equal(tree.blocks.length, 1, JSON.stringify(s));
    assert.equal(tree.blocks[0].t, 'p', JSON.stringify(s));
  }
});
