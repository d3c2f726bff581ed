// The settings page's chord rows and boxes (ui/settings_keys.js) in Chromium
// against a fake bridge: what each key does to an armed row, the keyless
// chords, typed and picked chords, pushed chords, the timed-out save's
// probe, the three boxes and their saves, the edge-wheel side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();

const TYPING = '单独用这个键会在所有程序里抢走输入，请加上 Ctrl、Alt 或 Win。';
const UNUSABLE = '这个键不能用作热键（小键盘、CapsLock 之类的切换键和媒体键都不支持），请换一个。';

const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);
const statusOf = (page, prefix) => page.$eval(`#${prefix}-status`, (e) => [e.textContent, e.className]);
const armedRows = (page) => page.$$eval('.hk-cap.rec', (els) => els.map((e) => e.id));
const key = (page, type, init) => page.evaluate(([t, i]) => document.body.dispatchEvent(new KeyboardEvent(t, { bubbles: true, cancelable: true, ...i })), [type, init]);

test('an armed panel row: typing keys and unknown codes refused, Ctrl+A saved and the state re-read', async () => {
  const page = await env.open();
  await page.click('#hk-cap');
  assert.deepEqual(await armedRows(page), ['hk-cap']);
  assert.deepEqual((await calls(page, 'set_hotkey_capture')).at(-1), { on: true, slot: 'search' });
  assert.equal(await text(page, 'hk-cap'), '按下组合键…');

  await page.keyboard.press('a');
  assert.deepEqual(await statusOf(page, 'hk'), [TYPING, 'status-line err']);
  await key(page, 'keydown', { code: 'NumpadAdd', key: '+' });
  assert.deepEqual(await statusOf(page, 'hk'), [UNUSABLE, 'status-line err']);
  await key(page, 'keydown', { code: 'F12', key: 'F12' });
  assert.equal((await statusOf(page, 'hk'))[0], UNUSABLE);
  assert.deepEqual(await armedRows(page), ['hk-cap'], 'still armed');

  const gets = (await calls(page, 'get_hotkey')).length;
  await page.evaluate(() => { window.__answers.get_hotkey.search.live = 'Ctrl+A'; window.__answers.get_hotkey.saves = 4; });
  await page.keyboard.press('Control+a');
  await page.waitForFunction(() => document.getElementById('hk-status').textContent === '已生效：Ctrl+A');
  assert.deepEqual(await calls(page, 'set_hotkey'), [{ chord: 'Ctrl+A', slot: 'search' }]);
  assert.ok((await calls(page, 'get_hotkey')).length > gets);
  assert.deepEqual((await calls(page, 'set_hotkey_capture')).at(-1), { on: false, slot: 'search' });
  assert.deepEqual(await armedRows(page), []);
  assert.equal(await text(page, 'hk-cap'), 'Ctrl+A');
  assert.equal((await statusOf(page, 'hk'))[1], 'status-line new');
  await page.close();
});

test('Escape cancels, Backspace commits "off", a press elsewhere cancels, arming one row disarms the other', async () => {
  const page = await env.open();
  await page.click('#ck-cap');
  await page.keyboard.press('Escape');
  assert.deepEqual(await armedRows(page), []);
  assert.equal(await text(page, 'ck-cap'), 'Alt+V');
  assert.deepEqual(await calls(page, 'set_hotkey'), []);

  await page.click('#ck-cap');
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_hotkey'));
  assert.deepEqual(await calls(page, 'set_hotkey'), [{ chord: 'off', slot: 'clip' }]);
  assert.equal(await text(page, 'ck-cap'), '未设置');

  await page.click('#fk-cap');
  await page.click('#nk-cap');
  assert.deepEqual(await armedRows(page), ['nk-cap']);
  assert.deepEqual((await calls(page, 'set_hotkey_capture')).slice(-2), [{ on: false, slot: 'files' }, { on: true, slot: 'notebook' }]);
  await page.click('h3');
  assert.deepEqual(await armedRows(page), []);
  assert.deepEqual((await calls(page, 'set_hotkey_capture')).at(-1), { on: false, slot: 'notebook' });
  await page.close();
});

test('keyless chords: refused on a panel row, Ctrl+Win refused on an edge row, Ctrl+Alt committed there', async () => {
  const page = await env.open({ answers: 'window.__answers.set_edge_hotkey = (a) => a.chord;' });
  const hold = async (codes) => {
    for (const c of codes) await key(page, 'keydown', { code: c, key: c });
    for (const c of codes) await key(page, 'keyup', { code: c, key: c });
  };
  await page.click('#vk-cap');
  await hold(['ControlLeft', 'MetaLeft']);
  assert.deepEqual(await statusOf(page, 'vk'), ['只有修饰键的组合（比如 Ctrl+Win）不能作为面板快捷键：系统注册需要一个主键。', 'status-line err']);
  assert.deepEqual(await armedRows(page), ['vk-cap']);

  await page.click('#el-cap');
  assert.deepEqual((await calls(page, 'set_edge_hotkey_capture')).at(-1), { on: true });
  await hold(['ControlLeft', 'MetaLeft']);
  assert.match((await statusOf(page, 'el'))[0], /^只有修饰键又带 Win 的组合没有退路/);
  assert.deepEqual(await armedRows(page), ['el-cap']);
  // Alt went down after Ctrl but the chord is written in the fixed order.
  await hold(['AltLeft', 'ControlLeft']);
  await page.waitForFunction(() => document.getElementById('el-status').textContent === '左边缘：停留后按住 Ctrl+Alt');
  assert.deepEqual(await calls(page, 'set_edge_hotkey'), [{ side: 'left', chord: 'Ctrl+Alt' }]);
  assert.equal(await text(page, 'el-cap'), 'Ctrl+Alt');
  await page.close();
});

test('typed and picked chords go through parse_chord; a refusal marks the box', async () => {
  const page = await env.open();
  await page.fill('#hk-text', 'ctrl+k');
  await page.press('#hk-text', 'Enter');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_hotkey'));
  assert.deepEqual(await calls(page, 'parse_chord'), [{ text: 'ctrl+k', hold: false }]);
  assert.deepEqual(await calls(page, 'set_hotkey'), [{ chord: 'Ctrl+K', slot: 'search' }]);

  await page.evaluate(() => { window.__answers.parse_chord = () => { throw 'bad chord: Q+'; }; });
  await page.fill('#lp-text', 'Q+');
  await page.press('#lp-text', 'Enter');
  await page.waitForFunction(() => document.getElementById('lp-text').classList.contains('bad'));
  assert.deepEqual((await calls(page, 'parse_chord')).at(-1), { text: 'Q+', hold: true });
  assert.equal(await page.inputValue('#lp-text'), 'Q+', 'the typed text is kept');
  assert.deepEqual(await statusOf(page, 'lp'), ['bad chord: Q+', 'status-line err']);

  await page.evaluate(() => { window.__answers.parse_chord = (a) => a.text; });
  await page.click('#er-pick');
  await page.click('#er-panel [data-mod="Ctrl"]');
  await page.click('#er-panel [data-mod="Alt"]');
  await page.selectOption('#er-panel .hk-key', 'K');
  await page.click('#er-panel .hk-ok');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_edge_hotkey'));
  assert.deepEqual((await calls(page, 'parse_chord')).at(-1), { text: 'Ctrl+Alt+K', hold: true });
  assert.deepEqual(await calls(page, 'set_edge_hotkey'), [{ side: 'right', chord: 'Ctrl+Alt+K' }]);
  assert.equal(await page.isHidden('#er-panel'), true);
  await page.click('#er-pick');
  assert.deepEqual(await page.$$eval('#er-panel .hk-mod', (els) => els.map((e) => e.getAttribute('aria-pressed'))), ['true', 'true', 'false', 'false']);
  await page.click('#er-panel .hk-clear');
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'set_edge_hotkey').length === 2);
  assert.deepEqual((await calls(page, 'set_edge_hotkey')).at(-1), { side: 'right', chord: 'off' });
  await page.close();
});

test('a pushed chord commits only on the armed row of its slot', async () => {
  const page = await env.open();
  await page.evaluate(() => window.__hotkeyCaptured({ chord: 'Alt+Space', slot: 'search' }));
  await page.click('#ck-cap');
  await page.evaluate(() => window.__hotkeyCaptured({ chord: 'Alt+Space', slot: 'search' }));
  await page.evaluate(() => window.__hotkeyCaptured({ chord: 42, slot: 'clip' }));
  assert.deepEqual(await calls(page, 'set_hotkey'), []);
  assert.deepEqual(await armedRows(page), ['ck-cap']);
  await page.evaluate(() => window.__hotkeyCaptured({ chord: 'Alt+Space', slot: 'clip' }));
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_hotkey'));
  assert.deepEqual(await calls(page, 'set_hotkey'), [{ chord: 'Alt+Space', slot: 'clip' }]);
  await page.close();
});

// A save that never answers: what the 1.5 s probe of get_hotkey finds.
test('a timed-out panel save tells its failures apart', async () => {
  const NEVER = '() => new Promise(() => {})';
  const rows = [
    { name: 'no answer at all', probe: NEVER, want: /^保存超时：后台完全没有回应/, cls: 'err' },
    { name: 'command never arrived', probe: '() => ({ ...window.__base, saves: 3 })', want: /^保存超时：后台没收到这个命令（后台是活的，其它设置都正常）。当前生效的是 Alt\+Space。/, cls: 'err' },
    { name: 'never arrived, chord already live', probe: '() => ({ ...window.__base, saves: 3, search: { live: "Ctrl+J", error: "" } })', want: /当前生效的是 Ctrl\+J（正是你要的，但可能之前就是这样）。/, cls: 'err' },
    { name: 'ran and live', probe: '() => ({ ...window.__base, saves: 4, search: { live: "Ctrl+J", error: "" } })', want: /^已生效：Ctrl\+J（回执超时，后台其实已经应用了）$/, cls: 'new', retry: false },
    { name: 'ran with an error', probe: '() => ({ ...window.__base, saves: 4, search: { live: "off", error: "grabbed elsewhere" } })', want: /^grabbed elsewhere$/, cls: 'err' },
    { name: 'ran, other chord live', probe: '() => ({ ...window.__base, saves: 4, search: { live: "off", error: "" } })', want: /^保存超时：Ctrl\+J 没有生效，当前生效的是 （无）。/, cls: 'err' },
  ];
  for (const row of rows) {
    const page = await env.open({ clock: true, answers: `window.__answers.set_hotkey = ${NEVER};` });
    await page.evaluate((probe) => {
      window.__base = structuredClone(window.__answers.get_hotkey);
      window.__probe = eval(probe);
    }, row.probe);
    await page.fill('#hk-text', 'Ctrl+J');
    await page.press('#hk-text', 'Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'set_hotkey'));
    assert.equal((await statusOf(page, 'hk'))[0], '正在应用…');
    await page.evaluate(() => { window.__answers.get_hotkey = window.__probe; });
    await page.clock.runFor(4000);
    await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'get_hotkey').length >= 2);
    await page.clock.runFor(1500);
    await page.waitForFunction(() => document.getElementById('hk-status').textContent !== '正在应用…');
    const [s, cls] = await statusOf(page, 'hk');
    assert.match(s, row.want, row.name);
    assert.equal(cls, 'status-line ' + row.cls, row.name);
    assert.equal(await page.isVisible('#hk-retry'), row.retry !== false, row.name);
    await page.close();
  }
});

test('boxes: clamped and defaulted seconds saved as ms, dwell off under the wheel trigger', async () => {
  const page = await env.open();
  const cases = [
    ['#ek-dwell', '0.1', 'edgeHotkeyDwellMs', 200], ['#ek-dwell', '11', 'edgeHotkeyDwellMs', 10000],
    ['#ek-dwell', '', 'edgeHotkeyDwellMs', 2000], ['#lp-ms', '0.1', 'longPressMs', 200],
    ['#lp-ms', '5', 'longPressMs', 3000], ['#lp-ms', '', 'longPressMs', 500],
  ];
  for (const [sel, typed, k, ms] of cases) {
    const n = (await calls(page, 'save_prefs')).length;
    await page.fill(sel, typed);
    await page.dispatchEvent(sel, 'change');
    await page.waitForFunction((m) => window.__calls.filter((c) => c[0] === 'save_prefs').length > m, n);
    assert.equal((await calls(page, 'save_prefs')).at(-1).prefs[k], ms, `${sel} ${JSON.stringify(typed)}`);
    assert.equal(await page.inputValue(sel), String(ms / 1000));
  }
  await page.selectOption('#ek-trigger', 'wheel');
  assert.equal(await page.isDisabled('#ek-dwell'), true);
  assert.equal(await page.$eval('#ek-dwell', (e) => e.closest('.field').classList.contains('off')), true);
  await page.waitForFunction(() => window.__prefs.edgeHotkeyTrigger === 'wheel');
  await page.selectOption('#ek-trigger', 'dwell');
  assert.equal(await page.isDisabled('#ek-dwell'), false);
  await page.close();
});

test('a value written elsewhere after the page loaded survives a box save', async () => {
  const page = await env.open();
  // A panel pinned meanwhile: its writer does not broadcast.
  await page.evaluate(() => { window.__prefs.pinnedPanels = ['clipboard']; });
  await page.fill('#ek-dwell', '3');
  await page.dispatchEvent('#ek-dwell', 'change');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'save_prefs'));
  const saved = (await calls(page, 'save_prefs'))[0].prefs;
  assert.deepEqual(saved.pinnedPanels, ['clipboard']);
  assert.equal(saved.edgeHotkeyDwellMs, 3000);
  await page.click('#es-on');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'save_prefs' && c[1].prefs.edgeScroll === true));
  assert.deepEqual((await calls(page, 'save_prefs')).at(-1).prefs.pinnedPanels, ['clipboard']);
  await page.close();
});

test('edge and long-press status lines, and the brightness list with its re-probe', async () => {
  const page = await env.open({
    prefs: { edgeHotkeyLeft: 'Ctrl+Win', edgeHotkeyRight: 'Ctrl+Win+K', longPressHotkey: 'Ctrl+Alt', longPressMs: 800 },
    answers: `window.__answers.edge_scroll_status = (a) => [
      { name: '<b>Dell</b>', left: 0, top: 0, width: 1920, height: 1080, primary: true, ok: true, note: '' },
      { name: '2560x1440', left: 1920, top: 0, width: 2560, height: 1440, primary: false, ok: false, note: a.retry ? 'probed again' : 'read-only' },
    ];`,
  });
  assert.deepEqual(await statusOf(page, 'el'), ['左边缘：Ctrl+Win 只有修饰键，而 Win 常常只送到一个：建议改成 Ctrl+Win+主键', 'status-line err']);
  assert.deepEqual(await statusOf(page, 'er'), ['右边缘：Ctrl+Win+K（Win 键本机实测时好时坏，可能送不到）', 'status-line warn']);
  assert.equal((await statusOf(page, 'lp'))[0], '已启用：按住 0.8 秒后按住 Ctrl+Alt');
  await page.waitForFunction(() => document.querySelectorAll('#es-monitors li').length === 2);
  assert.equal(await page.$eval('#es-monitors .mon-name', (e) => e.textContent.startsWith('<b>Dell</b>')), true);
  assert.equal(await page.$$eval('#es-monitors b', (els) => els.length), 0);
  assert.deepEqual(await calls(page, 'edge_scroll_status'), [{ retry: false }]);
  await page.click('#es-reprobe');
  await page.waitForFunction(() => document.getElementById('es-monitors').textContent.includes('probed again'));
  assert.deepEqual((await calls(page, 'edge_scroll_status')).at(-1), { retry: true });
  await page.close();
});
