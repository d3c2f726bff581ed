// The notebook's editing cases as data, for every engine that runs them: the
// Chromium page tests (notebook_edit.test.mjs) and the WebKitGTK runs through
// WebDriver. Each case starts from a note holding `body` with the caret at
// its end, runs its steps and saves; `bytes` is what the file must hold, and
// `has`, when given, a selector that must match inside the rich surface.
// Steps:
//   "text"              typed, key by key
//   { press: "Enter" }  one key or chord, in Playwright's names
//                       ("Control+Shift+8", "Shift+Tab", "ArrowUp")
//   { select: "word" }  selects the first occurrence of the word
//   { cmd: "ul" }       a toolbar command (window.__nb.runCmd)
//   { cell: 2 }         the caret at the start of the table's third cell
//   { menu: [2, "删除这一行"] }  the cell menu of the third cell, then that item
// The page side of the last three is window.__nb (selectText, caretInCell,
// cellMenu): the page's own paths, without the mouse.
// Runs in the page: the caret at the very end of the editor, where a load
// leaves it and where every case starts.
export const caretAtEnd = () => {
  const ed = document.getElementById('nb-text');
  ed.focus();
  const r = document.createRange();
  r.selectNodeContents(ed);
  r.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  return true;
};
export const EMPTY3 = '|  |  |  |\n| --- | --- | --- |\n|  |  |  |\n|  |  |  |\n';
const T2 = '| a | b |\n| --- | --- |\n| c | d |\n';

export const CASES = [
  { name: 'the end-to-end sequence', body: '',
    steps: ['# Title', { press: 'Enter' }, '- a', { press: 'Enter' }, '[ ] b', { press: 'Enter' }, { press: 'Enter' }, '**bold**'],
    bytes: '# Title\n\n- a\n- [ ] b\n\n**bold**\n', has: 'p > b' },
  // Block rules.
  { name: 'hash and space', body: '', steps: ['# h'], bytes: '# h\n', has: 'h1' },
  { name: 'six hashes', body: '', steps: ['###### h'], bytes: '###### h\n', has: 'h6' },
  { name: 'seven hashes stay text', body: '', steps: ['####### h'], bytes: '####### h\n' },
  { name: 'a hash after text', body: '', steps: ['text # x'], bytes: 'text # x\n' },
  { name: 'dash', body: '', steps: ['- a'], bytes: '- a\n', has: 'ul > li' },
  { name: 'star', body: '', steps: ['* a'], bytes: '- a\n', has: 'ul > li' },
  { name: 'number and dot', body: '', steps: ['1. a'], bytes: '1. a\n', has: 'ol > li' },
  { name: 'number and parenthesis', body: '', steps: ['3) a'], bytes: '1. a\n', has: 'ol > li' },
  { name: 'quote', body: '', steps: ['> q'], bytes: '> q\n', has: 'blockquote' },
  { name: 'fence', body: '', steps: ['``` code'], bytes: '```\ncode\n```\n', has: 'pre' },
  { name: 'a list under a paragraph', body: 'para\n', steps: [{ press: 'Enter' }, '- item'], bytes: 'para\n\n- item\n' },
  { name: 'a dash inside an item stays text', body: '', steps: ['- a', { press: 'Enter' }, '- b'], bytes: '- a\n- - b\n' },
  // Task items.
  { name: 'unticked box', body: '', steps: ['- ', '[ ] t'], bytes: '- [ ] t\n', has: 'li[data-md-task="0"] > .md-check' },
  { name: 'ticked box', body: '', steps: ['- ', '[x] t'], bytes: '- [x] t\n', has: 'li[data-md-task="1"] > .md-check' },
  { name: 'capital X kept', body: '', steps: ['- ', '[X] t'], bytes: '- [X] t\n', has: 'li[data-md-box="X"]' },
  { name: 'Enter on a task item', body: '', steps: ['- ', '[ ] a', { press: 'Enter' }, 'b'], bytes: '- [ ] a\n- [ ] b\n' },
  // Inline rules.
  { name: 'bold', body: '', steps: ['x **w** after'], bytes: 'x **w** after\n', has: 'b' },
  { name: 'italic', body: '', steps: ['x *w* after'], bytes: 'x *w* after\n', has: 'i' },
  { name: 'strike', body: '', steps: ['x ~~w~~ after'], bytes: 'x ~~w~~ after\n', has: 's' },
  { name: 'code', body: '', steps: ['x `w` after'], bytes: 'x `w` after\n', has: 'code' },
  // Enter on empty items.
  { name: 'an empty last item ends the list', body: '', steps: ['- a', { press: 'Enter' }, { press: 'Enter' }, 'p'], bytes: '- a\n\np\n' },
  { name: 'one empty item saves as nothing', body: '', steps: ['- ', { press: 'Enter' }], bytes: '' },
  { name: 'an empty middle item goes', body: '',
    steps: ['- a', { press: 'Enter' }, 'c', { press: 'Home' }, { press: 'Enter' }, { press: 'ArrowUp' }, { press: 'Enter' }, 'X'],
    bytes: '- aX\n- c\n' },
  // The toolbar and its keys.
  { name: 'Ctrl+Shift+8 lifts the list', body: 'word\n', steps: [{ select: 'word' }, { press: 'Control+Shift+8' }], bytes: '- word\n' },
  { name: 'Ctrl+Shift+7', body: 'word\n', steps: [{ press: 'Control+Shift+7' }], bytes: '1. word\n' },
  { name: 'the task button', body: 'word\n', steps: [{ cmd: 'task' }], bytes: '- [ ] word\n' },
  { name: 'the task button twice', body: 'word\n', steps: [{ cmd: 'task' }, { cmd: 'task' }], bytes: '- [x] word\n' },
  { name: 'Ctrl+B', body: 'one two\n', steps: [{ select: 'two' }, { press: 'Control+b' }], bytes: 'one **two**\n' },
  { name: 'Ctrl+I', body: 'one two\n', steps: [{ select: 'one' }, { press: 'Control+i' }], bytes: '*one* two\n' },
  { name: 'strike button', body: 'one two\n', steps: [{ select: 'two' }, { cmd: 'strike' }], bytes: 'one ~~two~~\n' },
  { name: 'code button', body: 'a b\n', steps: [{ select: 'b' }, { cmd: 'code' }], bytes: 'a `b`\n' },
  { name: 'heading button', body: 'head\n', steps: [{ cmd: 'h2' }], bytes: '## head\n' },
  { name: 'quote button', body: 'said\n', steps: [{ cmd: 'quote' }], bytes: '> said\n' },
  // Tables.
  { name: 'a table on an empty note', body: '', steps: [{ cmd: 'table' }], bytes: EMPTY3, has: 'table > thead > tr > th' },
  { name: 'typing in the first cell', body: '', steps: [{ cmd: 'table' }, 'h'], bytes: EMPTY3.replace('|  |', '| h |') },
  { name: 'Tab after the last cell adds a row', body: T2, steps: [{ cell: 3 }, { press: 'Tab' }, 'e'], bytes: T2 + '| e |  |\n' },
  { name: 'Shift+Tab in the first cell stays', body: T2, steps: [{ cell: 0 }, { press: 'Shift+Tab' }, 'z'], bytes: '| za | b |\n| --- | --- |\n| c | d |\n' },
  { name: 'a row above the header goes to the body', body: T2, steps: [{ menu: [0, '上面插一行'] }, 'n'], bytes: '| a | b |\n| --- | --- |\n| n |  |\n| c | d |\n' },
  { name: 'a row below a body row', body: T2, steps: [{ menu: [2, '下面插一行'] }], bytes: T2 + '|  |  |\n' },
  { name: 'the last body row deleted', body: T2, steps: [{ menu: [2, '删除这一行'] }], bytes: '| a | b |\n| --- | --- |\n' },
  { name: 'the header cleared', body: T2, steps: [{ menu: [1, '清空这一行'] }], bytes: '|  |  |\n| --- | --- |\n| c | d |\n' },
  { name: 'a column to the left', body: T2, steps: [{ menu: [1, '左边插一列'] }], bytes: '| a |  | b |\n| --- | --- | --- |\n| c |  | d |\n' },
  { name: 'a column deleted', body: T2, steps: [{ menu: [0, '删除这一列'] }], bytes: '| b |\n| --- |\n| d |\n' },
];
