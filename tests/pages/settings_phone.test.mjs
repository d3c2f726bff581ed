// The settings page's phone tab (ui/settings_phone.js, ui/qr.js) in Chromium
// against a fake bridge: the code's layout and drawing, the status, port and
// address tables, the typed fields, the reset's arming, the connected
// phones, and when the tab re-reads the status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();

const TOKEN = 'ab'.repeat(32);
const GRID = (size) => ({ text: 'tavixdock://pair?host=10.0.0.9', size, modules: '10'.repeat(size * size).slice(0, size * size) });
const status = (over = {}) => ({
  enabled: true, port: 38890, portSetting: 0,
  addresses: [{ ip: '192.168.1.5', label: 'wlan0', recommended: true }, { ip: '172.20.0.1', label: 'docker0', recommended: false }],
  host: '192.168.1.5', token: TOKEN, pairedAt: 0, dir: '/home/u/.local/share/app.tavix.dock/phone.json', qr: GRID(21),
  ...over,
});
const answers = (info, clients = []) => `window.__status = ${JSON.stringify(info)};
  window.__answers.phone_status = () => window.__status;
  window.__answers.phone_clients = ${JSON.stringify(clients)};`;
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const paint = (page, info) => page.evaluate((i) => { window.__status = i; return window.__showView('phone'); }, info);
const settled = (page, sel, want) => page.waitForFunction(([s, w]) => document.querySelector(s).textContent === w, [sel, want], { timeout: 15000 });

test('Qr.layout: whole device pixels per module, a four-module quiet zone', async () => {
  const page = await env.open();
  const got = await page.evaluate(() => [
    window.Qr.layout({ size: 49 }, 208, 1),
    window.Qr.layout({ size: 49 }, 208, 2),
    window.Qr.layout({ size: 177 }, 208, 1),
    window.Qr.layout({ size: 21 }, 208, undefined),
  ]);
  assert.deepEqual([got[0].modules, got[0].scale, got[0].side, got[0].cssSide], [57, 3, 171, 171]);
  assert.deepEqual([got[1].scale, got[1].side, got[1].cssSide], [7, 399, 199.5]);
  assert.deepEqual([got[2].modules, got[2].scale, got[2].side], [185, 1, 185], 'never less than a pixel a module');
  assert.deepEqual([got[3].scale, got[3].side], [7, 203], 'a missing ratio counts as 1');
  await page.close();
});

test('Qr.draw: white ground, then one rectangle per vertical run of dark modules', async () => {
  const page = await env.open();
  const rects = await page.evaluate(() => {
    const c = document.createElement('canvas');
    const got = [];
    const ctx = c.getContext('2d');
    const orig = ctx.fillRect.bind(ctx);
    ctx.fillRect = (...a) => { got.push([ctx.fillStyle, ...a]); orig(...a); };
    // Columns: x0 = 1,1,0 (one run), x1 = 0,1,0, x2 = 1,0,1 (two runs).
    const l = window.Qr.draw(c, { size: 3, modules: '101' + '110' + '001' }, 22);
    return { got, w: c.width, css: c.style.width, scale: l.scale };
  });
  assert.equal(rects.scale, 2);
  assert.equal(rects.w, 22);
  assert.equal(rects.css, '22px');
  assert.deepEqual(rects.got, [
    ['#ffffff', 0, 0, 22, 22],
    ['#000000', 8, 8, 2, 4],
    ['#000000', 10, 10, 2, 2],
    ['#000000', 12, 8, 2, 2],
    ['#000000', 12, 12, 2, 2],
  ]);
  await page.close();
});

test('status line and code: listening, on without a port, off', async () => {
  const page = await env.open({ answers: answers(status()) });
  const rows = [
    [status(), '监听 192.168.1.5:38890（同一个局域网里的手机可以连）', false, 'tavixdock://pair?host=10.0.0.9'],
    [status({ host: '', qr: null }), '监听 （同一个局域网里的手机可以连）', true, '还没有可以配对的地址 —— 打开之后才会生成。'],
    [status({ port: 0, qr: null }), '开关开着，但端口没起来 —— 看程序日志。', true, '还没有可以配对的地址 —— 打开之后才会生成。'],
    [status({ enabled: false, port: 0, qr: null }), '已关闭 —— 不监听端口，手机连不上。', true, '打开开关后这里会出现二维码。'],
  ];
  for (const [info, line, hidden, note] of rows) {
    await paint(page, info);
    await settled(page, '#ph-status', line);
    assert.equal(await page.$eval('#ph-qr', (e) => e.hidden), hidden, line);
    assert.equal(await text(page, '#ph-qr-note'), note, line);
    assert.equal(await page.isChecked('#ph-enabled'), info.enabled);
  }
  await paint(page, status({ qr: GRID(49) }));
  await settled(page, '#ph-status', '监听 192.168.1.5:38890（同一个局域网里的手机可以连）');
  assert.deepEqual(await page.$eval('#ph-qr', (c) => [c.width, c.style.width]), [171, '171px']);
  assert.equal(await text(page, '#ph-token'), TOKEN);
  assert.equal(await text(page, '#ph-dir'), '/home/u/.local/share/app.tavix.dock/phone.json');
  await paint(page, status({ token: '' }));
  await settled(page, '#ph-token', '还没有生成');
  await page.close();
});

test('port line table', async () => {
  const page = await env.open({ answers: answers(status()) });
  const rows = [
    [{ enabled: false, port: 0, portSetting: 0 }, '自动'],
    [{ enabled: false, port: 0, portSetting: 5000 }, '5000'],
    [{ enabled: true, port: 38891, portSetting: 0 }, '自动（现在是 38891）'],
    [{ enabled: true, port: 0, portSetting: 0 }, '自动'],
    [{ enabled: true, port: 5000, portSetting: 5000 }, '5000'],
    [{ enabled: true, port: 38890, portSetting: 5000 }, '5000 被占了 —— 现在监听 38890'],
    [{ enabled: true, port: 0, portSetting: 5000 }, '5000 被占了 —— 现在监听 无'],
  ];
  for (const [over, want] of rows) {
    await paint(page, status(over));
    await settled(page, '#ph-port-now', want);
  }
  await page.close();
});

test('address rows: off, none, a typed host first, the recommended tag, a click points the code there', async () => {
  const page = await env.open({ answers: answers(status()) + `
    window.__answers.set_phone_host = (a) => ({ ...window.__status, host: a.host || '192.168.1.5' });` });
  const rows = (p) => p.$$eval('#ph-addr-list > *', (els) => els.map((e) => [e.textContent, e.classList.contains('current'), e.title]));

  await paint(page, status({ enabled: false }));
  await settled(page, '#ph-addr-list', '（关着的时候没有）');
  await paint(page, status({ addresses: [], host: '' }));
  await settled(page, '#ph-addr-list', '这台机器没有能拨的地址 —— 网卡都没起来？');

  await paint(page, status({ host: '10.0.0.9' }));
  await page.waitForFunction(() => document.querySelectorAll('#ph-addr-list .ph-addr').length === 3);
  assert.deepEqual(await rows(page), [
    ['10.0.0.9手输', true, '让二维码指向这个地址'],
    ['192.168.1.5推荐wlan0', false, '让二维码指向这个地址'],
    ['172.20.0.1docker0', false, '让二维码指向这个地址'],
  ]);
  await page.click('#ph-addr-list .ph-addr:nth-child(3)');
  await settled(page, '#ph-addr-note', '二维码已指向 172.20.0.1');
  assert.deepEqual(await calls(page, 'set_phone_host'), [{ host: '172.20.0.1' }]);
  assert.deepEqual((await rows(page)).map((r) => r[1]), [false, true]);
  await page.close();
});

test('typed address and port: trimmed, refused when empty, errors shown, the fields never written back', async () => {
  const page = await env.open({ answers: answers(status()) + `
    window.__answers.set_phone_host = (a) => { if (a.host === '127.0.0.1') throw '这不是一个能用的 IPv4 地址：127.0.0.1';
      return { ...window.__status, host: a.host || '192.168.1.5' }; };
    window.__answers.set_phone_port = (a) => { if (a.port === '80') throw '80 是特权端口（0-1023），普通权限绑不上';
      return { ...window.__status, portSetting: a.port ? Number(a.port) : 0 }; };` });
  await paint(page, status());
  await settled(page, '#ph-port-now', '自动（现在是 38890）');
  const note = (sel) => page.$eval(sel, (e) => [e.textContent, e.classList.contains('err')]);

  await page.click('#ph-addr-set');
  assert.deepEqual(await note('#ph-addr-note'), ['先在上面的框里填一个地址', true]);
  await page.fill('#ph-addr-input', '  127.0.0.1 ');
  await page.press('#ph-addr-input', 'Enter');
  await page.waitForFunction(() => document.getElementById('ph-addr-note').textContent.includes('127.0.0.1'));
  assert.deepEqual(await note('#ph-addr-note'), ['这不是一个能用的 IPv4 地址：127.0.0.1', true]);
  await page.fill('#ph-addr-input', ' 10.1.2.3');
  await page.click('#ph-addr-set');
  await settled(page, '#ph-addr-note', '二维码已指向 10.1.2.3');
  await page.click('#ph-addr-auto');
  await settled(page, '#ph-addr-note', '已改回自动挑');
  assert.deepEqual(await calls(page, 'set_phone_host'), [{ host: '127.0.0.1' }, { host: '10.1.2.3' }, { host: '' }]);

  await page.click('#ph-port-set');
  assert.deepEqual(await note('#ph-port-note'), ['先在上面填一个端口号，或者点「自动」', true]);
  await page.fill('#ph-port-input', ' 80 ');
  await page.click('#ph-port-set');
  await settled(page, '#ph-port-note', '80 是特权端口（0-1023），普通权限绑不上');
  await page.fill('#ph-port-input', '38891');
  await page.press('#ph-port-input', 'Enter');
  await settled(page, '#ph-port-note', '端口已改成 38891');
  assert.equal(await text(page, '#ph-port-now'), '38891 被占了 —— 现在监听 38890');
  await page.click('#ph-port-auto');
  await settled(page, '#ph-port-note', '已改回自动');
  assert.deepEqual(await calls(page, 'set_phone_port'), [{ port: '80' }, { port: '38891' }, { port: '' }]);
  assert.equal(await page.inputValue('#ph-port-input'), '', '自动 clears the field');
  // Whatever was painted, the address field holds only what was typed.
  assert.equal(await page.inputValue('#ph-addr-input'), ' 10.1.2.3');
  await page.fill('#ph-addr-input', '');
  await paint(page, status({ host: '10.0.0.9' }));
  await page.waitForFunction(() => document.querySelectorAll('#ph-addr-list .ph-addr').length === 3);
  assert.deepEqual([await page.inputValue('#ph-addr-input'), await page.inputValue('#ph-port-input')], ['', '']);
  await page.close();
});

test('copy: the note says 已复制 or the error', async () => {
  const page = await env.open({ answers: answers(status()) + `
    window.__copyFails = false;
    window.__answers.copy_phone_token = () => { if (window.__copyFails) throw '还没有配对令牌'; return null; };` });
  await page.evaluate(() => window.__showView('phone'));
  await page.click('#ph-copy');
  await settled(page, '#ph-copy-note', '已复制');
  await page.evaluate(() => { window.__copyFails = true; });
  await page.click('#ph-copy');
  await settled(page, '#ph-copy-note', '还没有配对令牌');
  assert.equal(await page.$eval('#ph-copy-note', (e) => e.classList.contains('err')), true);
  await page.close();
});

test('reset: arms for 4 s, a second press within them resets, a press elsewhere disarms', async () => {
  const page = await env.open({ clock: true, answers: answers(status()) + `
    window.__answers.reset_phone_pairing = () => ({ ...window.__status, token: 'cd'.repeat(32) });` });
  await page.evaluate(() => window.__showView('phone'));
  const btn = () => page.$eval('#ph-reset', (b) => [b.textContent, b.classList.contains('armed')]);

  await page.click('#ph-reset');
  assert.deepEqual(await btn(), ['确定重置？', true]);
  assert.equal(await text(page, '#ph-reset-note'), '手机上已经配对的会立刻失效，要重新扫一次。');
  await page.clock.runFor(4001);
  await page.click('#ph-reset');
  assert.deepEqual(await btn(), ['确定重置？', true], 'too late: armed again');
  assert.deepEqual(await calls(page, 'reset_phone_pairing'), []);

  await page.click('#ph-status');
  assert.deepEqual(await btn(), ['重置配对', false], 'a press elsewhere disarms');
  assert.equal(await text(page, '#ph-reset-note'), '');

  await page.click('#ph-reset');
  await page.clock.runFor(3999);
  await page.click('#ph-reset');
  await settled(page, '#ph-reset-note', '已换新令牌，旧的都作废了。');
  assert.deepEqual(await btn(), ['重置配对', false]);
  assert.equal(await page.isDisabled('#ph-reset'), false);
  assert.equal(await text(page, '#ph-token'), 'cd'.repeat(32));
  assert.equal((await calls(page, 'reset_phone_pairing')).length, 1);

  await page.evaluate(() => { window.__answers.reset_phone_pairing = () => { throw '写不进去'; }; });
  await page.click('#ph-reset');
  await page.click('#ph-reset');
  await settled(page, '#ph-reset-note', '重置失败：写不进去');
  await page.close();
});

test('connected phones: model or ip, os, ip, the duration forms; outside texts stay text', async () => {
  const page = await env.open({ clock: true, answers: answers(status()) });
  const now = await page.evaluate(() => Math.floor(Date.now() / 1000));
  const list = [
    { id: 1, ip: '192.168.1.20', model: 'Pixel 8', os: 'Android 15', app: '1.2', since: now - 59 },
    { id: 2, ip: '192.168.1.21', model: '', os: 'iOS 18', app: '1.2', since: now - 60 * 5 - 30 },
    { id: 3, ip: '192.168.1.22', model: '<img src=x onerror="window.__xss=1">', os: '', app: '', since: now - 2 * 3600 - 3 * 60 - 1 },
  ];
  await page.evaluate((l) => window.__phones(l), list);
  const rows = await page.$$eval('#ph-clients .ph-client', (els) => els.map((e) => [e.querySelector('b').textContent, e.textContent]));
  assert.deepEqual(rows, [
    ['Pixel 8', 'Pixel 8 · Android 15 · 192.168.1.20 · 连了 59 秒'],
    ['192.168.1.21', '192.168.1.21 · iOS 18 · 连了 5 分钟'],
    ['<img src=x onerror="window.__xss=1">', '<img src=x onerror="window.__xss=1"> · 192.168.1.22 · 连了 2 小时 3 分钟'],
  ]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#ph-clients img').length), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.evaluate(() => window.__phones([]));
  await settled(page, '#ph-clients', '没有手机连着 —— 手机 App 打开时才会连过来。');
  await page.evaluate(() => window.__phones('not a list'));
  assert.equal(await text(page, '#ph-clients'), '没有手机连着 —— 手机 App 打开时才会连过来。');
  await page.close();
});

test('the tab re-reads the status at start-up and on each switch to it, not for other tabs', async () => {
  const page = await env.open({ answers: answers(status()) });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'phone_clients'));
  const count = async () => (await calls(page, 'phone_status')).length;
  assert.equal(await count(), 1, 'once at start-up');
  await page.click('.tab[data-view="market"]');
  await page.click('.tab[data-view="settings"]');
  assert.equal(await count(), 1);
  await page.click('.tab[data-view="phone"]');
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'phone_status').length === 2);
  await page.evaluate(() => window.__showView('phone'));
  await page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'phone_status').length === 3);
  assert.equal(await page.$eval('section[data-section="phone"]', (s) => s.hidden), false);
  await page.close();
});

test('a page opened on the phone tab reads the status once; the switch refreshes after its call', async () => {
  const page = await env.open({ answers: answers(status()) + `
    window.__answers.get_settings_view = 'phone';
    window.__answers.set_phone_enabled = (a) => { window.__status = { ...window.__status, enabled: a.on }; return null; };` });
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'phone_clients'));
  assert.equal((await calls(page, 'phone_status')).length, 1);
  await settled(page, '#ph-status', '监听 192.168.1.5:38890（同一个局域网里的手机可以连）');
  await page.click('#ph-enabled');
  await settled(page, '#ph-status', '已关闭 —— 不监听端口，手机连不上。');
  assert.deepEqual(await calls(page, 'set_phone_enabled'), [{ on: false }]);
  await page.close();
});
