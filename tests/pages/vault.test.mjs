// The vault panel (ui/vault.html) in Chromium against a fake bridge that
// models the vault: its file, lock state, entries, clipboard clearing and the
// pushes of __vaultChanged / __vaultLocked. The model lives in the page
// (window.__v) so a test can change it or hold an answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { useClipPages, calls, until } from './support/clip_pages.mjs';

const env = useClipPages();
const NOW = new Date('2026-12-14T12:00:10+08:00').getTime();

// The model, created on its first call from `init`.
const MODEL = `((init) => {
  if (!window.__v) {
    window.__v = Object.assign({ exists: false, locked: false, pw: '', entries: [], seq: 0, clipClear: 30,
      clip: null, pick: null, failSave: null, holdSave: false, held: [], holdRows: false, heldRows: [],
      badRows: null }, init);
  }
  const v = window.__v;
  const push = (hook) => setTimeout(() => window[hook] && window[hook](), 0);
  const need = () => { if (v.locked) throw '口令库已锁定'; };
  const host = (u) => { try { return new URL(u).host; } catch (e) { return ''; } };
  const find = (id) => { const e = v.entries.find((x) => x.id === id); if (!e) throw '条目不存在'; return e; };
  return (name, a) => {
    switch (name) {
      case 'vault_state':
        return { exists: v.exists, locked: v.locked, count: v.locked ? 0 : v.entries.length, lockMinutes: 5,
          groups: [...new Set(v.entries.map((e) => e.group).filter((g) => g))], clipClear: v.clipClear };
      case 'vault_create':
        if (a.password.length < 8) throw '主密码至少要 8 位';
        if (a.password !== a.confirm) throw '两次输入的主密码不一样';
        Object.assign(v, { exists: true, locked: false, pw: a.password });
        push('__vaultChanged');
        return null;
      case 'vault_unlock':
        if (a.password !== v.pw) throw '主密码不正确';
        v.locked = false;
        push('__vaultChanged');
        return null;
      case 'vault_lock':
        v.locked = true;
        push('__vaultLocked');
        return null;
      case 'vault_rows': {
        need();
        const qq = a.query;
        const all = v.entries.filter((e) => (!a.favOnly || e.fav) && (!a.group || e.group === a.group) &&
          (!qq || (e.title + ' ' + e.username + ' ' + e.url + ' ' + e.note).toLowerCase().includes(qq)))
          .map((e) => ({ id: e.id, title: e.title, username: e.username, host: host(e.url), group: e.group, tags: e.tags,
            fav: e.fav, hasTotp: e.totp !== '', updated: 0 }));
        // Without a limit: every row (the old answer); with one, a page.
        if (a.limit === undefined) return all;
        const at = a.offset || 0;
        const page = v.badRows || { total: all.length, offset: at, rows: all.slice(at, at + a.limit) };
        if (v.holdRows) return new Promise((ok) => v.heldRows.push({ query: a.query, offset: at, go: () => ok(page) }));
        return page;
      }
      case 'vault_touch': need(); return null;
      case 'vault_get': need(); return JSON.parse(JSON.stringify(find(a.id)));
      case 'vault_save': {
        need();
        if (v.failSave) throw v.failSave;
        const store = () => {
          const e = JSON.parse(JSON.stringify(a.entry));
          e.fields = e.fields.filter((f) => f.name.trim() !== '' || f.value.trim() !== '');
          if (!e.id) { e.id = 'e' + (++v.seq); v.entries.push(e); } else Object.assign(find(e.id), e);
          push('__vaultChanged');
          return e.id;
        };
        if (v.holdSave) return new Promise((ok) => v.held.push(() => ok(store())));
        return store();
      }
      case 'vault_delete': need(); v.entries = v.entries.filter((e) => e.id !== a.id); push('__vaultChanged'); return null;
      case 'vault_set_fav': need(); find(a.id).fav = a.fav; return null;
      case 'vault_copy': need(); v.clip = find(a.id)[a.field === 'totp' ? 'totp' : a.field]; return null;
      case 'vault_copy_field': need(); v.clip = find(a.id).fields[a.index].value; return null;
      case 'vault_totp': {
        need();
        const now = Date.now();
        return { code: String(100000 + Math.floor(now / 30000) % 900000), remain: 30 - Math.floor(now / 1000) % 30 };
      }
      case 'vault_gen_password': return 'Gen3rated-Passw0rd!x';
      case 'vault_pick_file': return v.pick;
      case 'vault_import': return v.importResult;
      case 'vault_export_csv': return v.entries.length;
      default: throw 'unknown ' + name;
    }
  };
})`;
const NAMES = ['vault_state', 'vault_create', 'vault_unlock', 'vault_lock', 'vault_rows', 'vault_touch', 'vault_get', 'vault_save',
  'vault_delete', 'vault_set_fav', 'vault_copy', 'vault_copy_field', 'vault_totp', 'vault_gen_password',
  'vault_pick_file', 'vault_import', 'vault_export_csv'];
const answersFor = (init) => {
  const out = { hide_vault: null, panel_pinned_state: false, minimize_window: null };
  for (const n of NAMES) out[n] = { js: `(a) => (${MODEL})(${JSON.stringify(init)})(${JSON.stringify(n)}, a)` };
  return out;
};
const entry = (id, title, extra = {}) => ({ id, title, username: '', password: '', url: '', note: '', group: '', tags: [],
  fav: false, totp: '', fields: [], ...extra });
const UNLOCKED = (entries, extra = {}) => ({ exists: true, locked: false, pw: 'master-pass', entries, seq: 100, ...extra });

async function openVault(init, opts = {}) {
  const page = await env.open('/vault.html', answersFor(init), { viewport: { width: 820, height: 620 }, ...opts });
  await until(page, () => window.__calls.some((c) => c[0] === 'vault_state') &&
    ['vt-setup', 'vt-lock', 'vt-main'].some((id) => !document.getElementById(id).hidden));
  return page;
}
const shownView = (page) => page.evaluate(() => ['setup', 'lock', 'main'].filter((v) => !document.getElementById('vt-' + v).hidden));
const focused = (page) => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.className));
const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);
const val = (page, id) => page.evaluate((id) => document.getElementById(id).value, id);
const visible = (page, id) => page.evaluate((id) => {
  const e = document.getElementById(id);
  return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
}, id);
const titles = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.vt-row .vt-rtitle')).map((n) => n.textContent));
const model = (page) => page.evaluate(() => window.__v);
const count = async (page, name) => (await calls(page, name)).length;
const toastText = (page) => page.evaluate(() => { const t = document.getElementById('vt-toast'); return t ? t.textContent : ''; });
const settle = (page) => page.waitForTimeout(40);
async function pick(page, title) {
  await page.click(`.vt-row:has-text("${title}")`);
  await until(page, (t) => document.getElementById('vt-f-title').value === t, title);
}

test('first show without a vault: the setup view, then Enter twice creates it once and brings the main view', async () => {
  const page = await openVault({ exists: false });
  assert.deepEqual(await shownView(page), ['setup']);
  assert.equal(await focused(page), 'vt-setup-pw');
  for (const id of ['vt-q', 'vt-new', 'vt-import', 'vt-export', 'vt-lockbtn']) assert.equal(await visible(page, id), false, id);
  for (const id of ['vt-pin', 'vt-min', 'vt-close']) assert.equal(await visible(page, id), true, id);
  assert.equal(await page.evaluate(() => document.querySelector('#vt-bar svg') !== null), true, 'the key is a drawing');

  await page.keyboard.type('short');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), 'vt-setup-pw2', 'Enter in the first box moves on');
  assert.equal(await count(page, 'vault_create'), 0);
  await page.keyboard.type('short');
  await page.keyboard.press('Enter');
  await until(page, () => document.getElementById('vt-setup-err').textContent !== '');
  assert.equal(await text(page, 'vt-setup-err'), '主密码至少要 8 位', 'the native text, the view unchanged');

  await page.fill('#vt-setup-pw', 'a long master phrase');
  await page.fill('#vt-setup-pw2', 'a long master phrase');
  await page.focus('#vt-setup-pw2');
  await page.keyboard.press('Enter');
  await until(page, () => !document.getElementById('vt-main').hidden);
  await settle(page);
  assert.equal(await count(page, 'vault_create'), 2, 'one create per Enter');
  assert.equal(await val(page, 'vt-setup-pw'), '');
  assert.equal(await val(page, 'vt-setup-pw2'), '');
  assert.equal(await visible(page, 'vt-q'), true);
  assert.equal(await text(page, 'vt-list'), '还没有条目。Ctrl+N 新建一个。');
  assert.equal(await text(page, 'vt-count'), '共 0 条');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('unlocking: an empty box sends nothing, a wrong password is shown and cleared, the right one opens the list', async () => {
  const page = await openVault({ ...UNLOCKED([entry('a', 'Mail')]), locked: true });
  assert.deepEqual(await shownView(page), ['lock']);
  assert.equal(await focused(page), 'vt-lock-pw');
  assert.equal(await text(page, 'vt-lock-count'), '', 'a locked vault counts nothing');
  await page.keyboard.press('Enter');
  await page.click('#vt-lock-go');
  await settle(page);
  assert.equal(await count(page, 'vault_unlock'), 0);
  assert.equal(await text(page, 'vt-lock-err'), '');

  await page.focus('#vt-lock-pw');
  await page.keyboard.type('wrong');
  await page.keyboard.press('Enter');
  await until(page, () => document.getElementById('vt-lock-err').textContent !== '');
  assert.equal(await text(page, 'vt-lock-err'), '主密码不正确');
  assert.equal(await val(page, 'vt-lock-pw'), '');
  assert.equal(await focused(page), 'vt-lock-pw');

  await page.keyboard.type('master-pass');
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelectorAll('.vt-row').length === 1);
  assert.deepEqual(await shownView(page), ['main']);
  assert.equal(await focused(page), 'vt-q');
  assert.deepEqual(await titles(page), ['Mail']);
  await page.keyboard.press('Escape');
  await until(page, () => window.__calls.some((c) => c[0] === 'hide_vault'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a lock while an entry is shown empties the form and leaves no text of the entry anywhere in the document', async () => {
  const secret = entry('s', 'Bank', { username: 'alice-user', password: 'Pw-0f-Alice!', note: 'note-secret-text',
    url: 'https://bank.example/login', totp: 'JBSWY3DPEHPK3PXP', tags: ['money'],
    fields: [{ name: 'pin', value: 'custom-secret-41', hidden: true }] });
  const page = await openVault(UNLOCKED([secret]));
  await pick(page, 'Bank');
  await until(page, () => document.getElementById('vt-totp-code').textContent !== '');
  await page.click('#vt-reveal');
  assert.equal(await val(page, 'vt-f-pw'), 'Pw-0f-Alice!');

  await page.evaluate(() => { window.__v.locked = true; window.__vaultLocked(); });
  await until(page, () => !document.getElementById('vt-lock').hidden);
  assert.equal(await text(page, 'vt-lock-count'), '');
  const leftovers = await page.evaluate(() => {
    const values = Array.from(document.querySelectorAll('input, textarea')).map((i) => i.value).join('\n');
    return document.documentElement.outerHTML + '\n' + values + '\n' + document.title + location.href +
      JSON.stringify(localStorage) + JSON.stringify(sessionStorage);
  });
  for (const s of ['Pw-0f-Alice!', 'custom-secret-41', 'note-secret-text', 'alice-user', 'JBSWY3DPEHPK3PXP', 'bank.example', 'Bank']) {
    assert.equal(leftovers.includes(s), false, s);
  }
  assert.equal(await page.evaluate(() => document.getElementById('vt-f-pw').type), 'password');
  assert.equal(await page.evaluate(() => document.getElementById('vt-f-totp-wrap').hidden), true);
  await page.close();
});

test('a show after the vault locked while hidden brings the lock view without any push', async () => {
  const page = await openVault(UNLOCKED([entry('a', 'Mail', { password: 'x' })]));
  await pick(page, 'Mail');
  await page.evaluate(() => { window.__onHide(); window.__v.locked = true; });
  await page.evaluate(() => window.__onShow());
  assert.deepEqual(await shownView(page), ['lock']);
  assert.equal(await focused(page), 'vt-lock-pw');
  await page.close();
});

test('import: a cancelled dialog or confirm box sends nothing; an accepted one merges and says what it did', async () => {
  const page = await openVault(UNLOCKED([entry('a', 'Mail')], { pick: null,
    importResult: { added: 3, updated: 1, skipped: 2, nonLogin: 2 } }));
  await page.click('#vt-import');
  await settle(page);
  assert.equal(await count(page, 'vault_pick_file'), 1);
  assert.equal(await count(page, 'vault_import'), 0, 'cancelled in the dialog');

  await page.evaluate(() => { window.__v.pick = '/home/u/bw.json'; });
  const asked = [];
  page.once('dialog', (d) => { asked.push(d.message()); d.dismiss(); });
  await page.click('#vt-import');
  await until(page, () => window.__calls.filter((c) => c[0] === 'vault_pick_file').length === 2);
  await settle(page);
  assert.deepEqual(asked, ['把 /home/u/bw.json 里的条目并入当前口令库？同名的会更新，不会删除已有的。']);
  assert.equal(await count(page, 'vault_import'), 0, 'cancelled in the confirm box');

  page.once('dialog', (d) => d.accept());
  await page.click('#vt-import');
  await until(page, () => window.__calls.some((c) => c[0] === 'vault_import'));
  assert.deepEqual((await calls(page, 'vault_import'))[0][1], { path: '/home/u/bw.json', replace: false });
  await until(page, () => (document.getElementById('vt-toast') || {}).textContent);
  assert.equal(await toastText(page), '新增 3 条，更新 1 条，跳过 2 条；其中 2 条没有密码（卡片、身份、笔记这类）');

  await page.evaluate(() => { window.__v.importResult = { added: 0, updated: 0, skipped: 5, nonLogin: 0 }; });
  page.once('dialog', (d) => d.accept());
  await page.click('#vt-import');
  await until(page, () => document.getElementById('vt-toast').textContent.startsWith('新增 0'));
  assert.equal(await toastText(page), '新增 0 条，更新 0 条，跳过 5 条');
  await page.close();
});

test('export asks before the file dialog, and names the count and the path', async () => {
  const page = await openVault(UNLOCKED([entry('a', 'A'), entry('b', 'B')], { pick: '/tmp/out.csv' }));
  const order = [];
  page.once('dialog', (d) => { order.push(['confirm', d.message()]); d.dismiss(); });
  await page.click('#vt-export');
  await settle(page);
  assert.deepEqual(order, [['confirm', '导出会把所有密码写成明文 CSV。确定要导出吗？']]);
  assert.equal(await count(page, 'vault_pick_file'), 0);

  page.once('dialog', (d) => d.accept());
  await page.click('#vt-export');
  await until(page, () => (document.getElementById('vt-toast') || {}).textContent);
  assert.deepEqual((await calls(page, 'vault_export_csv'))[0][1], { path: '/tmp/out.csv', confirm: true });
  assert.equal(await toastText(page), '已导出 2 条到 /tmp/out.csv');
  await page.close();
});

test('Esc: from the note to the search box, from the search box closes; Delete in the search box arms the deletion', async () => {
  const page = await openVault(UNLOCKED([entry('a', 'Mail'), entry('b', 'Shop')]), { clock: NOW });
  await pick(page, 'Mail');
  await page.click('#vt-f-note');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'vt-q');
  assert.equal(await count(page, 'hide_vault'), 0);

  await page.keyboard.type('ma');
  await until(page, () => document.querySelectorAll('.vt-row').length === 1);
  assert.equal(await text(page, 'vt-count'), '筛出 1 条');
  await page.keyboard.press('Delete');
  assert.equal(await val(page, 'vt-q'), 'ma', 'no character deleted');
  assert.equal(await text(page, 'vt-detail-err'), '再按一次删除《Mail》');
  assert.equal(await text(page, 'vt-del'), '确认删除');
  await page.clock.runFor(3100);
  assert.equal(await text(page, 'vt-del'), '删除', 'the label comes back after 3 s');
  await page.clock.runFor(900);
  await page.keyboard.press('Delete');
  await settle(page);
  assert.equal(await count(page, 'vault_delete'), 0, 'after 4 s the press arms again');
  assert.equal(await text(page, 'vt-del'), '确认删除');
  await page.clock.runFor(1000);
  await page.keyboard.press('Delete');
  await until(page, () => window.__calls.some((c) => c[0] === 'vault_delete'));
  await until(page, () => document.getElementById('vt-detail').hidden);
  assert.deepEqual((await model(page)).entries.map((e) => e.title), ['Shop']);

  await page.keyboard.press('Escape');
  await until(page, () => window.__calls.some((c) => c[0] === 'hide_vault'));
  await page.close();
});

test('saving without being asked: a typed title is saved before another row, an empty or tag-only entry never', async () => {
  const page = await openVault(UNLOCKED([entry('a', 'Mail')]));
  await page.keyboard.press('Control+n');
  assert.equal(await focused(page), 'vt-f-title');
  await pick(page, 'Mail');
  assert.equal(await count(page, 'vault_save'), 0, 'Ctrl+N then another row: nothing stored');

  await page.keyboard.press('Control+n');
  await page.fill('#vt-f-tags', 'only, a tag');
  await page.click('.vt-row:has-text("Mail")');
  await settle(page);
  assert.equal(await count(page, 'vault_save'), 0, 'a tag alone is no content');
  await page.keyboard.press('Control+n');
  await page.fill('#vt-f-tags', 'x');
  await page.keyboard.press('Control+s');
  assert.equal(await text(page, 'vt-detail-err'), '给这条起个名字');
  assert.equal(await focused(page), 'vt-f-title');
  assert.equal(await count(page, 'vault_save'), 0);

  await page.keyboard.type('Forum');
  await page.click('.vt-row:has-text("Mail")');
  await until(page, () => document.querySelectorAll('.vt-row').length === 2);
  assert.deepEqual((await model(page)).entries.map((e) => [e.title, e.tags]), [['Mail', []], ['Forum', ['x']]]);
  assert.equal(await val(page, 'vt-f-title'), 'Mail');
  await page.close();
});

test('a new entry saved while __vaultChanged arrives mid-save is stored once', async () => {
  const page = await openVault(UNLOCKED([], { holdSave: true }));
  await page.keyboard.press('Control+n');
  await page.keyboard.type('Wiki');
  await page.keyboard.press('Control+s');
  await until(page, () => window.__v.held.length === 1);
  // Typed while the save answers: the form is unsaved again when the push comes.
  await page.fill('#vt-f-note', 'later');
  await page.evaluate(() => { window.__vaultChanged(); window.__vaultChanged(); window.__onShow(); });
  await settle(page);
  assert.equal(await count(page, 'vault_save'), 1, 'no second save while the first answers');
  await page.evaluate(() => { window.__v.holdSave = false; window.__v.held.shift()(); });
  await until(page, () => window.__v.entries.length === 1 && window.__v.entries[0].note === 'later');
  await settle(page);
  const saves = await calls(page, 'vault_save');
  assert.deepEqual(saves.map((c) => c[1].entry.id), ['', 'e101'], 'the retry names the stored entry');
  assert.deepEqual((await model(page)).entries.map((e) => e.title), ['Wiki']);
  assert.equal(await count(page, 'vault_save'), 2);
  assert.equal(await toastText(page), '已保存');
  // The next edit goes to the stored entry, not to a second new one.
  await page.fill('#vt-f-user', 'me');
  await page.keyboard.press('Control+s');
  await until(page, () => window.__v.entries[0].username === 'me');
  assert.equal((await model(page)).entries.length, 1);
  await page.close();
});

test('copying: the stored value by name, notices with or without the clearing time, a field by its stored index', async () => {
  const e = entry('a', 'Mail', { username: 'al', password: 'stored-pw', fields: [
    { name: 'one', value: 'v1', hidden: false }, { name: 'three', value: 'v3', hidden: true }] });
  const page = await openVault(UNLOCKED([e]));
  await pick(page, 'Mail');
  await page.fill('#vt-f-pw', 'typed-not-saved');
  await page.keyboard.press('Enter');
  await until(page, () => window.__v.clip !== null);
  assert.equal((await model(page)).clip, 'stored-pw');
  assert.equal(await toastText(page), '已复制密码，30 秒后清空剪贴板');
  await page.keyboard.press('Control+Enter');
  await until(page, () => window.__v.clip === 'al');
  assert.equal(await toastText(page), '已复制用户名');

  // An empty row between the two: the third row is stored field 1.
  await page.evaluate(() => { window.__v.clipClear = 0; });
  await page.click('#vt-field-add');
  const rowsEls = page.locator('.vt-field');
  await page.evaluate(() => {
    const f = document.getElementById('vt-fields');
    f.insertBefore(f.lastElementChild, f.children[1]);
  });
  await page.evaluate(() => { window.__v.failSave = '写口令库失败：磁盘满'; window.__v.clip = null; });
  await rowsEls.nth(2).locator('.vt-fcopy').click();
  await until(page, () => document.getElementById('vt-detail-err').textContent !== '');
  assert.equal(await text(page, 'vt-detail-err'), '写口令库失败：磁盘满');
  assert.equal(await count(page, 'vault_copy_field'), 0, 'a failed save copies nothing');
  assert.equal((await model(page)).clip, null);

  await page.evaluate(() => { window.__v.failSave = null; });
  await rowsEls.nth(2).locator('.vt-fcopy').click();
  await until(page, () => window.__calls.some((c) => c[0] === 'vault_copy_field'));
  assert.deepEqual((await calls(page, 'vault_copy_field'))[0][1], { id: 'a', index: 1 });
  await until(page, () => window.__v.clip === 'v3');
  assert.equal(await toastText(page), '已复制three');
  await rowsEls.nth(1).locator('.vt-fcopy').click();
  assert.equal(await toastText(page), '这一项是空的');
  await page.keyboard.press('Control+n');
  await page.click('#vt-field-add');
  await page.keyboard.type('k');
  await page.locator('.vt-field .vt-fcopy').first().click();
  assert.equal(await toastText(page), '先保存这一条');
  await page.close();
});

test('the code display asks once per code, changes at the 30 s boundary, and stops while the panel is hidden', async () => {
  const e = entry('a', 'Mail', { totp: 'JBSWY3DPEHPK3PXP' });
  const page = await openVault(UNLOCKED([e]), { clock: NOW, paused: true });
  await page.click('.vt-row:has-text("Mail")');
  await page.clock.runFor(50);
  await until(page, () => document.getElementById('vt-totp-code').textContent !== '');
  const first = await text(page, 'vt-totp-code');
  assert.match(first, /^\d{3} \d{3}$/);
  assert.equal(await count(page, 'vault_totp'), 1);
  await page.clock.runFor(15000);
  assert.equal(await count(page, 'vault_totp'), 1, 'one call per code, not per second');
  await page.clock.runFor(6000);
  const second = await text(page, 'vt-totp-code');
  assert.notEqual(second, first);
  assert.equal(await count(page, 'vault_totp'), 2);

  // A changed secret box does not change where the code comes from; a blank box hides it.
  await page.fill('#vt-f-totp', 'OTHER');
  await page.clock.runFor(1000);
  assert.equal(await text(page, 'vt-totp-code'), second);
  await page.fill('#vt-f-totp', '  ');
  assert.equal(await text(page, 'vt-totp-code'), '');
  await page.fill('#vt-f-totp', 'JBSWY3DPEHPK3PXP');
  await page.keyboard.press('Control+s');
  await page.clock.runFor(1000);

  await page.evaluate(() => window.__onHide());
  const before = await count(page, 'vault_totp');
  await page.clock.runFor(10 * 60 * 1000);
  assert.equal(await count(page, 'vault_totp'), before, 'no code read while hidden');
  await page.evaluate(() => { window.__onShow(); });
  await page.clock.runFor(100);
  await until(page, () => document.getElementById('vt-totp-code').textContent !== '');
  assert.equal(await count(page, 'vault_totp'), before + 1);
  await page.close();
});

test('strength: scores, labels, widths and colours', async () => {
  const page = await openVault({ exists: false });
  const cases = [
    ['', '', '0%'],
    ['aaaaaaaaaaaa', '强度：太弱', '20%', 'rgb(248, 81, 73)'],
    ['12345678901234567', '强度：较弱', '40%', 'rgb(219, 109, 40)'],
    ['Abcdefgh12345678', '强度：很强', '100%', 'rgb(46, 160, 67)'],
    ['aB3$xyz', '强度：较弱', '40%'],
    ['Password', '强度：太弱', '20%'],
    ['abcdefghijkl', '强度：一般', '60%', 'rgb(210, 153, 34)'],
    ['Abcdefgh1234', '强度：较强', '80%', 'rgb(63, 185, 80)'],
  ];
  for (const [pw, hint, width, colour] of cases) {
    await page.fill('#vt-setup-pw', pw);
    const got = await page.evaluate(() => {
      const m = document.getElementById('vt-setup-meter');
      return [document.getElementById('vt-setup-hint').textContent, m.style.width, getComputedStyle(m).backgroundColor];
    });
    assert.equal(got[0], hint, pw);
    assert.equal(got[1], width, pw);
    if (colour) assert.equal(got[2], colour, pw);
  }
  await page.close();
});

test('the generator fills the password shown and unsaved; the favourite star marks without selecting', async () => {
  const page = await openVault(UNLOCKED([entry('a', 'Mail'), entry('b', 'Shop')]));
  await pick(page, 'Mail');
  await page.click('#vt-gen');
  await until(page, () => document.getElementById('vt-f-pw').value !== '');
  assert.deepEqual((await calls(page, 'vault_gen_password'))[0][1], { len: 20, upper: true, lower: true, digits: true, symbols: true });
  assert.equal(await page.evaluate(() => document.getElementById('vt-f-pw').type), 'text');
  assert.equal(await text(page, 'vt-pw-hint'), '强度：很强');
  await page.click('.vt-row:has-text("Shop") .vt-star');
  await until(page, () => window.__v.entries[1].fav === true);
  assert.equal(await val(page, 'vt-f-title'), 'Mail', 'the star did not select');
  await page.click('.vt-tab[data-group="__fav"]');
  await until(page, () => document.querySelectorAll('.vt-row').length === 1);
  assert.deepEqual(await titles(page), ['Shop']);
  await page.close();
});

test('moving with the arrow keys selects without rebuilding the list; a typed character goes to the search box', async () => {
  const many = Array.from({ length: 300 }, (_, i) => entry('id' + i, 'Entry ' + String(i).padStart(3, '0')));
  const page = await openVault(UNLOCKED(many));
  await page.evaluate(() => { window.__firstRow = document.querySelector('.vt-row'); });
  await page.keyboard.press('ArrowDown');
  await until(page, () => document.getElementById('vt-f-title').value === 'Entry 000');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  await until(page, () => document.getElementById('vt-f-title').value === 'Entry 299');
  // The list draws the rows in view: the last one is there, in view, with
  // the focus; scrolled to the middle, the rows there come into view.
  const inView = (title) => page.evaluate((title) => {
    const list = document.getElementById('vt-list').getBoundingClientRect();
    const row = Array.from(document.querySelectorAll('.vt-row')).find((r) => r.textContent.includes(title));
    if (!row) return false;
    const r = row.getBoundingClientRect();
    return r.top >= list.top && r.bottom <= list.bottom && document.elementFromPoint(r.left + 20, r.top + 10).closest('.vt-row') === row;
  }, title);
  assert.equal(await inView('Entry 299'), true);
  assert.equal(await focused(page), 'vt-row on');
  await page.mouse.move(100, 300);
  await page.mouse.wheel(0, -6000);
  await until(page, () => document.getElementById('vt-list').scrollTop < 7000);
  const middle = await page.evaluate(() => 'Entry ' + String(Math.floor(document.getElementById('vt-list').scrollTop / 42) + 2).padStart(3, '0'));
  let drawn = false;
  for (let i = 0; i < 100 && !drawn; i++) drawn = await inView(middle) || (await settle(page), false);
  assert.equal(drawn, true, 'the rows scrolled to are drawn');
  await page.keyboard.press('ArrowUp');
  await until(page, () => document.getElementById('vt-f-title').value === 'Entry 298');
  assert.equal(await inView('Entry 298'), true, 'the key goes on from the focused row, scrolled back to it');
  for (let i = 0; i < 15; i++) await page.keyboard.press('ArrowUp');
  await until(page, () => document.getElementById('vt-f-title').value === 'Entry 283');
  assert.equal(await inView('Entry 283'), true, 'moving up past the top edge scrolls the row into view');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'vt-q');
  assert.equal(await page.evaluate(() => window.__firstRow === document.querySelector('.vt-row')), true, 'same row elements');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('2');
  await until(page, () => document.getElementById('vt-count').textContent.startsWith('筛出'));
  assert.equal(await val(page, 'vt-q'), '2');
  assert.equal(await focused(page), 'vt-q');
  await page.close();
});

// A keydown as the browser sends it while an input method composes: the
// Enter that ends a composition must not act.
const composingEnter = (page) => page.evaluate(() => document.activeElement.dispatchEvent(
  new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, isComposing: true, bubbles: true, cancelable: true })));

test('the keyboard table: Esc on a row, Delete and Enter in the form, Enter while an input method composes', async () => {
  const e = entry('a', 'Mail', { password: 'pw-a', fields: [{ name: 'k', value: 'v', hidden: false }] });
  const page = await openVault(UNLOCKED([e, entry('b', 'Shop')], { clipClear: 0 }));
  assert.equal(await focused(page), 'vt-q');
  await page.keyboard.press('ArrowDown');
  await until(page, () => document.getElementById('vt-f-title').value === 'Mail');
  assert.equal(await focused(page), 'vt-row on');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'vt-q', 'Esc on a row goes to the search box');
  assert.equal(await count(page, 'hide_vault'), 0);

  await composingEnter(page);
  await settle(page);
  assert.equal(await count(page, 'vault_copy'), 0, 'no copy while composing');
  await page.keyboard.press('Enter');
  await until(page, () => window.__v.clip === 'pw-a');
  assert.equal(await toastText(page), '已复制密码', 'no seconds when the clipboard is not cleared');

  // Delete in a box of the form edits the text; nothing is armed.
  await page.focus('#vt-f-title');
  await page.keyboard.press('Home');
  await page.keyboard.press('Delete');
  assert.equal(await val(page, 'vt-f-title'), 'ail');
  assert.equal(await text(page, 'vt-del'), '删除');
  assert.equal(await text(page, 'vt-detail-err'), '');
  // Enter in a custom field's box is the box's own; in the title box it copies.
  await page.locator('.vt-field .vt-fvalue').focus();
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await count(page, 'vault_copy'), 1);
  await page.focus('#vt-f-title');
  await page.keyboard.press('Enter');
  await until(page, () => window.__calls.filter((c) => c[0] === 'vault_copy').length === 2);
  assert.equal(await count(page, 'vault_delete'), 0);

  // The lock view: a composing Enter does not unlock, a plain one does.
  await page.evaluate(() => { window.__v.locked = true; window.__vaultLocked(); });
  await until(page, () => !document.getElementById('vt-lock').hidden);
  await page.keyboard.type('master-pass');
  await composingEnter(page);
  await settle(page);
  assert.equal(await count(page, 'vault_unlock'), 0);
  await page.keyboard.press('Enter');
  await until(page, () => !document.getElementById('vt-main').hidden);
  assert.equal(await count(page, 'vault_unlock'), 1);
  assert.deepEqual(page.errors, []);
  await page.close();

  // The setup view: a composing Enter neither moves on nor creates.
  const setup = await openVault({ exists: false });
  await setup.keyboard.type('a long master phrase');
  await composingEnter(setup);
  assert.equal(await focused(setup), 'vt-setup-pw');
  await setup.fill('#vt-setup-pw2', 'a long master phrase');
  await setup.focus('#vt-setup-pw2');
  await composingEnter(setup);
  await settle(setup);
  assert.equal(await count(setup, 'vault_create'), 0);
  await setup.close();
});

// Characters the fonts of a plain desktop (DejaVu Sans) draw; anything else
// in a button (an emoji lock, pin or eye, a math-block copy sign) shows as an
// empty box where no emoji font is installed, so those buttons are drawings.
const FONT_GLYPHS = new Set(['+', '\u21E9\uFE0E', '\u21E7\uFE0E', '\u27F3\uFE0E', '\u2014', '\u2715']);
test('every button of the bar, the form and a field row shows a drawing or a character the plain fonts have', async () => {
  const e = entry('a', 'Mail', { username: 'al', password: 'pw', fields: [{ name: 'pin', value: '1234', hidden: true }] });
  const page = await openVault(UNLOCKED([e]));
  await pick(page, 'Mail');
  const buttons = await page.evaluate(() => Array.from(document.querySelectorAll('button.hbtn')).map((b) => {
    const svg = b.querySelector('svg');
    const box = svg ? svg.getBoundingClientRect() : null;
    return { id: b.id || b.className, text: b.textContent, drawn: !!box && box.width > 0 && box.height > 0, title: b.title };
  }));
  for (const b of buttons) {
    assert.ok(b.drawn || FONT_GLYPHS.has(b.text), `${b.id} shows ${JSON.stringify(b.text)}`);
    if (b.drawn) assert.equal(b.text, '', `${b.id} draws and also holds text`);
    assert.notEqual(b.title, '', `${b.id} has no title`);
  }
  const drawn = buttons.filter((b) => b.drawn).map((b) => b.id);
  for (const id of ['vt-lockbtn', 'vt-pin', 'vt-copy-user', 'vt-reveal', 'hbtn vt-eye', 'hbtn vt-lock', 'hbtn vt-fcopy']) {
    assert.ok(drawn.includes(id), id);
  }

  // A click on a drawing is the button's click.
  const valueType = () => page.evaluate(() => document.querySelector('.vt-field .vt-fvalue').type);
  assert.equal(await valueType(), 'password');
  await page.click('.vt-field .vt-eye svg');
  assert.equal(await valueType(), 'text');
  await page.click('.vt-field .vt-lock svg');
  assert.equal(await page.evaluate(() => document.querySelector('.vt-field .vt-lock').getAttribute('aria-pressed')), 'false');
  await page.click('#vt-reveal svg');
  assert.equal(await val(page, 'vt-f-pw'), 'pw');
  assert.equal(await page.evaluate(() => document.getElementById('vt-f-pw').type), 'text');
  await page.close();
});

test('the list comes in pages as it scrolls: the count of all, the rows near the view', async () => {
  const many = Array.from({ length: 5000 }, (_, i) => entry('id' + i, 'Entry ' + String(i).padStart(4, '0')));
  const page = await openVault(UNLOCKED(many));
  await until(page, () => document.querySelectorAll('.vt-row').length > 0);
  assert.equal(await text(page, 'vt-count'), '共 5000 条');
  const asked = await calls(page, 'vault_rows');
  assert.ok(asked.length >= 1 && asked.length <= 2, JSON.stringify(asked));
  for (const [, a] of asked) {
    assert.equal(a.offset, 0);
    assert.ok(a.limit > 0 && a.limit <= 200, 'a page, never the whole list');
  }
  assert.ok(await page.evaluate(() => document.querySelectorAll('.vt-row').length) < 60, 'only the rows near the view');
  // Scrolled to the middle: that page is asked for and drawn there.
  await page.evaluate(() => { document.getElementById('vt-list').scrollTop = 2500 * 42; });
  await until(page, () => Array.from(document.querySelectorAll('.vt-row')).some((r) => r.textContent.includes('Entry 2500')));
  assert.ok((await calls(page, 'vault_rows')).some(([, a]) => a.offset <= 2500 && a.offset + a.limit > 2500));
  // End from a row goes to the last row, whose page is asked for first.
  await page.evaluate(() => { document.getElementById('vt-list').scrollTop = 0; });
  await page.focus('#vt-q');
  await page.keyboard.press('ArrowDown');
  await until(page, () => document.getElementById('vt-f-title').value === 'Entry 0000');
  await page.keyboard.press('End');
  await until(page, () => document.getElementById('vt-f-title').value === 'Entry 4999');
  assert.equal(await focused(page), 'vt-row on');
  const maxLimit = Math.max(...(await calls(page, 'vault_rows')).map(([, a]) => a.limit));
  assert.ok(maxLimit <= 200);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an older filter answering after a newer one never replaces the list; a wrong answer is refused', async () => {
  const es = [entry('a', 'Alpha one'), entry('b', 'Alpha two'), entry('c', 'Beta')];
  const page = await openVault(UNLOCKED(es));
  await until(page, () => document.querySelectorAll('.vt-row').length === 3);
  await page.evaluate(() => { window.__v.holdRows = true; });
  await page.focus('#vt-q');
  await page.keyboard.type('al');
  await until(page, () => window.__v.heldRows.length === 2);
  // "alpha" typed on: the newest filter answers first, the two older ones after.
  await page.keyboard.type('pha t');
  await until(page, () => window.__v.heldRows.some((h) => h.query === 'alpha t'));
  await page.evaluate(() => { window.__v.heldRows.find((h) => h.query === 'alpha t').go(); });
  await until(page, () => document.getElementById('vt-count').textContent === '筛出 1 条');
  await page.evaluate(() => { for (const h of window.__v.heldRows) if (h.query !== 'alpha t') h.go(); });
  await settle(page);
  assert.equal(await text(page, 'vt-count'), '筛出 1 条');
  assert.deepEqual(await titles(page), ['Alpha two']);

  // A page of the wrong shape is refused: the list stays as it was.
  await page.evaluate(() => { window.__v.holdRows = false; window.__v.badRows = { total: '2', offset: 0, rows: [] }; });
  await page.keyboard.press('Backspace');
  await until(page, () => window.__calls.filter((c) => c[0] === 'vault_rows' && c[1].query === 'alpha').length > 0);
  await settle(page);
  assert.deepEqual(await titles(page), ['Alpha two']);
  assert.equal(await text(page, 'vt-count'), '筛出 1 条');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('typing in the form touches the idle clock at most every few seconds; a lock that is due saves the form first', async () => {
  const page = await openVault(UNLOCKED([entry('a', 'Mail')]), { clock: NOW });
  await page.keyboard.press('Control+n');
  await page.keyboard.type('Fo');
  await until(page, () => window.__calls.some((c) => c[0] === 'vault_touch'));
  assert.deepEqual((await calls(page, 'vault_touch')).map((c) => c[1]), [{ formPending: true }]);
  await page.clock.runFor(2000);
  await page.keyboard.type('r');
  await page.clock.runFor(2000);
  await page.keyboard.type('u');
  assert.equal(await count(page, 'vault_touch'), 1, 'not every key');
  await page.clock.runFor(2000);
  await page.keyboard.type('m');
  await until(page, () => window.__calls.filter((c) => c[0] === 'vault_touch').length === 2);
  assert.equal(await count(page, 'vault_save'), 0, 'typing alone saves nothing');

  // The idle lock is due: the form is saved, then the vault locked.
  await page.evaluate(() => window.__vaultSaveBeforeLock());
  await until(page, () => !document.getElementById('vt-lock').hidden);
  assert.deepEqual((await model(page)).entries.map((e) => e.title), ['Mail', 'Forum']);
  const order = (await calls(page)).map((c) => c[0]).filter((n) => n === 'vault_save' || n === 'vault_lock');
  assert.deepEqual(order, ['vault_save', 'vault_lock']);
  assert.equal(await val(page, 'vt-f-title'), '', 'nothing of the entry stays after the lock');

  // Unlocked again: a saved form says so at once (no pending form).
  await page.fill('#vt-lock-pw', 'master-pass');
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelectorAll('.vt-row').length === 2);
  await page.clock.runFor(6000);
  await pick(page, 'Forum');
  await page.fill('#vt-f-user', 'me');
  await page.keyboard.press('Control+s');
  await until(page, () => window.__v.entries[1].username === 'me');
  await until(page, () => { const t = window.__calls.filter((c) => c[0] === 'vault_touch'); return t[t.length - 1][1].formPending === false; });
  await page.close();
});

test('a refused save keeps the typed entry in the form with the refusal; another row or Ctrl+N does not replace it', async () => {
  const refusal = '另一个实例改了主密码，这次保存没有写入';
  const page = await openVault(UNLOCKED([entry('a', 'Mail'), entry('b', 'Shop')], { failSave: refusal }));
  await page.keyboard.press('Control+n');
  await page.keyboard.type('Typed title');
  await page.fill('#vt-f-pw', 'typed-pw');
  await page.click('.vt-row:has-text("Shop")');
  await until(page, () => document.getElementById('vt-detail-err').textContent !== '');
  assert.equal(await text(page, 'vt-detail-err'), refusal);
  assert.equal(await val(page, 'vt-f-title'), 'Typed title');
  assert.equal(await val(page, 'vt-f-pw'), 'typed-pw');
  await page.keyboard.press('Control+n');
  await page.keyboard.press('Control+s');
  await settle(page);
  assert.equal(await val(page, 'vt-f-title'), 'Typed title');
  assert.equal(await text(page, 'vt-detail-err'), refusal);
  assert.equal((await model(page)).entries.length, 2);
  // The refusal is over: the next save stores the entry as typed.
  await page.evaluate(() => { window.__v.failSave = null; });
  await page.click('.vt-row:has-text("Shop")');
  await until(page, () => document.getElementById('vt-f-title').value === 'Shop');
  const typed = (await model(page)).entries.find((e) => e.title === 'Typed title');
  assert.equal(typed && typed.password, 'typed-pw');
  assert.equal((await model(page)).entries.length, 3);
  await page.close();
});

const EN = JSON.parse(readFileSync(new URL('../../ui/i18n/en.json', import.meta.url), 'utf8'));
test('the look: an opaque card in both themes, the mismatch text gone with both boxes emptied, the password label', async () => {
  for (const theme of ['dark', 'light']) {
    const page = await env.open('/vault.html', { ...answersFor({ exists: false }), i18n_boot: { lang: 'zh', theme } },
      { viewport: { width: 820, height: 620 } });
    await until(page, () => !document.getElementById('vt-setup').hidden);
    // Nothing of an earlier frame may show through: the card and every view
    // on it are drawn without opacity, on an opaque background.
    const look = await page.evaluate(() => {
      const card = document.getElementById('vt');
      const opaque = (e) => getComputedStyle(e).opacity === '1';
      return { card: getComputedStyle(card).backgroundColor, opacity: [card, ...card.querySelectorAll('section, #vt-body, #vt-detail, #vt-list')].every(opaque) };
    });
    assert.match(look.card, /^rgb\(/, theme + ' card ' + look.card);
    assert.equal(look.opacity, true, theme);
    await page.fill('#vt-setup-pw', 'a long master phrase');
    await page.fill('#vt-setup-pw2', 'another long phrase');
    await page.click('#vt-setup-go');
    await until(page, () => document.getElementById('vt-setup-err').textContent !== '');
    await page.fill('#vt-setup-pw', '');
    assert.equal(await text(page, 'vt-setup-err'), '两次输入的主密码不一样', 'one box still holds text');
    await page.fill('#vt-setup-pw2', '');
    assert.equal(await text(page, 'vt-setup-err'), '');
    await page.close();
  }
  const labels = async (lang) => {
    const page = await env.open('/vault.html', { ...answersFor(UNLOCKED([entry('a', 'Mail', { password: 'pw' })])),
      i18n_boot: { lang, theme: 'dark', dict: EN } }, { viewport: { width: 820, height: 620 } });
    await until(page, () => !document.getElementById('vt-main').hidden);
    await pick(page, 'Mail');
    await page.keyboard.press('Enter');
    await until(page, () => (document.getElementById('vt-toast') || {}).textContent);
    const got = await page.evaluate(() => [document.querySelector('label[data-i18n]').textContent, document.title,
      document.getElementById('vt-toast').textContent]);
    await page.close();
    return got;
  };
  const [enLabel, , enToast] = await labels('en');
  assert.equal(enLabel, 'Password');
  assert.equal(enToast, 'Copied Password; the clipboard is cleared in 30 s');
  const [zhLabel, zhTitle, zhToast] = await labels('zh');
  assert.equal(zhLabel, '密码');
  assert.equal(zhTitle, '密码');
  assert.equal(zhToast, '已复制密码，30 秒后清空剪贴板');
});
