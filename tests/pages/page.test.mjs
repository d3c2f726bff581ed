// The helpers every page shares (ui/page.js) and the panel frame that builds
// the title strip (ui/panel.js), in Chromium: the shipped panel pages against
// a fake bridge, and page.js over the real page bridge (ui/bridge.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { useClipPages, calls, until, uiDir } from './support/clip_pages.mjs';

const env = useClipPages();
const ui = (name) => readFileSync(join(uiDir, name), 'utf8');

const strip = (page) => page.evaluate(() => {
  const s = document.querySelector('#card > .title-strip');
  return s && {
    first: s === document.getElementById('card').firstElementChild,
    title: s.querySelector('.title').textContent,
    buttons: [...s.querySelectorAll('button')].map((b) => [b.id, b.className, b.title, b.getAttribute('aria-pressed')]),
  };
});
const shown = (page) => until(page, () => document.documentElement.style.visibility === '');

const PANELS = [
  ['media', '媒体', ['min', 'close'], 'hide_media_panel'],
  ['notebook', '笔记本', ['pin', 'min', 'close'], 'hide_notebook'],
  ['search', '搜索', ['pin', 'min', 'close'], 'hide_search'],
];
const TIPS = {
  pin: ['取消固定：失焦后自动关闭', 'true'],
  blurmin: ['失焦时最小化到任务栏', 'false'],
  min: ['最小化', null],
  close: ['关闭', null],
};

test('each panel page gets its title strip first in the card, its buttons wired to its own label', async () => {
  for (const [label, title, buttons, hide] of PANELS) {
    const page = await env.open(`/${label}.html`, { panel_pinned_state: true, panel_minimize_on_blur_state: false });
    await shown(page);
    if (buttons.includes('pin')) await until(page, () => document.getElementById('pin').getAttribute('aria-pressed') === 'true');
    assert.deepEqual(await strip(page), {
      first: true, title, buttons: buttons.map((id) => [id, 'hbtn', ...TIPS[id]]),
    }, label);

    await page.click('#min');
    await until(page, (n) => window.__calls.some((c) => c[0] === 'minimize_window'), null);
    await page.click('#close');
    await page.keyboard.press('Escape');
    await until(page, (h) => window.__calls.filter((c) => c[0] === h).length === 2, hide);
    assert.deepEqual(await calls(page, 'minimize_window'), [['minimize_window', { label }]], label);
    assert.deepEqual(await calls(page, hide), [[hide, {}], [hide, {}]], label);
    if (buttons.includes('pin')) assert.deepEqual(await calls(page, 'panel_pinned_state'), [['panel_pinned_state', { label }]]);
    assert.deepEqual(page.errors, [], label);
    await page.close();
  }
});

test('an unpinned panel in English: the strip is translated with the page, the pin shows it is off', async () => {
  const dict = { '笔记本': 'Notebook', '最小化': 'Minimise', '关闭': 'Close', '固定：失去焦点也不关闭': 'Pin: stay up' };
  const page = await env.open('/notebook.html', { i18n_boot: { lang: 'en', theme: 'light', dict }, panel_pinned_state: false });
  await shown(page);
  await until(page, () => window.__calls.some((c) => c[0] === 'panel_pinned_state'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
  assert.deepEqual(await strip(page), {
    first: true, title: 'Notebook',
    buttons: [['pin', 'hbtn', 'Pin: stay up', 'false'], ['min', 'hbtn', 'Minimise', null], ['close', 'hbtn', 'Close', null]],
  });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.close();
});

test('a bridge that appears after the page loaded is still waited for, once, by every script', async () => {
  const page = await env.browser.newPage();
  await page.addInitScript(() => {
    window.__calls = [];
    window.__plug = () => {
      window.invoke = (name, args) => {
        window.__calls.push([name, args]);
        return Promise.resolve(name === 'panel_pinned_state' ? true : null);
      };
    };
  });
  // The media-library panel: a strip of its own, and a first page to ask for.
  await page.goto(env.origin + '/medialib.html');
  assert.equal(await page.evaluate(() => window.__page.call('x').then(() => 'resolved', (e) => e)), 'no bridge');
  await page.evaluate(() => window.__plug());
  await until(page, () => document.getElementById('ml-pin').getAttribute('aria-pressed') === 'true');
  await until(page, () => ['panel_minimize_on_blur_state', 'media_library'].every((n) => window.__calls.some((c) => c[0] === n)));
  const names = (await page.evaluate(() => window.__calls)).map((c) => c[0]).filter((n) => n !== 'i18n_boot').sort();
  assert.deepEqual(names, ['media_library', 'panel_minimize_on_blur_state', 'panel_pinned_state']);
  await page.close();
});

test('whenBridge without i18n.js: pending while there is no bridge, settled once it appears', async () => {
  const page = await env.browser.newPage();
  await page.setContent('<!doctype html><meta charset="utf-8"><title>p</title>');
  await page.addScriptTag({ content: ui('page.js') });
  const out = await page.evaluate(async () => {
    const { whenBridge, call, t } = window.__page;
    let settled = false;
    const waiting = whenBridge().then(() => { settled = true; });
    await new Promise((r) => setTimeout(r, 60));
    const before = settled;
    const refused = await call('x', { a: 1 }).then(() => 'resolved', (e) => e);
    const seen = [];
    window.invoke = (name, args) => { seen.push([name, args]); return Promise.resolve('ok'); };
    await waiting;
    return { before, refused, after: settled, answer: await call('y'), seen, filled: t('{n} 项，共 {n}', { n: 3 }) };
  });
  assert.deepEqual(out, { before: false, refused: 'no bridge', after: true, answer: 'ok', seen: [['y', {}]], filled: '3 项，共 3' });
  await page.close();
});

test('errText reads every rejection the page bridge gives, and the errors thrown beside it', async () => {
  const page = await env.browser.newPage();
  await page.setContent('<!doctype html><meta charset="utf-8"><title>p</title>');
  await page.evaluate((src) => {
    window.__posted = [];
    document.addEventListener('__tavix_ipc', (e) => window.__posted.push(e.detail));
    new Function('location', src)({ protocol: 'app:' });
  }, ui('bridge.js'));
  await page.addScriptTag({ content: ui('page.js') });
  const out = await page.evaluate(async () => {
    const { call, errText } = window.__page;
    const fail = (p) => p.then(() => 'resolved', errText);
    const refused = fail(call('list_items'));
    window.__ipcReply(1, false, '"Command list_items not found"');
    const unreadable = fail(call('get_prefs'));
    window.__ipcReply(2, false, '{not json');
    const object = fail(call('save_item', {}));
    window.__ipcReply(3, false, '{"message":"disk full"}');
    return {
      refused: await refused,
      unreadable: (await unreadable).startsWith('bad reply: '),
      object: await object,
      badName: await fail(call('\uD800')),
      thrown: errText(new Error('timeout')),
      empty: errText({ message: '' }),
      nothing: errText(null),
      text: errText('timeout'),
    };
  });
  assert.deepEqual(out, {
    refused: 'Command list_items not found', unreadable: true, object: 'disk full',
    badName: 'command name is not well-formed Unicode', thrown: 'timeout', empty: '', nothing: 'null', text: 'timeout',
  });
  await page.close();
});

test('bytes: units step at 1024, whole bytes, one decimal above; a size that is not a number is nothing', async () => {
  const page = await env.browser.newPage();
  await page.setContent('<!doctype html><meta charset="utf-8"><title>p</title>');
  await page.addScriptTag({ content: ui('page.js') });
  const cases = [
    [0, '0 B'], [-5, '0 B'], [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'], [16 * 1024 * 1024, '16.0 MB'], [5 * 1024 ** 3, '5.0 GB'], [1024 ** 4, '1024.0 GB'],
    ['2048', '0 B'], [null, '0 B'], [undefined, '0 B'], [NaN, '0 B'], [true, '0 B'],
  ];
  const got = await page.evaluate((xs) => xs.map(([n]) => window.__page.bytes(n === 'undefined' ? undefined : n)),
    cases.map(([n, w]) => [n === undefined ? 'undefined' : n, w]));
  assert.deepEqual(got, cases.map(([, w]) => w));
  await page.close();
});

test('every page repaints in the theme the program names; anything but light is dark', async () => {
  const PAGES = ['/vault.html', '/clipboard.html', '/clipedit.html', '/clipnote.html', '/editor.html',
    '/downloads.html', '/menu.html', '/settings.html'];
  for (const path of PAGES) {
    const page = await env.open(path, { i18n_boot: { lang: 'zh', theme: 'light' }, get_prefs: {} });
    await shown(page);
    await until(page, () => typeof window.__applyPrefs === 'function');
    const seen = await page.evaluate(() => {
      const out = [document.documentElement.dataset.theme];
      for (const theme of ['dark', 'light', 'blue', undefined]) {
        window.__themeNow = theme;
        window.__applyPrefs();
        out.push(document.documentElement.dataset.theme);
      }
      return out;
    });
    assert.deepEqual(seen, ['light', 'dark', 'light', 'dark', 'dark'], path);
    await page.close();
  }
});
