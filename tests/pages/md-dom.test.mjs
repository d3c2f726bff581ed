// Document side of the notebook's Markdown module, in Chromium: mount a note
// into an editable element, edit it the way the page and the browser do, and
// read it back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const Md = require('../../ui/md.js');
const here = dirname(fileURLToPath(import.meta.url));
const modulePath = join(here, '..', '..', 'ui', 'md.js');
const corpusDir = join(here, '..', 'fixtures', 'md');

let browser;
let page;

before(async () => {
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setContent('<!doctype html><html><head><style>#ed{white-space:pre-wrap}</style></head>' +
    '<body><div id="ed" contenteditable="true"></div></body></html>');
  await page.addScriptTag({ path: modulePath });
});

after(async () => {
  await browser?.close();
});

// Runs fn(ed, Md, arg) in the page against a freshly emptied editor.
function inPage(fn, arg) {
  return page.evaluate(([src, a]) => {
    const ed = document.getElementById('ed');
    ed.replaceChildren();
    for (const name of [...ed.attributes].map((x) => x.name)) if (name.startsWith('data-md-')) ed.removeAttribute(name);
    // eslint-disable-next-line no-new-func
    return new Function('ed', 'Md', 'arg', src)(ed, window.Md, a);
  }, [`return (${fn.toString()})(ed, Md, arg);`, arg]);
}

// Texts that must come back byte for byte through mount → fromDom → serialize.
function roundTripAll(texts) {
  return inPage((ed, Md, list) => list.filter((text) => {
    Md.mount(ed, text);
    return Md.serialize(Md.fromDom(ed)) !== text;
  }), texts);
}

const EDGE_TEXTS = [
  '', 'no final break', 'three breaks\n\n\n', '\n\n', 'crlf\r\nfile\r\n\r\n',
  '# word\n#word\n#\tword\n#\n## \n####### seven\n# closing #',
  '---\n--- \n-----\n***\n___\n- - -',
  '```js\nlet a;\n\n  x\n```\n\n```\n```\n\n```\n\n```\n\n```\n\n\n```',
  '```js\nnever closed\n````\nfour\n````',
  '- [ ] open\n- [x] done\n- [X] DONE\n- [ ]\ttab\n*  [ ]  wide\n- [x]a\n1. [ ] text',
  '- [ ]\n- [ ] \n-\n- \n-\ttab',
  '- [ ]\n  - child\n  - child two',
  '- first\n  second\n  - nested\n    deeper\n- next\n\n1) a\n1) b\n01. zero\n\n7. x\n8. y',
  '-\n  body after an empty first line',
  '- a `code`\n  more **bold**\n  ',
  '> one\n>\n> two\n\n> three\n>\n>\n\n>\ttab\n> \n\n>\n> lead\n> - item\n>   more\n> > deeper',
  '| a | b |\n| --- | --- |\n| 1 | **2** |\n|  |  x  |\n| odd |\n\n|a|b|\n|---|---|\n\n| h |\n| --- |',
  '**b** __b__ *i* _i_ ~~s~~ `c` [l *x*](https://a.b/c) ![alt](assets/p.png) ![](x.png) [](empty)',
  'snake_case_name and 2 * 3 * 4 and \\*esc* and *a\nb* and [x](javascript:alert`1`)',
  '- \u00a0\n- \f**b**\n- \u3000x',
  'para\n  indented second line\n\ttabbed third',
  '<b>not html</b> <img src=x onerror="window.__pwned=1"> &amp; &lt;',
];

test('edge-case notes come back byte for byte', async () => {
  const texts = EDGE_TEXTS.filter((t) => Md.faithful(t));
  assert.ok(texts.length >= EDGE_TEXTS.length - 1);
  assert.deepEqual(await roundTripAll(texts), []);
});

test('every faithful corpus note comes back byte for byte', async () => {
  const texts = readdirSync(corpusDir).filter((f) => f.endsWith('.md'))
    .map((f) => readFileSync(join(corpusDir, f), 'utf8'))
    .filter((t) => Md.faithful(t));
  assert.ok(texts.length >= 5);
  assert.deepEqual(await roundTripAll(texts), []);
});

test('generated faithful notes come back byte for byte', async () => {
  const atoms = ['a', ' ', '  ', '\t', '*', '**', '_', '__', '~~', '`', '[', ']', '](', '![', ')', '# ', '#',
    '- ', '* ', '1. ', '2) ', '> ', '>', '| ', ' |', '---', '```', '[ ] ', '[x] ', '\n', '\n', '\n\n', '\n  ',
    '\r\n', 'https://a.b', 'javascript:x', '中', '\u00a0', '<i>'];
  let s = 99;
  const next = (n) => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return (s >>> 8) % n; };
  const texts = [];
  while (texts.length < 3000) {
    let t = '';
    const len = next(40);
    for (let k = 0; k < len; k++) t += atoms[next(atoms.length)];
    if (Md.faithful(t)) texts.push(t);
  }
  assert.deepEqual(await roundTripAll(texts), []);
});

test('mount draws the file choices as attributes and never live markup', async () => {
  const r = await inPage((ed, Md) => {
    const tree = Md.mount(ed, '\r\n# T\r\n\r\n- [X]\r\n* [ ]\tb\r\n\r\n3) x\r\n\r\n![p](assets/a.png) [j](javascript:x)\r\n' +
      '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>\r\n\r\n\r\n');
    const lis = [...ed.querySelectorAll('li')];
    return {
      tail: tree.tail,
      rootEol: ed.getAttribute('data-md-eol'),
      rootTail: ed.getAttribute('data-md-tail'),
      firstGap: ed.firstElementChild.getAttribute('data-md-gap'),
      li0: Object.fromEntries([...lis[0].attributes].map((a) => [a.name, a.value])),
      li0kids: [...lis[0].childNodes].map((n) => n.nodeName + (n.className ? '.' + n.className : '')),
      li1: Object.fromEntries([...lis[1].attributes].map((a) => [a.name, a.value])),
      li2: Object.fromEntries([...lis[2].attributes].map((a) => [a.name, a.value])),
      box: Object.fromEntries([...lis[0].firstChild.attributes].map((a) => [a.name, a.value])),
      img: Object.fromEntries([...ed.querySelector('img').attributes].map((a) => [a.name, a.value])),
      imgs: ed.querySelectorAll('img').length,
      scripts: ed.querySelectorAll('script').length,
      link: Object.fromEntries([...ed.querySelector('a').attributes].map((a) => [a.name, a.value])),
      pwned: window.__pwned,
      classes: [Md.RAW_CLASS, Md.CHECK_CLASS],
    };
  });
  assert.equal(r.tail, 3);
  assert.equal(r.rootEol, '\r\n');
  assert.equal(r.rootTail, '3');
  assert.equal(r.firstGap, '1');
  assert.deepEqual(r.li0, { 'data-md-marker': '-', 'data-md-task': '1', 'data-md-boxsep': '', 'data-md-box': 'X' });
  assert.deepEqual(r.li0kids, ['SPAN.md-check', 'BR']);
  assert.deepEqual(r.box, { class: 'md-check', 'data-md-check': '1', contenteditable: 'false' });
  assert.deepEqual(r.li1, { 'data-md-marker': '*', 'data-md-task': '0', 'data-md-boxsep': '\t' });
  assert.deepEqual(r.li2, { 'data-md-num': '3', 'data-md-dot': ')' });
  assert.deepEqual(r.img, { 'data-md-src': 'assets/a.png', 'data-md-alt': 'p', alt: 'p' });
  assert.equal(r.imgs, 1, 'note text is never parsed as markup');
  assert.equal(r.scripts, 0);
  assert.deepEqual(r.link, { 'data-md-href': 'javascript:x' });
  assert.equal(r.pwned, undefined);
  assert.deepEqual(r.classes, ['md-raw', 'md-check']);

  // Remounting an LF note with no trailing break clears both root attributes.
  const again = await page.evaluate(() => {
    const ed = document.getElementById('ed');
    Md.mount(ed, 'x');
    return [ed.hasAttribute('data-md-eol'), ed.hasAttribute('data-md-tail')];
  });
  assert.deepEqual(again, [false, false]);
});

test('only openable addresses become live links, and every address is kept', async () => {
  const links = [
    ['https://example.com/a', true], ['HTTP://EXAMPLE.COM', true], ['mailto:a@b.c', true],
    ['ftp://h/f', true], ['file:///C:/x.txt', true], ['assets/a.png', true], ['../notes/b.md', true],
    ['#frag', true], ['javascript:alert`1`', false], ['JavaScript:x', false], ['data:text/html,hi', false],
    ['vbscript:x', false], ['\u0001javascript:x', false], ['\u001fjavascript:x', false], ['custom-app:open', false],
  ];
  const text = links.map(([u], k) => `[l${k}](${u})`).join('\n');
  assert.equal(Md.parse(text).blocks[0].kids.filter((k) => k.t === 'a').length, links.length);
  const r = await inPage((ed, Md, t) => {
    Md.mount(ed, t);
    const as = [...ed.querySelectorAll('a')];
    // Whatever the browser makes of a live href, it must not run script
    // (":" is what it reports for a relative address it cannot resolve here).
    const protocols = as.filter((a) => a.hasAttribute('href')).map((a) => a.protocol);
    return { live: as.map((a) => a.hasAttribute('href')), protocols, back: Md.serialize(Md.fromDom(ed)) };
  }, text);
  assert.deepEqual(r.live, links.map(([, live]) => live));
  for (const p of r.protocols) assert.ok(['http:', 'https:', 'mailto:', 'ftp:', 'file:', 'about:', ':'].includes(p), p);
  assert.equal(r.back, text);

  // A tree that did not come from parse (tabs inside the scheme) is still not made live.
  const live = await inPage((ed, Md) => {
    ed.appendChild(Md.toDom({ t: 'doc', blocks: [{ t: 'p', kids: [
      { t: 'a', href: 'java\tscript:x', kids: [{ t: 'text', text: 'a' }] },
      { t: 'a', href: ' javascript:x', kids: [{ t: 'text', text: 'b' }] },
    ] }] }, document));
    return [...ed.querySelectorAll('a')].map((a) => a.hasAttribute('href'));
  });
  assert.deepEqual(live, [false, false]);
});

test('ticking and unticking task boxes', async () => {
  const out = await inPage((ed, Md) => {
    Md.mount(ed, '- [ ] a\n- [X] b\n- [x] c\n');
    const [a, b, c] = ed.querySelectorAll('li');
    a.setAttribute('data-md-task', '1');
    const first = Md.serialize(Md.fromDom(ed));
    b.setAttribute('data-md-task', '0');
    c.setAttribute('data-md-task', '0');
    const second = Md.serialize(Md.fromDom(ed));
    b.setAttribute('data-md-task', '1');
    return [first, second, Md.serialize(Md.fromDom(ed))];
  });
  assert.deepEqual(out, [
    '- [x] a\n- [X] b\n- [x] c\n',
    '- [x] a\n- [ ] b\n- [ ] c\n',
    '- [x] a\n- [X] b\n- [ ] c\n',
  ]);
});

test('blocks typed by the user take the default gaps', async () => {
  const out = await inPage((ed, Md) => {
    const p = (text) => { const el = document.createElement('p'); el.textContent = text; return el; };
    const empty = [];
    ed.appendChild(p('first'));
    empty.push(Md.serialize(Md.fromDom(ed)));
    Md.mount(ed, 'a\n');
    ed.appendChild(p('b'));
    const h = document.createElement('h2');
    h.textContent = 'c';
    ed.appendChild(h);
    const q = document.createElement('blockquote');
    q.appendChild(p('q1'));
    q.appendChild(p('q2'));
    ed.appendChild(q);
    return [empty[0], Md.serialize(Md.fromDom(ed))];
  });
  assert.deepEqual(out, ['first', 'a\n\nb\n\n## c\n\n> q1\n>\n> q2\n']);
});

test('list items: bare lines, anchors and inline runs', async () => {
  const r = await inPage((ed, Md) => {
    Md.mount(ed, '- [ ]\n- text **bold** `c`\n- [ ]\n  - child\n-\n');
    const [box, inline, parent, child, empty] = ed.querySelectorAll('li');
    const kids = (li) => [...li.childNodes].map((n) => n.nodeName);
    const before = kids(box).join(',');
    Md.lineAnchor(box, document);
    Md.lineAnchor(box);
    return {
      box: before,
      boxAfter: kids(box).join(','),
      inline: kids(inline).join(','),
      bare: [box, inline, parent, child, empty].map((li) => Md.bareItem(li)),
      back: Md.serialize(Md.fromDom(ed)),
    };
  });
  assert.equal(r.box, 'SPAN,BR');
  assert.equal(r.boxAfter, 'SPAN,BR', 'asking twice adds no second break');
  assert.equal(r.inline, '#text,B,#text,CODE');
  assert.deepEqual(r.bare, [true, false, false, false, true]);
  assert.equal(r.back, '- [ ]\n- text **bold** `c`\n- [ ]\n  - child\n-\n');

  // A line-break element directly in a container splits paragraphs; in a
  // paragraph it is a line break of that paragraph.
  const split = await inPage((ed, Md) => {
    ed.append('one', document.createElement('br'), 'two');
    const p = document.createElement('p');
    p.append('three', document.createElement('br'), 'four');
    ed.append(p);
    return Md.serialize(Md.fromDom(ed));
  });
  assert.equal(split, 'one\n\ntwo\n\nthree\nfour');
});

test('ordered items added without a number take their position', async () => {
  const out = await inPage((ed, Md) => {
    Md.mount(ed, '3. a\n7. b');
    const li = document.createElement('li');
    li.textContent = 'c';
    ed.querySelector('ol').appendChild(li);
    return Md.serialize(Md.fromDom(ed));
  });
  assert.equal(out, '3. a\n7. b\n3. c');
});

test('pictures keep their note path; foreign pictures are dropped', async () => {
  const out = await inPage((ed, Md) => {
    Md.mount(ed, 'see ![chart](assets/c-1f.png) here');
    const img = ed.querySelector('img');
    const hadSrc = img.hasAttribute('src');
    img.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    img.alt = 'ignored when data-md-alt is set';
    const pasted = document.createElement('img');
    pasted.src = 'https://example.com/x.png';
    img.after(pasted);
    const altOnly = document.createElement('img');
    altOnly.setAttribute('data-md-src', 'assets/b.png');
    altOnly.alt = 'from alt';
    ed.firstElementChild.append(altOnly);
    return [hadSrc, Md.serialize(Md.fromDom(ed))];
  });
  assert.deepEqual(out, [false, 'see ![chart](assets/c-1f.png) here![from alt](assets/b.png)']);
});

test('tables and code blocks read back', async () => {
  const out = await inPage((ed, Md) => {
    const res = [];
    Md.mount(ed, '| a | b |\n| --- | --- |\n| 1 | 2 |');
    for (const tr of ed.querySelectorAll('tr')) tr.remove();
    res.push(Md.serialize(Md.fromDom(ed)));
    Md.mount(ed, '| a | b |\n| --- | --- |\n| 1 | 2 |');
    ed.querySelector('tbody tr').replaceChildren();
    res.push(Md.serialize(Md.fromDom(ed)));
    ed.replaceChildren(document.createElement('pre'));
    res.push(Md.serialize(Md.fromDom(ed)));
    const pre = document.createElement('pre');
    pre.textContent = '\n';
    ed.replaceChildren(pre);
    res.push(Md.serialize(Md.fromDom(ed)));
    Md.mount(ed, '```sh\nls\n```');
    ed.querySelector('code').textContent = 'ls -l\npwd';
    res.push(Md.serialize(Md.fromDom(ed)));
    Md.mount(ed, '```\n\n```');
    res.push(Md.serialize(Md.fromDom(ed)));
    ed.querySelector('code').textContent = 'typed';
    res.push(Md.serialize(Md.fromDom(ed)));
    return res;
  });
  assert.deepEqual(out, [
    '',
    '| a | b |\n| --- | --- |',
    '```\n```',
    '```\n\n\n```',
    '```sh\nls -l\npwd\n```',
    '```\n\n```',
    '```\ntyped\n```',
  ]);
});

test('a cell never writes a line break, whatever the editor left in it', async () => {
  const out = await inPage((ed, Md) => {
    const cells = [
      'a<br>b', '<br>edge<br><br>', '<div>c</div><div>d</div>', 'e<p>f</p>', '<b>g<br></b>h',
      '<table><tbody><tr><td>in</td><td>ner</td></tr></tbody></table>', '<ul><li>x</li><li>y</li></ul>',
    ];
    ed.innerHTML = '<table><thead><tr><th>h</th><th>k</th></tr></thead><tbody>' +
      cells.map((c) => `<tr><td>${c}</td><td>z</td></tr>`).join('') + '</tbody></table>';
    const text = ed.querySelector('tbody td').firstChild;
    text.data = 'one\ntwo\r\nthree';
    const md = Md.serialize(Md.fromDom(ed));
    return { md, again: Md.serialize(Md.parse(md)) === md, blocks: Md.parse(md).blocks.map((b) => b.t) };
  });
  assert.equal(out.md, '| h | k |\n| --- | --- |\n| one two three b | z |\n| edge | z |\n| c d | z |\n| e f | z |\n' +
    '| **g **h | z |\n| in ner | z |\n| x y | z |');
  assert.deepEqual(out.blocks, ['table'], 'still one square table');
  assert.equal(out.again, true);
});

test('the caret-place paragraph after a list', async () => {
  const out = await inPage((ed, Md) => {
    Md.mount(ed, '- a\nnext');
    const next = ed.querySelector('p');
    const hadGap = next.getAttribute('data-md-gap');
    const blank = Md.blankParagraph(document, next);
    const shape = [...blank.childNodes].map((n) => n.nodeName).join(',') + ' ' + blank.getAttribute('data-md-blank');
    next.before(blank);
    const empty = Md.serialize(Md.fromDom(ed));
    blank.append('\u00a0');
    const spaceOnly = Md.serialize(Md.fromDom(ed));
    blank.replaceChildren('typed');
    return [hadGap, shape, next.hasAttribute('data-md-gap'), empty, spaceOnly, Md.serialize(Md.fromDom(ed)),
      Md.blankParagraph(document, null).outerHTML];
  });
  assert.deepEqual(out, [
    '0', 'BR 1', false,
    '- a\n\nnext', '- a\n\nnext', '- a\n\ntyped\n\nnext',
    '<p data-md-blank="1"><br></p>',
  ]);
});

test('browser leftovers are unwrapped or dropped on save', async () => {
  const out = await inPage((ed, Md) => {
    Md.mount(ed, 'plain *it*');
    const p = ed.querySelector('p');
    const span = document.createElement('span');
    span.style.color = 'red';
    span.append('red ');
    const strong = document.createElement('strong');
    strong.append('strong');
    const em = document.createElement('em');
    const del = document.createElement('del');
    del.append('gone');
    const emptyB = document.createElement('b');
    const font = document.createElement('font');
    font.append(document.createComment('c'), ' x');
    const a = document.createElement('a');
    a.append('no address');
    p.prepend(span, strong, em, ' ', del, emptyB, font, ' ', a, ' ');
    return Md.serialize(Md.fromDom(ed));
  });
  assert.equal(out, 'red **strong** ~~gone~~ x no address plain *it*');
});

test('typing in the editor keeps the untouched rest of the file', async () => {
  const text = '# Title\r\n\r\n- [X] done\r\n- todo\r\n\r\nLast *line*\r\n';
  await inPage((ed, Md, t) => { Md.mount(ed, t); }, text);
  const h1 = page.locator('#ed h1');
  await h1.click();
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  const back = await page.evaluate(() => Md.serialize(Md.fromDom(document.getElementById('ed'))));
  assert.equal(back, '# Title!\r\n\r\n- [X] done\r\n- todo\r\n\r\nLast *line*\r\n');
});
