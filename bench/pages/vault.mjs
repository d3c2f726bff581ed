// The vault panel's heavy paths with 10,000 entries, the fake bridge
// answering every call at once, in one Chromium run:
//   - a filter keystroke in the search box to the redrawn, laid-out list,
//     against an anchor page with the panel's style building the same row
//     markup with one replaceChildren; the two take turns sample by sample
//     (and which goes first alternates), so both see the same load;
//   - selecting a row to the filled, laid-out form (no anchor).
// Prints one line per measure and PASS/FAIL against its target; exits 1 when
// a target is missed.
import { launchChromium } from '../../tests/pages/support/browser.mjs';
import { serveFiles } from '../../tests/pages/support/static_server.mjs';
import { allUiFiles, TYPES } from '../../tests/pages/support/ui_server.mjs';
import { pct, fmt, verdicts } from './measure.mjs';

const ROUNDS = Number(process.env.ROUNDS || 60);
const N = 10000;

const files = allUiFiles();
// The anchor: the panel's card, list column and style; the rows the panel
// draws for the top of the list (it draws those in view and a few beyond),
// of the same elements, classes, attributes, texts and places, in a box as
// tall as the whole list, built in one go with the count.
files['/anchor.html'] = [TYPES.html, `<!doctype html><html lang="zh" data-theme="dark"><meta charset="utf-8">
<link rel="stylesheet" href="panel.css"><link rel="stylesheet" href="vault.css">
<body data-panel="vault"><div id="vt"><section id="vt-main"><nav id="vt-tabs"></nav>
<div id="vt-body"><div id="vt-list"></div></div><footer id="vt-foot"><span id="vt-count"></span></footer></section></div>
<script>
const el = (t, c, x) => { const e = document.createElement(t); if (c) e.className = c; if (x !== undefined) e.textContent = x; return e; };
window.build = (rows, drawn) => {
  const list = document.getElementById('vt-list');
  const out = rows.slice(0, drawn).map((r, i) => {
    const row = el('div', 'vt-row'); row.tabIndex = -1; row.dataset.id = r.id;
    const star = el('span', 'vt-star', r.fav ? '★' : '☆'); star.title = '收藏';
    if (r.fav) star.classList.add('on');
    const main = el('div', 'vt-rmain');
    main.append(el('span', 'vt-rtitle', r.title));
    const sub = [r.username, r.host].filter((s) => s).join(' · ');
    if (sub) main.append(el('span', 'vt-rsub', sub));
    row.append(star, main);
    if (r.hasTotp) { const b = el('span', 'vt-badge', '2FA'); b.title = '有两步验证码'; row.append(b); }
    if (r.group) row.append(el('span', 'vt-gtag', r.group));
    row.dataset.i = String(i); row.style.top = i * 42 + 'px'; row.style.height = '42px';
    return row;
  });
  const sizer = el('div', 'vt-sizer'); sizer.style.height = rows.length * 42 + 'px';
  sizer.append(...out);
  list.replaceChildren(sizer);
  document.getElementById('vt-count').textContent = '筛出 ' + rows.length + ' 条';
  return list.offsetHeight;
};
</script>`];

const rows = Array.from({ length: N }, (_, i) => ({
  id: 'id-' + i, title: 'Entry ' + String(i).padStart(5, '0') + ' example', username: 'user' + i,
  host: 'site' + i + '.example.com', group: i % 7 === 0 ? 'Work' : '', tags: [], fav: i % 11 === 0,
  hasTotp: i % 3 === 0, updated: 1765700000000,
}));
// Two search texts that every row matches: each keystroke redraws all of them.
const QUERIES = ['en', 'ent'];


const server = await serveFiles(files);
const browser = await launchChromium();
const { report, exitCode } = verdicts(50);
try {
  const viewport = { width: 820, height: 620 };
  const panel = await browser.newPage({ viewport });
  // The fake bridge: the list for any search, an entry for any id, at once.
  await panel.addInitScript((rows) => {
    const entry = (id) => {
      const i = Number(id.slice(3));
      return { id, title: rows[i].title, username: rows[i].username, password: 'Pw-' + i + '-long-enough!',
        url: 'https://' + rows[i].host + '/login', note: 'A note of entry ' + i + '\nwith a second line.',
        group: rows[i].group, tags: ['one', 'two'], fav: rows[i].fav, totp: rows[i].hasTotp ? 'JBSWY3DPEHPK3PXP' : '',
        fields: [{ name: 'pin', value: String(1000 + i), hidden: true }, { name: 'account', value: 'A-' + i, hidden: false }] };
    };
    const answers = {
      i18n_boot: { lang: 'zh', theme: 'dark' }, panel_pinned_state: false,
      vault_state: { exists: true, locked: false, count: rows.length, groups: ['Work'], lockMinutes: 10, clipClear: 30 },
    };
    window.invoke = (name, args) => {
      // A page of the list as the native side answers one.
      if (name === 'vault_rows') {
        return Promise.resolve({ total: rows.length, offset: args.offset, rows: rows.slice(args.offset, args.offset + args.limit) });
      }
      if (name === 'vault_get') return Promise.resolve(entry(args.id));
      if (name === 'vault_totp') return Promise.resolve({ code: '123456', remain: 20 });
      return Promise.resolve(answers[name] === undefined ? null : answers[name]);
    };
  }, rows);
  await panel.goto(server.origin + '/vault.html');
  await panel.waitForFunction((n) => document.getElementById('vt-count').textContent === '共 ' + n + ' 条', N, { timeout: 60000 });
  const drawn = await panel.evaluate(() => document.querySelectorAll('#vt-list .vt-row').length);
  const anchor = await browser.newPage({ viewport });
  await anchor.goto(server.origin + '/anchor.html');
  await anchor.evaluate(([r, d]) => { window.rows = r; window.drawn = d; }, [rows, drawn]);

  // One keystroke's worth: the box's text changes and its input event
  // fires; the sample ends when the list has been replaced and laid out.
  const keystroke = (q) => panel.evaluate(async (q) => {
    const box = document.getElementById('vt-q');
    const list = document.getElementById('vt-list');
    const redrawn = new Promise((r) => new MutationObserver((m, o) => { o.disconnect(); r(); }).observe(list, { childList: true }));
    const t0 = performance.now();
    box.value = q;
    box.dispatchEvent(new Event('input'));
    await redrawn;
    void list.offsetHeight;
    return performance.now() - t0;
  }, q);
  const built = () => anchor.evaluate(() => {
    const t0 = performance.now();
    window.build(window.rows, window.drawn);
    return performance.now() - t0;
  });
  const panelTimes = [];
  const anchorTimes = [];
  for (let i = 0; i < ROUNDS; i++) {
    const q = QUERIES[i % 2];
    if (i % 2) {
      panelTimes.push(await keystroke(q));
      anchorTimes.push(await built());
    } else {
      anchorTimes.push(await built());
      panelTimes.push(await keystroke(q));
    }
  }
  const p50 = pct(panelTimes, 0.5), a50 = pct(anchorTimes, 0.5);
  const p95 = pct(panelTimes, 0.95), a95 = pct(anchorTimes, 0.95);
  report(`filter keystroke, ${N} rows: p50 panel / anchor`, `${fmt(p50)} / ${fmt(a50)} = ${(p50 / a50).toFixed(2)}×`, '≤ 1.5×', p50 <= 1.5 * a50);
  console.log(`${`filter keystroke, ${N} rows: p95 panel / anchor`.padEnd(50)} ${fmt(p95)} / ${fmt(a95)} = ${(p95 / a95).toFixed(2)}×   (shown)`);
  report(`filter keystroke, ${N} rows: p95`, fmt(p95), '< 50 ms', p95 < 50);
  console.log(`${`rows drawn per keystroke`.padEnd(50)} ${String(drawn).padStart(8)}`);

  // Selecting: a click on a row (two rows in turn, so every click changes
  // the selection); the sample ends when the form holds the entry and has
  // been laid out. The bridge answers at once, so the page's whole chain
  // runs in microtasks, which the loop below lets through one by one.
  const selectTimes = [];
  // The first selection also shows the form, once in the panel's life; it
  // and the first round of the page's code are left out.
  for (let i = -2; i < ROUNDS; i++) {
    const t = await panel.evaluate(async (k) => {
      const row = document.querySelectorAll('#vt-list .vt-row')[k];
      const title = row.querySelector('.vt-rtitle').textContent;
      const box = document.getElementById('vt-f-title');
      const t0 = performance.now();
      row.querySelector('.vt-rmain').click();
      for (let n = 0; n < 100000 && box.value !== title; n++) await null;
      if (box.value !== title) throw new Error('the form was not filled');
      void document.getElementById('vt-detail').offsetHeight;
      return performance.now() - t0;
    }, i % 2 ? 3 : 7);
    if (i >= 0) selectTimes.push(t);
  }
  report(`selecting a row to the filled form, ${N} rows: p95`, fmt(pct(selectTimes, 0.95)), '< 16 ms', pct(selectTimes, 0.95) < 16);
  console.log(`${`selecting a row, ${N} rows: p50`.padEnd(50)} ${fmt(pct(selectTimes, 0.5))}   (shown)`);
  await panel.close();
  await anchor.close();
} finally {
  await browser.close();
  await server.close();
}
process.exit(exitCode());
