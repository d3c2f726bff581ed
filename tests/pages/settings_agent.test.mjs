// The settings page's agent tab (ui/settings_agent.js) in Chromium against a
// fake bridge: the status line, one state word per row, the detail pane and
// its buttons, the install flow, and the switch saved through the page's
// one save queue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSettingsPage, calls } from './support/settings_page.mjs';

const env = useSettingsPage();

const row = (id, o = {}) => ({
  id, name: id.toUpperCase(), dir: `/h/.${id}/skills`, skillDir: `/h/.${id}/skills/tavixdock`, detected: false, reason: '',
  installed: false, needsUpdate: false, version: '', shared: false, conflict: '', ...o,
});
const STATUS = {
  enabled: true, port: 4321, url: 'http://127.0.0.1:4321', skillVersion: '0.3.14', dir: '/l/agent.json',
  agents: [
    row('conf', { detected: true, installed: false, conflict: '/h/.conf/skills/tavixdock 已经存在，但不是目录。请先把它挪走。' }),
    row('upd', { detected: true, installed: true, needsUpdate: true, reason: '内置的技能改过了，可以更新' }),
    row('inst', { detected: true, installed: true }),
    row('todo', { detected: true, reason: '认出来的是 PATH 上的 /usr/bin/todo' }),
    row('none', { reason: '/h/.none 不存在' }),
  ],
};
const answers = (status) => `window.__status = ${JSON.stringify(status)};
  window.__answers.agent_status = () => structuredClone(window.__status);`;

async function openAgent(page) {
  await page.click('.tab[data-view="agent"]');
  await page.waitForFunction(() => document.querySelectorAll('#agent-rows button').length > 0);
}
const words = (page) => page.$$eval('#agent-rows button', (bs) => bs.map((b) => b.querySelector('.agent-word').textContent));
async function pick(page, id) {
  await page.click(`#agent-rows button[data-agent="${id}"]`);
  return page.evaluate(() => ({
    install: [document.getElementById('agent-install').textContent, document.getElementById('agent-install').disabled],
    remove: document.getElementById('agent-uninstall').disabled,
    reason: document.querySelector('.agent-reason').textContent,
    conflict: document.querySelector('.agent-conflict') ? document.querySelector('.agent-conflict').textContent : null,
  }));
}

test('one state word per row in its order; the detail pane and the buttons per state', async () => {
  const page = await env.open({ answers: answers(STATUS) });
  await openAgent(page);
  assert.deepEqual(await words(page), ['有冲突', '需更新', '已装 Skill', '待安装', '未检测到']);
  assert.equal(await page.textContent('#agent-status'), '监听 http://127.0.0.1:4321（只有本机进程能连）· 内置技能 0.3.14');
  assert.deepEqual(await pick(page, 'conf'), {
    install: ['安装', true], remove: true, reason: '已检测到',
    conflict: '/h/.conf/skills/tavixdock 已经存在，但不是目录。请先把它挪走。',
  });
  assert.deepEqual(await pick(page, 'upd'), { install: ['更新', false], remove: false, reason: '内置的技能改过了，可以更新', conflict: null });
  assert.deepEqual(await pick(page, 'inst'), { install: ['重新安装', false], remove: false, reason: '已检测到', conflict: null });
  assert.deepEqual(await pick(page, 'todo'), { install: ['安装', false], remove: true, reason: '认出来的是 PATH 上的 /usr/bin/todo', conflict: null });
  assert.deepEqual(await pick(page, 'none'), { install: ['安装', true], remove: true, reason: '未检测到：/h/.none 不存在', conflict: null });
  assert.equal(await page.textContent('.agent-dir'), '/h/.none/skills');
  assert.equal(await page.textContent('.agent-skilldir'), '/h/.none/skills/tavixdock');
  assert.match(await page.textContent('.agent-files'), /SKILL\.md.*dock\.py.*dock\.cmd/);
  await page.close();
});

test('the status line for a switch on without a port and for off', async () => {
  const page = await env.open({ answers: answers({ ...STATUS, port: 0, url: '' }) });
  await openAgent(page);
  assert.equal(await page.textContent('#agent-status'), '开关开着，但端口没起来 —— 看程序日志。');
  await page.evaluate(() => { window.__status.enabled = false; });
  await page.click('.tab[data-view="settings"]');
  await page.click('.tab[data-view="agent"]');
  await page.waitForFunction(() => document.getElementById('agent-status').textContent.startsWith('已关闭'));
  assert.equal(await page.textContent('#agent-status'), '已关闭 —— 不监听端口，agent.json 已删除。');
  assert.equal(await page.isChecked('#agent-enabled'), false);
  await page.close();
});

test('install: both buttons off and "正在写入…" while it runs, then the answer and a fresh status', async () => {
  const page = await env.open({
    answers: answers(STATUS) + `window.__answers.install_skill = (a) => new Promise((r) => { window.__finish = () => {
      window.__status.agents[3].installed = true; r('已安装到 /h/.todo/skills/tavixdock'); }; });
      window.__answers.uninstall_skill = () => { throw '删不掉 /h/.inst/skills/tavixdock：Permission denied'; };`,
  });
  await openAgent(page);
  await pick(page, 'todo');
  const before = (await calls(page, 'agent_status')).length;
  await page.click('#agent-install');
  await page.waitForFunction(() => document.getElementById('agent-note').textContent === '正在写入…');
  assert.equal(await page.isDisabled('#agent-install'), true);
  assert.equal(await page.isDisabled('#agent-uninstall'), true);
  assert.deepEqual(await calls(page, 'install_skill'), [{ agentId: 'todo' }]);
  await page.evaluate(() => window.__finish());
  await page.waitForFunction(() => document.getElementById('agent-note').textContent === '已安装到 /h/.todo/skills/tavixdock');
  assert.ok((await calls(page, 'agent_status')).length > before);
  assert.equal(await page.textContent('#agent-rows button[data-agent="todo"] .agent-word'), '已装 Skill');

  await pick(page, 'inst');
  await page.click('#agent-uninstall');
  await page.waitForFunction(() => document.getElementById('agent-note').classList.contains('error'));
  assert.equal(await page.textContent('#agent-note'), '删不掉 /h/.inst/skills/tavixdock：Permission denied');
  await page.close();
});

test('the switch is a save through the page queue, then a fresh status', async () => {
  const page = await env.open({ prefs: { agentEnabled: true }, answers: answers(STATUS) });
  await openAgent(page);
  assert.equal(await page.isChecked('#agent-enabled'), true);
  await page.evaluate(() => {
    const real = window.__settingsSavePrefs;
    window.__queued = 0;
    window.__settingsSavePrefs = (change) => { window.__queued++; return real(change); };
    window.__status.enabled = false;
  });
  await page.click('#agent-enabled');
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'save_prefs'));
  const saved = await calls(page, 'save_prefs');
  assert.equal(saved.length, 1);
  assert.equal(saved[0].prefs.agentEnabled, false);
  assert.equal(saved[0].prefs.syncKey, '', 'the whole record read back, other keys kept');
  assert.equal(await page.evaluate(() => window.__queued), 1);
  assert.deepEqual(await calls(page, 'set_agent_enabled'), []);
  await page.waitForFunction(() => document.getElementById('agent-status').textContent.startsWith('已关闭'));
  await page.close();
});
