// Md: the notebook's Markdown module.
//
// Text side: `parse` turns a note into a plain tree of blocks and inline nodes,
// `serialize` turns the tree back into the exact same bytes, `faithful` says
// whether that holds for a whole file. Nothing is normalised: every choice the
// file made (line ending, blank lines, delimiters, markers, white space) is
// remembered in the tree, and any block that cannot be reproduced byte for
// byte is kept as raw lines. The user's file comes first.
//
// Document side: `toDom`/`mount` draw the tree as editor elements, carrying the
// file's choices as data-md-* attributes, and `fromDom` reads the edited
// elements back into a tree on save.
//
// Loaded as a classic <script> (defines window.Md) by the notebook page and the
// phone's note page, and with require() by the unit tests.
(function (root, factory) {
  'use strict';
  const Md = factory();
  if (typeof module === 'object' && module && module.exports) module.exports = Md;
  if (root) root.Md = Md;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  // Lists and quotes nested deeper than this are kept as raw lines. Each level
  // re-serializes its content for the claim check and recurses once, so an
  // unbounded depth (a 200 KB line of "- - - - ...") would be quadratic and
  // would exhaust the stack.
  const MAX_NEST = 24;

  // ---------------------------------------------------------------- lines ----

  const RE_HR = /^(-{3,})[ \t]*$/;
  const RE_H = /^#{1,6}(?=$|[ \t])/;
  const RE_UL = /^([-*+])(?=$|[ \t])/;
  const RE_OL = /^(\d{1,9})([.)])(?=$|[ \t])/;
  const RE_QUOTE = /^>(?=$|[ \t])/;
  const RE_TASK = /^\[([ xX])\](?=$|[ \t])/;
  const RE_BLANK = /^[ \t]*$/;
  const FENCE = '```';

  function isBlank(line) { return RE_BLANK.test(line); }

  function isSpaceTab(code) { return code === 32 || code === 9; }

  function isFenceOpen(line) {
    return line.startsWith(FENCE) && line.indexOf('`', 3) < 0;
  }

  // The cells of a pipe-table row, or null when the line is no row: outer
  // pipes, and every cell padded by exactly one space on each side.
  function tableRow(line) {
    const n = line.length;
    if (n < 2 || line.charCodeAt(0) !== 124 || line.charCodeAt(n - 1) !== 124) return null;
    const parts = line.slice(1, n - 1).split('|');
    for (let k = 0; k < parts.length; k++) {
      const c = parts[k];
      if (c.length < 2 || c.charCodeAt(0) !== 32 || c.charCodeAt(c.length - 1) !== 32) return null;
      parts[k] = c.slice(1, c.length - 1);
    }
    return parts;
  }

  function isSeparator(cells, width) {
    if (!cells || cells.length !== width) return false;
    for (const c of cells) if (c !== '---') return false;
    return true;
  }

  function splitLines(text) {
    return text.split(/\r\n|\n|\r/);
  }

  function detectEol(text) {
    const crlf = text.indexOf('\r\n');
    if (crlf < 0) return '\n';
    const lf = text.indexOf('\n');
    return crlf + 1 <= lf ? '\r\n' : '\n';
  }

  // --------------------------------------------------------------- inline ----

  function isWhite(code) {
    if (code === 32 || (code >= 9 && code <= 13)) return true;
    return code > 127 && /\s/.test(String.fromCharCode(code));
  }

  // "[" label "](" address ")" starting after the opening bracket at `from`.
  // The label holds no brackets, the address no parentheses or white space.
  function linkTail(s, from) {
    const n = s.length;
    let k = from;
    while (k < n) {
      const c = s.charCodeAt(k);
      if (c === 91 || c === 93) break;
      k++;
    }
    if (k >= n || s.charCodeAt(k) !== 93 || s.charCodeAt(k + 1) !== 40) return null;
    let m = k + 2;
    while (m < n) {
      const c = s.charCodeAt(m);
      if (c === 40 || c === 41 || isWhite(c)) break;
      m++;
    }
    if (m >= n || s.charCodeAt(m) !== 41) return null;
    return { labelEnd: k, addr: s.slice(k + 2, m), end: m + 1 };
  }

  // The marks a delimited run can use, by slot in a scan's memo.
  const MARKS = ['*', '_', '**', '__', '~~'];
  const SLOT_NL = 5;
  const SLOT_TICK = 6;

  // Memo of one scan: for each slot, the search start `from` and what it
  // found `at` (-1: nothing up to the end). Plain arrays keep a scan to a few
  // allocations, which matters on long paragraphs full of runs.
  function newMemo() {
    return { from: [-1, -1, -1, -1, -1, -1, -1], at: [0, 0, 0, 0, 0, 0, 0] };
  }

  // First occurrence at or after x of "\n" or "`", memoised for rising x.
  function nextChar(s, memo, slot, x) {
    const from = memo.from[slot];
    const at = memo.at[slot];
    if (from >= 0 && x >= from && (at < 0 || x <= at)) return at;
    const found = s.indexOf(slot === SLOT_NL ? '\n' : '`', x);
    memo.from[slot] = x;
    memo.at[slot] = found;
    return found;
  }

  // First occurrence at or after x of a mark that may close a run: not
  // preceded by a space or tab and, for a single-character mark, not touching
  // the same character. Whether an occurrence qualifies does not depend on
  // where the run opened, and the queries of one scan only move forward, so
  // each search resumes where the last one stopped: a line full of unmatched
  // "*" and "_" is scanned in linear time, not quadratic.
  function nextCloser(s, memo, slot, x) {
    const from = memo.from[slot];
    let at = memo.at[slot];
    if (from >= 0 && x >= from && (at < 0 || x <= at)) return at;
    const mark = MARKS[slot];
    const single = mark.length === 1;
    const ch = mark.charCodeAt(0);
    let k = x;
    at = -1;
    for (;;) {
      k = s.indexOf(mark, k);
      if (k < 0) break;
      const prev = s.charCodeAt(k - 1);
      if (!isSpaceTab(prev) && !(single && (prev === ch || s.charCodeAt(k + 1) === ch))) { at = k; break; }
      k++;
    }
    memo.from[slot] = x;
    memo.at[slot] = at;
    return at;
  }

  // Position of the mark that closes a run opened at p, or -1. The inner text
  // must be non-empty, must not start or end with a space or tab, and must
  // stay on one line.
  function runEnd(s, memo, slot, p) {
    const open = p + MARKS[slot].length;
    if (open >= s.length) return -1;
    const first = s.charCodeAt(open);
    if (isSpaceTab(first) || first === 10) return -1;
    const q = nextCloser(s, memo, slot, open + 1);
    if (q < 0) return -1;
    const nl = nextChar(s, memo, SLOT_NL, open);
    return nl >= 0 && nl < q ? -1 : q;
  }

  function textNode(out, s, from, to) {
    if (to > from) out.push({ t: 'text', text: s.slice(from, to) });
  }

  // The inline scan: one pass from left to right with a pending run of plain
  // text from `buf`, emitted whenever another node is.
  function scanInline(s) {
    const out = [];
    const n = s.length;
    const memo = newMemo();
    let buf = 0;
    let i = 0;
    while (i < n) {
      const c = s.charCodeAt(i);
      if (c === 96) { // `
        const j = nextChar(s, memo, SLOT_TICK, i + 1);
        if (j > i + 1) {
          textNode(out, s, buf, i);
          out.push({ t: 'code', text: s.slice(i + 1, j) });
          i = buf = j + 1;
          continue;
        }
      } else if (c === 33 && s.charCodeAt(i + 1) === 91) { // ![
        const r = linkTail(s, i + 2);
        if (r) {
          textNode(out, s, buf, i);
          out.push({ t: 'img', src: r.addr, alt: s.slice(i + 2, r.labelEnd) });
          i = buf = r.end;
          continue;
        }
      } else if (c === 91) { // [
        const r = linkTail(s, i + 1);
        if (r) {
          textNode(out, s, buf, i);
          out.push({ t: 'a', href: r.addr, kids: scanInline(s.slice(i + 1, r.labelEnd)) });
          i = buf = r.end;
          continue;
        }
      } else if (c === 126 && s.charCodeAt(i + 1) === 126) { // ~~
        const q = runEnd(s, memo, 4, i);
        if (q >= 0) {
          textNode(out, s, buf, i);
          out.push({ t: 's', kids: scanInline(s.slice(i + 2, q)) });
          i = buf = q + 2;
          continue;
        }
      } else if (c === 42 || c === 95) { // * _
        // A doubled mark that finds no closer is not retried as a single one
        // here: its first character becomes text and the scan moves on.
        const double = s.charCodeAt(i + 1) === c;
        const slot = (c === 42 ? 0 : 1) + (double ? 2 : 0);
        const q = runEnd(s, memo, slot, i);
        if (q >= 0) {
          const len = double ? 2 : 1;
          textNode(out, s, buf, i);
          out.push({ t: double ? 'b' : 'i', mi: MARKS[slot], kids: scanInline(s.slice(i + len, q)) });
          i = buf = q + len;
          continue;
        }
      }
      i++;
    }
    textNode(out, s, buf, n);
    return out;
  }

  // --------------------------------------------------------------- blocks ----

  // The block loop over one container's lines. Returns {blocks, tail}.
  function parseBlocks(lines, depth) {
    const n = lines.length;
    const blocks = [];
    let closeAt = null; // closeAt[k]: index of the first "```" line at or after k

    function fenceClose(from) {
      if (!closeAt) {
        closeAt = new Int32Array(n + 1);
        closeAt[n] = -1;
        for (let k = n - 1; k >= 0; k--) closeAt[k] = lines[k] === FENCE ? k : closeAt[k + 1];
      }
      return from <= n ? closeAt[from] : -1;
    }

    function tableStartsAt(k) {
      const row = tableRow(lines[k]);
      return !!row && k + 1 < n && isSeparator(tableRow(lines[k + 1]), row.length);
    }

    function startsBlock(k) {
      const line = lines[k];
      return RE_HR.test(line) || RE_H.test(line) || isFenceOpen(line) || RE_QUOTE.test(line) ||
        RE_UL.test(line) || RE_OL.test(line) || tableStartsAt(k);
    }

    function list(i, ordered) {
      const re = ordered ? RE_OL : RE_UL;
      const found = [];
      let k = i;
      while (k < n && !isBlank(lines[k])) {
        const line = lines[k];
        const m = re.exec(line);
        if (!m) break;
        const item = ordered ? { num: parseInt(m[1], 10), dot: m[2] } : { marker: m[1] };
        let p = m[0].length;
        let e = p;
        while (e < line.length && isSpaceTab(line.charCodeAt(e))) e++;
        item.sep = line.slice(p, e);
        let rest = line.slice(e);
        item.task = null;
        if (!ordered) {
          const tm = RE_TASK.exec(rest);
          if (tm) {
            item.task = tm[1] !== ' ';
            p = 3;
            e = p;
            while (e < rest.length && isSpaceTab(rest.charCodeAt(e))) e++;
            item.boxsep = rest.slice(p, e);
            if (tm[1] === 'X') item.box = 'X';
            rest = rest.slice(e);
          }
        }
        const body = [rest];
        k++;
        while (k < n && lines[k].startsWith('  ') && !isBlank(lines[k])) {
          body.push(lines[k].slice(2));
          k++;
        }
        found.push({ item, body });
      }
      if (depth >= MAX_NEST) return [{ t: 'raw', lines: lines.slice(i, k) }, k];
      const items = found.map(({ item, body }) => {
        item.blocks = parseBlocks(body, depth + 1).blocks;
        return item;
      });
      return [{ t: ordered ? 'ol' : 'ul', items }, k];
    }

    function recognise(i) {
      const line = lines[i];
      if (RE_HR.test(line)) return [{ t: 'hr' }, i + 1];
      const h = RE_H.exec(line);
      if (h) {
        const level = h[0].length;
        return [{ t: 'h', level, kids: scanInline(line.slice(level + 1)) }, i + 1];
      }
      if (isFenceOpen(line)) {
        const close = fenceClose(i + 1);
        if (close >= 0) return [{ t: 'pre', info: line.slice(3), lines: lines.slice(i + 1, close) }, close + 1];
      }
      if (RE_UL.test(line)) return list(i, false);
      if (RE_OL.test(line)) return list(i, true);
      if (RE_QUOTE.test(line)) {
        let k = i;
        const inner = [];
        while (k < n && RE_QUOTE.test(lines[k])) {
          inner.push(lines[k].length === 1 ? '' : lines[k].slice(2));
          k++;
        }
        if (depth >= MAX_NEST) return [{ t: 'raw', lines: lines.slice(i, k) }, k];
        const r = parseBlocks(inner, depth + 1);
        return [{ t: 'quote', blocks: r.blocks, tail: r.tail }, k];
      }
      const head = tableRow(line);
      if (head && i + 1 < n && isSeparator(tableRow(lines[i + 1]), head.length)) {
        const rows = [head];
        let k = i + 2;
        for (; k < n; k++) {
          const row = tableRow(lines[k]);
          if (!row || row.length !== head.length) break;
          rows.push(row);
        }
        return [{ t: 'table', rows: rows.map((cells) => ({ cells: cells.map((c) => ({ kids: scanInline(c) })) })) }, k];
      }
      let k = i + 1;
      while (k < n && !isBlank(lines[k]) && !startsBlock(k)) k++;
      return [{ t: 'p', kids: scanInline(lines.slice(i, k).join('\n')) }, k];
    }

    let i = 0;
    let gap = 0;
    while (i < n && isBlank(lines[i])) { gap++; i++; }
    while (i < n) {
      const start = i;
      let [block, end] = recognise(i);
      block = Object.assign({ t: block.t, gap }, block);
      // Claim check: a block is kept only when it writes back its own lines.
      const own = [];
      blockLines(block, own);
      let same = own.length === end - start;
      for (let k = 0; same && k < own.length; k++) same = own[k] === lines[start + k];
      if (!same) block = { t: 'raw', gap, lines: lines.slice(start, end) };
      blocks.push(block);
      i = end;
      gap = 0;
      while (i < n && isBlank(lines[i])) { gap++; i++; }
    }
    return { blocks, tail: gap };
  }

  function parse(text) {
    text = String(text == null ? '' : text);
    const r = parseBlocks(splitLines(text), 0);
    return { t: 'doc', eol: detectEol(text), blocks: r.blocks, tail: r.tail };
  }

  // ------------------------------------------------------------ serialize ----

  function inlineText(kids) {
    if (!kids || !kids.length) return '';
    let s = '';
    for (const k of kids) {
      switch (k.t) {
        case 'text': s += k.text == null ? '' : k.text; break;
        case 'code': s += '`' + (k.text == null ? '' : k.text) + '`'; break;
        case 'b': { const m = k.mi || '**'; s += m + inlineText(k.kids) + m; break; }
        case 'i': { const m = k.mi || '*'; s += m + inlineText(k.kids) + m; break; }
        case 's': s += '~~' + inlineText(k.kids) + '~~'; break;
        case 'a': s += '[' + inlineText(k.kids) + '](' + (k.href == null ? '' : k.href) + ')'; break;
        case 'img': s += '![' + (k.alt == null ? '' : k.alt) + '](' + (k.src == null ? '' : k.src) + ')'; break;
        default: break;
      }
    }
    return s;
  }

  function gapOf(block, index) {
    const g = block.gap;
    return Number.isInteger(g) && g >= 0 ? g : (index === 0 ? 0 : 1);
  }

  function pushBlank(out, count) {
    for (let k = 0; k < count; k++) out.push('');
  }

  function blocksLines(blocks, tail, out) {
    (blocks || []).forEach((b, idx) => {
      pushBlank(out, gapOf(b, idx));
      blockLines(b, out);
    });
    pushBlank(out, Number.isInteger(tail) && tail > 0 ? tail : 0);
  }

  // A row is one line of the file, so a cell never writes a line break,
  // whatever the tree holds (a break the browser or a paste left in a cell):
  // breaks at a cell's edges go, a break inside becomes a space.
  function cellText(kids) {
    return inlineText(kids).replace(/^(?:\r\n|[\r\n])+|(?:\r\n|[\r\n])+$/g, '').replace(/\r\n|[\r\n]/g, ' ');
  }

  function tableLine(cells) {
    return '|' + cells.map((c) => ' ' + cellText(c.kids) + ' ').join('|') + '|';
  }

  function blockLines(b, out) {
    switch (b.t) {
      case 'hr':
        out.push('---');
        break;
      case 'h': {
        const level = Math.min(6, Math.max(1, b.level | 0));
        out.push('#'.repeat(level) + ' ' + inlineText(b.kids));
        break;
      }
      case 'p':
        for (const l of inlineText(b.kids).split('\n')) out.push(l);
        break;
      case 'raw':
        for (const l of b.lines || []) out.push(l);
        break;
      case 'pre':
        out.push(FENCE + (b.info || ''));
        for (const l of b.lines || []) out.push(l);
        out.push(FENCE);
        break;
      case 'table': {
        const rows = b.rows || [];
        rows.forEach((r, ri) => {
          const cells = r.cells || [];
          out.push(tableLine(cells));
          if (ri === 0) out.push('|' + cells.map(() => ' --- ').join('|') + '|');
        });
        break;
      }
      case 'quote': {
        const inner = [];
        blocksLines(b.blocks, b.tail, inner);
        for (const l of inner) out.push(l === '' ? '>' : '> ' + l);
        break;
      }
      case 'ul':
      case 'ol': {
        const ordered = b.t === 'ol';
        (b.items || []).forEach((it, idx) => {
          const mark = ordered
            ? (Number.isInteger(it.num) && it.num >= 0 ? String(it.num) : String(idx + 1)) + (it.dot || '.')
            : (it.marker || '-');
          const sep = it.sep == null ? ' ' : it.sep;
          const inner = [];
          blocksLines(it.blocks, 0, inner);
          let box = '';
          if (it.task != null) {
            box = '[' + (it.task ? (it.box || 'x') : ' ') + ']';
            let bs = it.boxsep == null ? ' ' : it.boxsep;
            if (bs === '' && inner.length && inner[0] !== '') bs = ' ';
            box += bs;
          }
          if (!inner.length) {
            if (box.endsWith(' ')) box = box.slice(0, -1);
            out.push(mark + sep + box);
            return;
          }
          out.push(mark + sep + box + inner[0]);
          for (let k = 1; k < inner.length; k++) out.push(inner[k] === '' ? '' : '  ' + inner[k]);
        });
        break;
      }
      default:
        break;
    }
  }

  function serialize(tree) {
    const out = [];
    tree = tree || {};
    blocksLines(tree.blocks, tree.tail, out);
    return out.join(tree.eol || '\n');
  }

  function faithful(text) {
    try {
      return serialize(parse(text)) === text;
    } catch (e) {
      return false;
    }
  }

  function modeFor(text) {
    return faithful(text) ? 'rich' : 'src';
  }

  // ------------------------------------------------------------- document ----

  const RAW_CLASS = 'md-raw';
  const CHECK_CLASS = 'md-check';
  // Marks a code block whose body is one empty line: its text is empty, the
  // same as a code block with no body, yet the file tells the two apart.
  const ONE_EMPTY_LINE = 'data-md-emptyline';
  const BLOCK_TAGS = new Set(['p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'pre', 'blockquote', 'ul', 'ol', 'table']);
  const OPENABLE = new Set(['http', 'https', 'mailto', 'ftp', 'file']);
  const ELEMENT = 1;
  const TEXT = 3;

  // Whether a link may carry a live href. Decided on the address the way the
  // browser's URL parser will see it: it drops leading and trailing control
  // characters and spaces and every tab and line break, so "\x01javascript:"
  // and "java\tscript:" are script addresses too.
  function openable(addr) {
    const a = String(addr).replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
    const m = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(a);
    return !m || OPENABLE.has(m[1].toLowerCase());
  }

  function tagOf(node) {
    return node.nodeType === ELEMENT ? node.localName.toLowerCase() : '';
  }

  function isCheck(node) {
    return node.nodeType === ELEMENT && node.getAttribute('data-md-check') === '1';
  }

  function isBlockEl(node) {
    return node.nodeType === ELEMENT && (BLOCK_TAGS.has(tagOf(node)) || node.getAttribute('data-md-raw') === '1');
  }

  // White space between elements is only what markup formatting leaves
  // (spaces, tabs, line breaks). A no-break space or form feed at the start of
  // an item's line is the file's own text and must survive a save.
  function isWhiteText(node) {
    return node.nodeType === TEXT && /^[ \t\r\n]*$/.test(node.data);
  }

  function appendInline(parent, kids, doc) {
    for (const k of kids || []) {
      let el;
      switch (k.t) {
        case 'text':
          if (k.text) parent.appendChild(doc.createTextNode(k.text));
          continue;
        case 'code':
          el = doc.createElement('code');
          el.textContent = k.text == null ? '' : k.text;
          break;
        case 'b':
        case 'i':
        case 's':
          el = doc.createElement(k.t);
          if (k.t !== 's' && k.mi) el.setAttribute('data-md-mi', k.mi);
          appendInline(el, k.kids, doc);
          break;
        case 'img': {
          el = doc.createElement('img');
          const alt = k.alt == null ? '' : k.alt;
          el.setAttribute('data-md-src', k.src == null ? '' : k.src);
          el.setAttribute('data-md-alt', alt);
          el.setAttribute('alt', alt);
          break;
        }
        case 'a': {
          el = doc.createElement('a');
          const href = k.href == null ? '' : String(k.href);
          el.setAttribute(openable(href) ? 'href' : 'data-md-href', href);
          appendInline(el, k.kids, doc);
          break;
        }
        default:
          continue;
      }
      parent.appendChild(el);
    }
  }

  function checkBox(doc) {
    const el = doc.createElement('span');
    el.className = CHECK_CLASS;
    el.setAttribute('data-md-check', '1');
    el.setAttribute('contenteditable', 'false');
    return el;
  }

  function itemElement(it, ordered, doc) {
    const li = doc.createElement('li');
    if (ordered) {
      if (Number.isInteger(it.num) && it.num >= 0) li.setAttribute('data-md-num', String(it.num));
      if (it.dot && it.dot !== '.') li.setAttribute('data-md-dot', it.dot);
    } else {
      li.setAttribute('data-md-marker', it.marker || '-');
    }
    if (it.sep != null && it.sep !== ' ') li.setAttribute('data-md-sep', it.sep);
    if (it.task != null) {
      li.setAttribute('data-md-task', it.task ? '1' : '0');
      if (it.boxsep != null && it.boxsep !== ' ') li.setAttribute('data-md-boxsep', it.boxsep);
      if (it.box != null) li.setAttribute('data-md-box', it.box);
      li.appendChild(checkBox(doc));
    }
    mountBlocks(li, it.blocks, doc, true);
    lineAnchor(li, doc);
    return li;
  }

  function blockElement(b, doc) {
    let el;
    switch (b.t) {
      case 'hr':
        return doc.createElement('hr');
      case 'h':
        el = doc.createElement('h' + Math.min(6, Math.max(1, b.level | 0)));
        appendInline(el, b.kids, doc);
        return el;
      case 'p':
        el = doc.createElement('p');
        appendInline(el, b.kids, doc);
        return el;
      case 'raw':
        el = doc.createElement('div');
        el.className = RAW_CLASS;
        el.setAttribute('data-md-raw', '1');
        el.textContent = (b.lines || []).join('\n');
        return el;
      case 'table': {
        el = doc.createElement('table');
        const rows = b.rows || [];
        if (!rows.length) return el;
        const row = (r, cellTag) => {
          const tr = doc.createElement('tr');
          for (const c of r.cells || []) {
            const cell = doc.createElement(cellTag);
            appendInline(cell, c.kids, doc);
            tr.appendChild(cell);
          }
          return tr;
        };
        const thead = doc.createElement('thead');
        thead.appendChild(row(rows[0], 'th'));
        el.appendChild(thead);
        const tbody = doc.createElement('tbody');
        for (let k = 1; k < rows.length; k++) tbody.appendChild(row(rows[k], 'td'));
        el.appendChild(tbody);
        return el;
      }
      case 'pre': {
        el = doc.createElement('pre');
        const code = doc.createElement('code');
        const lines = b.lines || [];
        code.textContent = lines.join('\n');
        if (b.info) code.setAttribute('data-md-info', b.info);
        if (lines.length === 1 && lines[0] === '') code.setAttribute(ONE_EMPTY_LINE, '1');
        el.appendChild(code);
        return el;
      }
      case 'quote':
        el = doc.createElement('blockquote');
        mountBlocks(el, b.blocks, doc, false);
        if (Number.isInteger(b.tail) && b.tail !== 0) el.setAttribute('data-md-tail', String(b.tail));
        return el;
      case 'ul':
      case 'ol':
        el = doc.createElement(b.t);
        for (const it of b.items || []) el.appendChild(itemElement(it, b.t === 'ol', doc));
        return el;
      default:
        return null;
    }
  }

  function mountBlocks(container, blocks, doc, inItem) {
    (blocks || []).forEach((b, i) => {
      if (inItem && i === 0 && b.t === 'p' && (b.gap == null || b.gap === 0)) {
        appendInline(container, b.kids, doc);
        return;
      }
      const el = blockElement(b, doc);
      if (!el) return;
      const gap = gapOf(b, i);
      if (gap !== (i === 0 ? 0 : 1)) el.setAttribute('data-md-gap', String(gap));
      container.appendChild(el);
    });
  }

  function toDom(tree, doc) {
    const frag = doc.createDocumentFragment();
    mountBlocks(frag, (tree && tree.blocks) || [], doc, false);
    return frag;
  }

  function mount(root, text) {
    const tree = parse(text);
    const doc = root.ownerDocument;
    while (root.firstChild) root.removeChild(root.firstChild);
    root.appendChild(toDom(tree, doc));
    if (tree.eol === '\r\n') root.setAttribute('data-md-eol', '\r\n');
    else root.removeAttribute('data-md-eol');
    if (tree.tail) root.setAttribute('data-md-tail', String(tree.tail));
    else root.removeAttribute('data-md-tail');
    return tree;
  }

  // ------------------------------------------------------------ read back ----

  function numAttr(el, name) {
    const v = el.getAttribute(name);
    return v != null && /^\d{1,9}$/.test(v) ? parseInt(v, 10) : null;
  }

  // Text of an element with every line-break element read as "\n".
  function textWithBreaks(node) {
    let s = '';
    for (let c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === TEXT) s += c.data;
      else if (c.nodeType === ELEMENT) s += tagOf(c) === 'br' ? '\n' : textWithBreaks(c);
    }
    return s;
  }

  function pushText(out, text) {
    if (!text) return;
    const last = out[out.length - 1];
    if (last && last.t === 'text') last.text += text;
    else out.push({ t: 'text', text });
  }

  function pushKids(out, kids) {
    for (const k of kids) {
      if (k.t === 'text') pushText(out, k.text);
      else out.push(k);
    }
  }

  function readChildren(el, out) {
    for (let c = el.firstChild; c; c = c.nextSibling) readInline(c, out);
    return out;
  }

  // A cell holds inline content only; lines that the browser's Enter or a
  // paste put into it as blocks are read as lines of one text (the
  // serializer joins them with spaces), never glued together.
  const CELL_LINES = new Set(['li', 'tr', 'td', 'th', 'thead', 'tbody']);
  function readCell(el, out) {
    for (let c = el.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === ELEMENT && (isBlockEl(c) || CELL_LINES.has(tagOf(c)))) {
        if (out.length) pushText(out, '\n');
        readCell(c, out);
      } else {
        readInline(c, out);
      }
    }
    return out;
  }

  // An emphasis, strikethrough or code element left without content (the
  // browser's leftovers after the user deleted its text) writes nothing rather
  // than bare delimiters, which would read back as text.
  function readInline(node, out) {
    if (node.nodeType === TEXT) {
      pushText(out, node.data);
      return;
    }
    if (node.nodeType !== ELEMENT || isCheck(node)) return;
    const tag = tagOf(node);
    switch (tag) {
      case 'br':
        pushText(out, '\n');
        return;
      case 'b':
      case 'strong': {
        const kids = readChildren(node, []);
        const mi = node.getAttribute('data-md-mi');
        if (kids.length) out.push({ t: 'b', mi: mi === '**' || mi === '__' ? mi : '**', kids });
        return;
      }
      case 'i':
      case 'em': {
        const kids = readChildren(node, []);
        const mi = node.getAttribute('data-md-mi');
        if (kids.length) out.push({ t: 'i', mi: mi === '*' || mi === '_' ? mi : '*', kids });
        return;
      }
      case 's':
      case 'strike':
      case 'del': {
        const kids = readChildren(node, []);
        if (kids.length) out.push({ t: 's', kids });
        return;
      }
      case 'code': {
        const text = node.textContent;
        if (text) out.push({ t: 'code', text });
        return;
      }
      case 'img': {
        const src = node.getAttribute('data-md-src');
        if (src == null) return; // pasted or dragged in: never part of the file
        let alt = node.getAttribute('data-md-alt');
        if (alt == null) alt = node.getAttribute('alt');
        out.push({ t: 'img', src, alt: alt == null ? '' : alt });
        return;
      }
      case 'a': {
        let href = node.getAttribute('href');
        if (href == null) href = node.getAttribute('data-md-href');
        if (href == null) {
          pushText(out, node.textContent);
          return;
        }
        out.push({ t: 'a', href, kids: readChildren(node, []) });
        return;
      }
      default:
        readChildren(node, out);
    }
  }

  function readList(el, ordered) {
    const items = [];
    for (let li = el.firstElementChild; li; li = li.nextElementSibling) {
      if (tagOf(li) !== 'li') continue;
      const item = {};
      if (ordered) {
        const num = numAttr(li, 'data-md-num');
        if (num != null) item.num = num;
        const dot = li.getAttribute('data-md-dot');
        if (dot === '.' || dot === ')') item.dot = dot;
      } else {
        const marker = li.getAttribute('data-md-marker');
        item.marker = marker === '*' || marker === '+' ? marker : '-';
      }
      if (li.hasAttribute('data-md-sep')) item.sep = li.getAttribute('data-md-sep');
      item.task = li.hasAttribute('data-md-task') ? li.getAttribute('data-md-task') === '1' : null;
      if (item.task != null) {
        if (li.hasAttribute('data-md-boxsep')) item.boxsep = li.getAttribute('data-md-boxsep');
        if (li.getAttribute('data-md-box') === 'X') item.box = 'X';
      }
      item.blocks = readContainer(li).blocks;
      items.push(item);
    }
    return { t: ordered ? 'ol' : 'ul', items };
  }

  function readBlock(el) {
    const tag = tagOf(el);
    if (el.getAttribute('data-md-raw') === '1') return { t: 'raw', lines: textWithBreaks(el).split('\n') };
    switch (tag) {
      case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6':
        return { t: 'h', level: tag.charCodeAt(1) - 48, kids: readChildren(el, []) };
      case 'hr':
        return { t: 'hr' };
      case 'pre': {
        const code = el.querySelector('code');
        const info = code ? code.getAttribute('data-md-info') || '' : '';
        const text = textWithBreaks(code || el);
        let lines;
        if (text !== '') lines = text.split('\n');
        else lines = code && code.getAttribute(ONE_EMPTY_LINE) === '1' ? [''] : [];
        return { t: 'pre', info, lines };
      }
      case 'blockquote': {
        const r = readContainer(el);
        return { t: 'quote', blocks: r.blocks, tail: r.tail };
      }
      case 'ul':
        return readList(el, false);
      case 'ol':
        return readList(el, true);
      case 'table': {
        const rows = [];
        for (const tr of el.querySelectorAll('tr')) {
          if (tr.closest('table') !== el) continue; // a table pasted into a cell is that cell's text
          const cells = [];
          for (let c = tr.firstElementChild; c; c = c.nextElementSibling) {
            const ct = tagOf(c);
            if (ct === 'td' || ct === 'th') cells.push({ kids: readCell(c, []) });
          }
          if (cells.length) rows.push({ cells });
        }
        return rows.length ? { t: 'table', rows } : null;
      }
      default: { // p, div
        const kids = readChildren(el, []);
        if (el.getAttribute('data-md-blank') === '1' &&
            kids.every((k) => k.t === 'text' && /^\s*$/.test(k.text))) return null;
        return { t: 'p', kids };
      }
    }
  }

  // Reads the children of the root, a blockquote or a list item into blocks.
  // Inline children side by side form one paragraph, as the browser draws
  // them; a line-break element between them starts the next one.
  function readContainer(el) {
    const blocks = [];
    let run = null;
    const closeRun = () => {
      if (run && run.kids.length) {
        const gap = run.gap != null ? run.gap : (blocks.length ? 1 : 0);
        blocks.push({ t: 'p', gap, kids: run.kids });
      }
      run = null;
    };
    for (let c = el.firstChild; c; c = c.nextSibling) {
      if (isCheck(c)) continue;
      if (c.nodeType === TEXT) {
        if (!run && isWhiteText(c)) continue;
        const kids = scanInline(c.data);
        if (!kids.length) continue;
        if (!run) run = { kids: [], gap: null };
        pushKids(run.kids, kids);
        continue;
      }
      if (c.nodeType === ELEMENT && tagOf(c) !== 'br' && !isBlockEl(c)) {
        const kids = [];
        readInline(c, kids);
        if (!kids.length) continue;
        if (!run) run = { kids: [], gap: numAttr(c, 'data-md-gap') };
        pushKids(run.kids, kids);
        continue;
      }
      closeRun();
      if (!isBlockEl(c)) continue; // line breaks, comments
      const b = readBlock(c);
      if (!b) continue;
      const gap = numAttr(c, 'data-md-gap');
      blocks.push(Object.assign({ t: b.t, gap: gap != null ? gap : (blocks.length ? 1 : 0) }, b));
    }
    closeRun();
    return { blocks, tail: numAttr(el, 'data-md-tail') || 0 };
  }

  function fromDom(root) {
    const r = readContainer(root);
    return {
      t: 'doc',
      eol: root.getAttribute('data-md-eol') === '\r\n' ? '\r\n' : '\n',
      blocks: r.blocks,
      tail: r.tail,
    };
  }

  // ------------------------------------------------------- editing shapes ----

  // The item's own line, up to its first block-level child: whether it holds
  // nothing but line breaks and white space, and whether it already starts
  // with a line break.
  function lineState(li) {
    let bare = true;
    let hasBreak = false;
    let seen = false;
    for (let c = li.firstChild; c; c = c.nextSibling) {
      if (isCheck(c)) continue;
      if (isBlockEl(c)) break;
      if (isWhiteText(c)) continue;
      if (tagOf(c) === 'br') {
        if (!seen) hasBreak = true;
        seen = true;
        continue;
      }
      seen = true;
      bare = false;
    }
    return { bare, hasBreak };
  }

  function lineAnchor(li, doc) {
    const st = lineState(li);
    if (!st.bare || st.hasBreak) return;
    const br = (doc || li.ownerDocument).createElement('br');
    const first = li.firstChild;
    if (first && isCheck(first)) li.insertBefore(br, first.nextSibling);
    else li.insertBefore(br, first);
  }

  function bareItem(li) {
    if (!lineState(li).bare) return false;
    for (let c = li.firstChild; c; c = c.nextSibling) if (isBlockEl(c)) return false;
    return true;
  }

  function blankParagraph(doc, under) {
    const p = doc.createElement('p');
    p.setAttribute('data-md-blank', '1');
    lineAnchor(p, doc);
    if (under && under.nodeType === ELEMENT && under.getAttribute('data-md-gap') === '0') {
      under.removeAttribute('data-md-gap');
    }
    return p;
  }

  return Object.freeze({
    parse,
    serialize,
    faithful,
    modeFor,
    toDom,
    mount,
    fromDom,
    checkBox,
    lineAnchor,
    bareItem,
    blankParagraph,
    RAW_CLASS,
    CHECK_CLASS,
  });
});
