// The notebook page's editing cases, as data, for both engines: the note as
// the file holds it, where the caret starts ({in: selector inside the
// editor, at: 'start' | 'end' | 'select'}, or {word} to select a word; the
// end of the note by default),
// the steps (a string is typed; an array is a key chord; {click} and
// {context} press the left or right button on an element, given by a
// selector or as a button's text inside a container; {caret} moves the
// caret; {paste} puts a text on the clipboard by the engine's own copy and
// pastes it with Ctrl+V; {burst: {before, cmd, after}} types, presses a
// toolbar button and types again as one burst of X input, in WebKitGTK
// only, the case marked `only`), and the Markdown that Ctrl+S must then
// write; with `reopen`, that Markdown opened again must show in the rich
// editor and be written back unchanged. A case the page
// does not meet yet names the fault (in `engine` only, or in both): it runs
// as a to-do, so the fault shows in every run without failing it.
import { Key } from './support/webkit.mjs';

const { Enter, Tab, Shift, Control, Home, ArrowUp } = Key;
const TABLE3 = (head, body) => `| ${head.join(' | ')} |\n| --- | --- | --- |\n${body.map((r) => `| ${r.join(' | ')} |`).join('\n')}`;
const tool = (cmd) => ({ click: `#nb-tools [data-cmd="${cmd}"]` });
const menuItem = (text) => ({ click: { within: '#nb-menu', text } });

export const CASES = [
  // Typing rules.
  { name: '"# " on an empty line makes a heading', note: '', steps: ['# Title'], expect: '# Title\n' },
  { name: 'six hash marks make a level-6 heading', note: '', steps: ['###### six'], expect: '###### six\n' },
  { name: 'seven hash marks stay text', note: '', steps: ['####### seven'], expect: '####### seven\n' },
  { name: '"# " after text on the line changes nothing', note: 'text', steps: [' # x'], expect: 'text # x' },
  { name: '"- " makes a bullet list of its own', note: '', steps: ['- a', Enter, 'b'], expect: '- a\n- b\n' },
  { name: '"1. " makes a numbered list', note: '', steps: ['1. one', Enter, 'two'], expect: '1. one\n2. two\n' },
  { name: '"> " makes a quote', note: '', steps: ['> quoted'], expect: '> quoted\n' },
  { name: 'three backticks and a space make a code block', note: '', steps: ['``` code'], expect: '```\ncode\n```\n' },
  { name: 'a list typed below a paragraph', note: 'intro', steps: [Enter, '- item'], expect: 'intro\n\n- item' },
  { name: '"[ ] " in an item makes an unticked task', note: '', steps: ['- [ ] task'], expect: '- [ ] task\n' },
  { name: '"[X] " makes a ticked task kept with its capital', note: '', steps: ['- [X] done'], expect: '- [X] done\n' },
  { name: 'bold when the last asterisk is typed', note: '', steps: ['a **bold** b'], expect: 'a **bold** b\n' },
  { name: 'bold as the whole of a new line', note: 'p', steps: [Enter, '**bold**'], expect: 'p\n\n**bold**' },
  { name: 'the typed note of the end-to-end test', note: '', steps: ['# Title', Enter, '- a', Enter, '[ ] b', Enter, Enter, '**bold**'],
    expect: '# Title\n\n- a\n- [ ] b\n\n**bold**\n' },
  { name: 'a space inside the markers stays text', note: '', steps: ['** bold**'], expect: '** bold**\n' },
  { name: 'italic, strike-through and code', note: '', steps: ['*it* ~~st~~ `co`'], expect: '*it* ~~st~~ `co`\n' },

  { name: 'the other bullet and number markers', note: '', steps: ['* a', Enter, 'b'], expect: '- a\n- b\n' },
  { name: 'a number with a parenthesis', note: '', steps: ['3) a'], expect: '1. a\n' },
  { name: 'a bullet marker typed inside an item changes nothing', note: '', steps: ['- a', Enter, '- b'], expect: '- a\n- - b\n' },
  { name: '"[x] " makes a ticked task', note: '', steps: ['- ', '[x] t'], expect: '- [x] t\n' },
  { name: 'an asterisk run inside a word stays text', note: '', steps: ['a*w*'], expect: 'a*w*\n' },

  // Toolbar and keys.
  { name: 'Ctrl+B on a selection', note: 'word', caret: { in: 'p', at: 'select' }, steps: [[Control, 'b']], expect: '**word**' },
  { name: 'the B button on a selection', note: 'word', caret: { in: 'p', at: 'select' }, steps: [tool('bold')], expect: '**word**' },
  { name: 'the code button wraps the selection', note: 'word', caret: { in: 'p', at: 'select' }, steps: [tool('code')], expect: '`word`' },
  { name: 'H2 on a paragraph', note: 'Heading', steps: [tool('h2')], expect: '## Heading' },
  { name: 'the quote button', note: 'said', steps: [tool('quote')], expect: '> said' },
  { name: 'the bullet button lifts the list out of the paragraph', note: 'item', steps: [tool('ul')], expect: '- item' },
  { name: 'Ctrl+Shift+7 makes a numbered list', note: 'item', steps: [[Control, Shift, '7']], expect: '1. item' },
  { name: 'the task button: plain item to task, then ticked', note: 'todo', steps: [tool('task'), tool('task')], expect: '- [x] todo' },
  { name: 'the rule button', note: 'above', steps: [tool('hr')], expect: 'above\n\n---' },

  { name: 'the task button never turns a task back into a plain item', note: 'word\n', steps: [tool('task'), tool('task'), tool('task')], expect: '- [ ] word\n' },
  { name: 'a press on the box ticks it', note: '- [ ] word\n', steps: [{ click: '#nb-text .md-check' }], expect: '- [x] word\n' },
  { name: 'Ctrl+B and Ctrl+I on words', note: 'one two\n', caret: { word: 'two' }, steps: [[Control, 'b'], { caret: { word: 'one' } }, [Control, 'i']], expect: '*one* **two**\n' },
  { name: 'the code button without a selection refuses', note: 'a b\n', steps: [tool('code')], expect: 'a b\n', state: '先选中要作为代码的文字' },
  { name: 'formatting a block kept as it was is refused', note: '#\tkept\n\nplain\n', caret: { word: 'kept' }, steps: [[Control, 'b']], expect: '#\tkept\n\nplain\n', state: '这一段是原样保留的，Ctrl+E 到源码里改' },
  { name: 'Ctrl+K asks for the address in the strip and makes the link', note: 'see ', steps: [[Control, 'k'], 'https://example.org/x', Enter], expect: 'see [https://example.org/x](https://example.org/x)' },

  // Enter on items.
  { name: 'Enter at the end of a task item gives a task item with its box', note: '- [ ] a', steps: [Enter, 'b'], expect: '- [ ] a\n- [ ] b' },
  { name: 'Enter on an empty last item ends the list', note: '- a', steps: [Enter, Enter, 'after'], expect: '- a\n\nafter' },
  { name: 'Enter on the one empty item leaves an empty note', note: '- a', caret: { in: 'li', at: 'select' }, steps: ['x', [Key.Backspace], Enter], expect: '' },
  { name: 'Enter on an empty middle item removes it, caret at the end of the item above', note: '- a\n- b', caret: { in: 'li', at: 'end' }, steps: [Enter, Enter, 'z'], expect: '- az\n- b' },

  { name: 'Enter on an empty item between two, the caret moved there with the keys', note: '', steps: ['- a', Enter, 'c', Home, Enter, ArrowUp, Enter, 'X'], expect: '- aX\n- c\n' },

  // Tables.
  { name: 'the table button at the end of a paragraph', note: 'para', steps: [tool('table'), 'h1', Tab, 'h2', Tab, 'h3', Tab, 'c1'], expect: 'para\n\n| h1 | h2 | h3 |\n| --- | --- | --- |\n| c1 |  |  |\n|  |  |  |' },
  { name: 'Tab in the last cell adds a row', note: '| a | b |\n| --- | --- |\n| c | d |', caret: { in: 'tbody td:last-child' }, steps: [Tab, 'e'], expect: '| a | b |\n| --- | --- |\n| c | d |\n| e |  |' },
  { name: 'Shift+Tab in the first cell keeps the caret there', note: '| a | b |\n| --- | --- |\n| c | d |', caret: { in: 'th' }, steps: [[Shift, Tab], 'x'], expect: '| ax | b |\n| --- | --- |\n| c | d |' },

  // A table stays square and holds no line break in a cell.
  { name: 'Enter in a cell moves to the cell below', note: '', steps: [tool('table'), 'ab', Enter, 'cd'], reopen: true,
    expect: TABLE3(['ab', '', ''], [['cd', '', ''], ['', '', '']]) + '\n' },
  { name: 'Enter and Shift+Enter in the last row add rows', note: '| a | b |\n| --- | --- |\n| c | d |', caret: { in: 'tbody td:last-child' },
    steps: [Enter, 'e', [Shift, Enter], 'f'], reopen: true, expect: '| a | b |\n| --- | --- |\n| c | d |\n|  | e |\n|  | f |' },
  { name: 'a pasted line break in a cell becomes a space', note: '| a | b |\n| --- | --- |\n| c | d |', caret: { in: 'tbody td' },
    steps: [{ paste: 'line one\nline two\r\nthree\n' }], reopen: true, expect: '| a | b |\n| --- | --- |\n| cline one line two three | d |' },
  { name: 'a toolbar press right after typing acts after the typed words', note: '', only: 'WebKitGTK',
    steps: [{ burst: { before: 'the quick brown fox', cmd: 'table', after: 'x' } }], reopen: true,
    expect: 'the quick brown fox\n\n' + TABLE3(['x', '', ''], [['', '', ''], ['', '', '']]) + '\n' },
  ...['table', 'hr', 'h1', 'ul', 'quote'].map((cmd) => ({
    name: `the ${cmd} button on an empty line after Enter`, note: '', steps: ['line', Enter, tool(cmd), 'x'], reopen: true,
    expect: {
      table: 'line\n\n' + TABLE3(['x', '', ''], [['', '', ''], ['', '', '']]) + '\n',
      hr: 'line\n\n---\n\nx\n', h1: 'line\n\n# x\n', ul: 'line\n\n- x\n', quote: 'line\n\n> x\n',
    }[cmd],
  })),
  { name: 'the table button on the empty line after a bold line leaves no blank lines', note: '**bold**\n', steps: ['x', Enter, tool('table'), 'y'], reopen: true,
    expect: '**boldx**\n\n' + TABLE3(['y', '', ''], [['', '', ''], ['', '', '']]) + '\n' },
  { name: 'the rule button on the empty line after a bold line', note: '**bold**\n', steps: ['x', Enter, tool('hr'), 'y'], reopen: true, expect: '**boldx**\n\n---\n\ny\n' },
  { name: 'the rule button on the empty line under a heading', note: '# T\n', steps: [Enter, tool('hr'), 'x'], reopen: true, expect: '# T\n\n---\n\nx\n' },

  // The cell menu.
  { name: '"上面插一行" on the header row puts the row at the top of the body', note: '| a | b |\n| --- | --- |\n| c | d |', steps: [{ context: 'th' }, menuItem('上面插一行'), 'n'], expect: '| a | b |\n| --- | --- |\n| n |  |\n| c | d |' },
  { name: '"下面插一行" on a body row', note: '| a | b |\n| --- | --- |\n| c | d |', steps: [{ context: 'tbody td' }, menuItem('下面插一行'), 'n'], expect: '| a | b |\n| --- | --- |\n| c | d |\n| n |  |' },
  { name: '"删除这一行" removes a body row; the header row stays', note: '| a | b |\n| --- | --- |\n| c | d |\n| e | f |', steps: [{ context: 'tbody tr:last-child td' }, menuItem('删除这一行')], expect: '| a | b |\n| --- | --- |\n| c | d |' },
  { name: '"清空这一行" on the header row', note: '| a | b |\n| --- | --- |\n| c | d |', steps: [{ context: 'th' }, menuItem('清空这一行')], expect: '|  |  |\n| --- | --- |\n| c | d |' },
  { name: '"左边插一列" appends to a shorter row', note: '| a | b |\n| --- | --- |\n| c | d |', steps: [{ context: 'th:last-child' }, menuItem('左边插一列')], expect: '| a |  | b |\n| --- | --- | --- |\n| c |  | d |' },
  { name: '"右边插一列" then "删除这一列"', note: '| a | b |\n| --- | --- |\n| c | d |', steps: [{ context: 'th' }, menuItem('右边插一列'), { context: 'th' }, menuItem('删除这一列')], expect: '|  | b |\n| --- | --- |\n|  | d |' },
];
