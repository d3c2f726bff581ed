// Text side of the notebook's Markdown module: parse, serialize, faithful.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Md = require('../../ui/md.js');

// Top-level blocks in a compact form: "h1 p ul raw".
function shape(tree) {
  return tree.blocks.map((b) => b.t + (b.t === 'h' ? b.level : '')).join(' ');
}

function roundTrips(text) {
  return Md.serialize(Md.parse(text)) === text;
}

function only(text) {
  const tree = Md.parse(text);
  assert.equal(tree.blocks.length, 1, `one block from ${JSON.stringify(text)}: ${shape(tree)}`);
  return tree.blocks[0];
}

test('line endings and trailing blank lines', () => {
  const cases = [
    // text, eol, tail, faithful
    ['', '\n', 1, true],
    ['no final break', '\n', 0, true],
    ['one break\n', '\n', 1, true],
    ['three breaks\n\n\n', '\n', 3, true],
    ['\n\n', '\n', 3, true],
    ['crlf\r\nall the way\r\n\r\n', '\r\n', 2, true],
    ['lf first\nthen crlf\r\n', '\n', 1, false],
    ['crlf first\r\nthen lf\n', '\r\n', 1, false],
    ['lone\rcr', '\n', 0, false],
    ['trailing blank with spaces\n  \n', '\n', 2, false],
    ['inner blank with a tab\n\t\nnext', '\n', 0, false],
  ];
  for (const [text, eol, tail, faithful] of cases) {
    const tree = Md.parse(text);
    assert.equal(tree.t, 'doc');
    assert.equal(tree.eol, eol, JSON.stringify(text));
    assert.equal(tree.tail, tail, JSON.stringify(text));
    assert.equal(Md.faithful(text), faithful, JSON.stringify(text));
    assert.equal(Md.modeFor(text), faithful ? 'rich' : 'src');
  }
  assert.equal(Md.serialize(Md.parse('a\r\nb\r\n')), 'a\r\nb\r\n');
  // A mixed file is rejoined with its first line ending.
  assert.equal(Md.serialize(Md.parse('a\r\nb\nc\rd')), 'a\r\nb\r\nc\r\nd');
});

test('headings and thematic breaks', () => {
  const cases = [
    ['# word', 'h1'],
    ['#word', 'p'],
    ['#\tword', 'raw'],
    ['#', 'raw'],
    ['## ', 'h2'],
    ['###### six', 'h6'],
    ['####### seven', 'p'],
    ['# closing #', 'h1'],
    ['---', 'hr'],
    ['--- ', 'raw'],
    ['-----', 'raw'],
    ['***', 'p'],
    ['___', 'p'],
    ['- - -', 'ul'],
  ];
  for (const [text, want] of cases) {
    assert.equal(shape(Md.parse(text)), want, JSON.stringify(text));
    assert.ok(roundTrips(text), JSON.stringify(text));
  }
  assert.deepEqual(only('## ').kids, []);
  assert.deepEqual(only('# closing #').kids, [{ t: 'text', text: 'closing #' }]);
  // "- - -" is a list three deep whose innermost item is empty.
  const l1 = only('- - -');
  const l2 = l1.items[0].blocks[0];
  const l3 = l2.items[0].blocks[0];
  assert.equal(l2.t, 'ul');
  assert.equal(l3.t, 'ul');
  assert.deepEqual(l3.items[0].blocks, []);
  assert.equal(l3.items[0].sep, '');
  // A paragraph line followed by dashes is no setext heading.
  assert.equal(shape(Md.parse('Title\n---')), 'p hr');
});

test('fenced code', () => {
  const good = '```js\nlet a = 1;\n\n  indented\n```';
  const pre = only(good);
  assert.equal(pre.t, 'pre');
  assert.equal(pre.info, 'js');
  assert.deepEqual(pre.lines, ['let a = 1;', '', '  indented']);
  assert.ok(roundTrips(good));
  assert.deepEqual(only('```\n```').lines, []);
  assert.deepEqual(only('```\n\n```').lines, ['']);

  for (const text of [
    '```js\nnever closed',
    '````\nfour\n````',
    '```\nclosing has a space\n``` ',
    '```a`b\nbacktick in info\n```',
  ]) {
    const tree = Md.parse(text);
    assert.ok(!tree.blocks.some((b) => b.t === 'pre'), JSON.stringify(text));
    assert.ok(roundTrips(text), JSON.stringify(text));
  }
  // The body is verbatim: nothing inside is a block or inline node.
  const inner = only('```\n# not a heading\n- not a list\n**not bold**\n```');
  assert.deepEqual(inner.lines, ['# not a heading', '- not a list', '**not bold**']);
  // An unclosed fence opening still ends the paragraph above it.
  assert.equal(shape(Md.parse('para\n```x\nmore')), 'p p');
});

test('task items', () => {
  const text = '- [ ] open\n- [x] done\n- [X] DONE\n- [ ]\ttabbed\n*  [ ]  spaced';
  const ul = only(text);
  assert.equal(ul.t, 'ul');
  assert.deepEqual(ul.items.map((i) => i.task), [false, true, true, false, false]);
  assert.deepEqual(ul.items.map((i) => i.box), [undefined, undefined, 'X', undefined, undefined]);
  assert.deepEqual(ul.items.map((i) => i.boxsep), [' ', ' ', ' ', '\t', '  ']);
  assert.equal(ul.items[4].sep, '  ');
  assert.ok(roundTrips(text));

  // Unticking an item read as [X] writes an empty box; ticking one writes x.
  const tree = Md.parse('- [X] a\n- [ ] b');
  tree.blocks[0].items[0].task = false;
  tree.blocks[0].items[1].task = true;
  assert.equal(Md.serialize(tree), '- [ ] a\n- [x] b');

  assert.equal(only('- [x]a').items[0].task, null);
  assert.deepEqual(only('- [x]a').items[0].blocks[0].kids, [{ t: 'text', text: '[x]a' }]);
  const ol = only('1. [ ] not a task');
  assert.equal(ol.t, 'ol');
  assert.equal(ol.items[0].task, null);
  assert.deepEqual(ol.items[0].blocks[0].kids, [{ t: 'text', text: '[ ] not a task' }]);

  const empty = only('- [ ]');
  assert.equal(empty.t, 'ul');
  assert.equal(empty.items[0].task, false);
  assert.deepEqual(empty.items[0].blocks, []);
  assert.equal(only('- [ ] ').t, 'raw');

  const boxOnly = '- [ ]\n  - child one\n  - child two';
  const parent = only(boxOnly);
  assert.equal(parent.t, 'ul');
  assert.equal(parent.items[0].blocks[0].t, 'ul');
  assert.equal(parent.items[0].blocks[0].items.length, 2);
  assert.ok(roundTrips(boxOnly));

  // A box written by the editor never touches the text beside it.
  const made = { t: 'doc', blocks: [{ t: 'ul', items: [
    { task: true, boxsep: '', blocks: [{ t: 'p', kids: [{ t: 'text', text: 'x' }] }] },
    { task: false, blocks: [] },
  ] }] };
  assert.equal(Md.serialize(made), '- [x] x\n- [ ]');
});

test('list items, continuation lines and numbering', () => {
  const cont = only('- first line\n  second line\n  - nested');
  assert.equal(cont.items.length, 1);
  assert.deepEqual(shape({ blocks: cont.items[0].blocks }), 'p ul');
  assert.deepEqual(cont.items[0].blocks[0].kids, [{ t: 'text', text: 'first line\nsecond line' }]);
  assert.equal(cont.items[0].blocks[1].gap, 0);

  for (const [text, want] of [
    ['- a\n b', 'ul p'],
    ['- a\n\tb', 'ul p'],
    ['- a\n\n  b', 'ul p'],
    ['- a\n\n- b', 'ul ul'],
    ['- a\n1. b', 'ul ol'],
    ['1. a\n- b', 'ol ul'],
    ['- a\n* b\n+ c', 'ul'],
    ['-\tx', 'ul'],
    ['-x', 'p'],
    ['1.x', 'p'],
    ['1234567890. too long', 'p'],
  ]) {
    assert.equal(shape(Md.parse(text)), want, JSON.stringify(text));
    assert.ok(roundTrips(text), JSON.stringify(text));
  }
  assert.deepEqual(only('- a\n* b\n+ c').items.map((i) => i.marker), ['-', '*', '+']);

  const ones = only('1. a\n1. b');
  assert.deepEqual(ones.items.map((i) => i.num), [1, 1]);
  assert.ok(roundTrips('1. a\n1. b'));
  assert.equal(only('01. a\n02. b').t, 'raw');
  assert.equal(only('1) a').items[0].dot, ')');
  assert.ok(roundTrips('7) a\n8) b'));

  // An item the editor adds without a number takes its position.
  const tree = Md.parse('3. a\n9. b');
  tree.blocks[0].items.push({ blocks: [{ t: 'p', kids: [{ t: 'text', text: 'c' }] }] });
  assert.equal(Md.serialize(tree), '3. a\n9. b\n3. c');

  // An unreproducible line inside an item stays raw while the list is kept.
  const mixed = only('- ok\n  #\n- fine');
  assert.equal(mixed.t, 'ul');
  assert.equal(mixed.items[0].blocks[1].t, 'raw');
  assert.ok(roundTrips('- ok\n  #\n- fine'));
});

test('quotes', () => {
  const q = only('> one\n>\n> two');
  assert.equal(q.t, 'quote');
  assert.equal(shape(q), 'p p');
  assert.equal(q.blocks[1].gap, 1);
  assert.equal(shape(Md.parse('> one\n\n> two')), 'quote quote');
  assert.equal(only('>\ttab').t, 'raw');
  assert.equal(only('> a\n> ').t, 'raw');
  const tailed = only('> a\n>\n>');
  assert.equal(tailed.tail, 2);
  const nested = only('> - item\n>   more\n> > deeper');
  assert.equal(shape(nested), 'ul quote');
  for (const text of ['> one\n>\n> two', '> a\n>\n>', '>\n> lead', '> - item\n>   more\n> > deeper', '>x']) {
    assert.ok(roundTrips(text), JSON.stringify(text));
  }
});

test('pipe tables', () => {
  const text = '| a | b |\n| --- | --- |\n| 1 | **2** |\n|  |  x  |';
  const table = only(text);
  assert.equal(table.t, 'table');
  assert.equal(table.rows.length, 3);
  assert.deepEqual(table.rows[2].cells.map((c) => c.kids), [[], [{ t: 'text', text: ' x ' }]]);
  assert.equal(table.rows[1].cells[1].kids[0].t, 'b');
  assert.ok(roundTrips(text));

  for (const para of [
    '|a|b|\n|---|---|',
    '| a |\n| :-- |',
    '| a |\n| ---- |',
    '| a | b |\n| --- |',
    'a | b\n--- | ---',
  ]) {
    assert.equal(shape(Md.parse(para)), 'p', JSON.stringify(para));
    assert.ok(roundTrips(para));
  }
  // A row of another width ends the table; later rows are text.
  const t2 = '| a | b |\n| --- | --- |\n| 1 |\n| 2 | 3 |';
  assert.equal(shape(Md.parse(t2)), 'table p');
  assert.equal(Md.parse(t2).blocks[0].rows.length, 1);
  assert.ok(roundTrips(t2));
  // A table interrupts a paragraph only when its separator follows.
  assert.equal(shape(Md.parse('text\n| a |\n| --- |')), 'p table');
  assert.equal(shape(Md.parse('text\n| a |\nmore')), 'p');
  // The separator is always written, even for a header alone.
  assert.equal(Md.serialize({ blocks: [{ t: 'table', rows: [{ cells: [{ kids: [] }, { kids: [] }] }] }] }), '|  |  |\n| --- | --- |');
  assert.equal(Md.serialize({ blocks: [{ t: 'table', rows: [] }] }), '');
});

test('inline nodes keep their delimiters', () => {
  const text = '**b** __b__ *i* _i_ ~~s~~ `c` [l *x*](https://a.b/c) ![alt](assets/p.png) ![](x.png)';
  const kids = only(text).kids.filter((k) => k.t !== 'text');
  assert.deepEqual(kids.map((k) => k.t + (k.mi || '')), ['b**', 'b__', 'i*', 'i_', 's', 'code', 'a', 'img', 'img']);
  assert.equal(kids[6].href, 'https://a.b/c');
  assert.deepEqual(kids[6].kids.map((k) => k.t), ['text', 'i']);
  assert.deepEqual([kids[7].src, kids[7].alt], ['assets/p.png', 'alt']);
  assert.deepEqual([kids[8].src, kids[8].alt], ['x.png', '']);
  assert.ok(roundTrips(text));

  const plain = (s) => {
    const k = only(s).kids;
    assert.deepEqual(k, [{ t: 'text', text: s }], JSON.stringify(s));
  };
  plain('2 * 3 * 4');
  plain('a * b');
  plain('a ** b ** c');
  plain('[label](has space)');
  plain('[a](b(c))x');
  plain('``');
  plain('~~ no ~~');
  plain('*a\nb*');
  plain('**unclosed');

  const snake = only('call snake_case_name now').kids;
  assert.deepEqual(snake.map((k) => k.t), ['text', 'i', 'text']);
  assert.equal(snake[1].mi, '_');
  assert.ok(roundTrips('call snake_case_name now'));

  const bs = only('\\*not escaped*').kids;
  assert.deepEqual(bs, [{ t: 'text', text: '\\' }, { t: 'i', mi: '*', kids: [{ t: 'text', text: 'not escaped' }] }]);

  // A double mark without a closer is not retried as a single one in place.
  assert.deepEqual(only('**a*').kids, [{ t: 'text', text: '*' }, { t: 'i', mi: '*', kids: [{ t: 'text', text: 'a' }] }]);
  // Code spans are verbatim and may span lines; emphasis inside is text.
  assert.deepEqual(only('`a *b*\nc`').kids, [{ t: 'code', text: 'a *b*\nc' }]);
  // A link label is scanned, its address kept as written.
  const a = only('[**x**](javascript:alert`1`)').kids[0];
  assert.equal(a.t, 'a');
  assert.equal(a.href, 'javascript:alert`1`');
  assert.equal(a.kids[0].t, 'b');
});

test('serializer defaults for blocks the editor made', () => {
  const tree = {
    t: 'doc',
    blocks: [
      { t: 'h', level: 2, kids: [{ t: 'text', text: 'Title' }] },
      { t: 'p', kids: [{ t: 'b', kids: [{ t: 'text', text: 'bold' }] }, { t: 'i', kids: [{ t: 'text', text: 'it' }] }] },
      { t: 'ul', items: [{ blocks: [{ t: 'p', kids: [{ t: 'text', text: 'x' }] }] }, { blocks: [] }] },
      { t: 'quote', blocks: [{ t: 'p', kids: [{ t: 'text', text: 'q' }] }, { t: 'p', kids: [{ t: 'text', text: 'r' }] }] },
      { t: 'pre', lines: ['code'] },
      { t: 'hr' },
    ],
  };
  assert.equal(Md.serialize(tree), '## Title\n\n**bold***it*\n\n- x\n- \n\n> q\n>\n> r\n\n```\ncode\n```\n\n---');
  assert.equal(Md.serialize({ t: 'doc', eol: '\r\n', blocks: [{ t: 'p', kids: [{ t: 'text', text: 'a\nb' }] }], tail: 1 }), 'a\r\nb\r\n');
});

test('pathological input stays whole and lossless', () => {
  // 200 KB of unmatched emphasis marks: one paragraph, written back as is.
  const unit = 'a* _b ** __ c_ *d ~~ `';
  const long = unit.repeat(Math.ceil(200 * 1024 / unit.length));
  const tree = Md.parse(long);
  assert.equal(shape(tree), 'p');
  assert.equal(Md.serialize(tree), long);

  // Nesting far beyond any real note must neither overflow the stack nor lose text.
  for (const deep of ['- '.repeat(50000) + 'x', '> '.repeat(50000) + 'x', '1. '.repeat(30000)]) {
    const t = Md.parse(deep);
    assert.equal(Md.serialize(t), deep);
    assert.equal(Md.faithful(deep), true);
  }
  let b = Md.parse('- '.repeat(100) + 'x').blocks[0];
  let levels = 0;
  while (b.t === 'ul') { b = b.items[0].blocks[0]; levels++; }
  assert.equal(b.t, 'raw');
  assert.ok(levels >= 8, `real notes nest lists: ${levels} levels kept`);

  // Many fence openings without a closer.
  const fences = '```x\n'.repeat(20000);
  assert.equal(Md.faithful(fences), true);
});

test('faithful is false when a step throws', () => {
  assert.equal(Md.faithful({ toString() { throw new Error('boom'); } }), false);
});
