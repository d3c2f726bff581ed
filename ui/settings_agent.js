// The settings page's agent tab: the switch of the loopback agent API with
// its status line, and one row per agent the program knows with the state
// of this program's skill in its skills folder, a detail pane and the
// install and uninstall buttons.
//
// The whole tab is painted from agent_status, read again whenever the tab
// is shown (the program pushes nothing here), after the switch and after
// every install or uninstall. The switch is a preferences save through the
// page's one save queue (a second writer beside it could lose a change);
// the save starts or stops the API.
(() => {
  'use strict';
  const { t, call, whenBridge, errText, el } = window.__page;
  const section = document.querySelector('section[data-section="agent"]');
  if (!section) return;
  const FILES = ['SKILL.md', 'dock.py', 'dock.cmd'];

  section.textContent = '';
  const group = el('div', 'group');
  const sw = el('label', 'field switch');
  const swText = el('span', '');
  sw.appendChild(swText);
  const actions = el('span', 'actions');
  const toggle = el('input');
  toggle.id = 'agent-enabled';
  toggle.type = 'checkbox';
  toggle.setAttribute('role', 'switch');
  actions.appendChild(toggle);
  sw.appendChild(actions);
  group.appendChild(sw);
  const statusLine = el('div', 'status-line');
  statusLine.id = 'agent-status';
  statusLine.setAttribute('data-i18n-off', '');
  group.appendChild(statusLine);
  const heading = el('h3', '');
  group.appendChild(heading);
  const pane = el('div', 'split');
  const list = el('div', 'split-list');
  list.id = 'agent-rows';
  const detail = el('div', 'split-detail');
  detail.id = 'agent-detail';
  detail.setAttribute('data-i18n-off', '');
  pane.append(list, detail);
  group.appendChild(pane);
  section.appendChild(group);

  let status = null;
  let selected = '';
  let busy = false;
  let note = { text: '', error: false };

  const str = (v) => (typeof v === 'string' ? v : '');
  const rows = () => (status && Array.isArray(status.agents) ? status.agents.filter((a) => a && typeof a === 'object') : []);

  // The one word of a row, first match wins.
  function stateWord(a) {
    if (str(a.conflict)) return t('有冲突');
    if (a.needsUpdate === true) return t('需更新');
    if (a.installed === true) return t('已装 Skill');
    if (a.detected === true) return t('待安装');
    return t('未检测到');
  }

  function paintStatus() {
    const s = status || {};
    const port = Number(s.port) || 0;
    let text;
    if (s.enabled === true && port) text = t('监听 {url}（只有本机进程能连）· 内置技能 {v}', { url: str(s.url), v: str(s.skillVersion) });
    else if (s.enabled === true) text = t('开关开着，但端口没起来 —— 看程序日志。');
    else text = t('已关闭 —— 不监听端口，agent.json 已删除。');
    statusLine.textContent = text;
    if (document.activeElement !== toggle) toggle.checked = s.enabled === true;
  }

  function paintList() {
    list.textContent = '';
    const all = rows();
    if (!all.some((a) => a.id === selected)) selected = all.length ? str(all[0].id) : '';
    for (const a of all) {
      const b = el('button', 'split-row');
      b.type = 'button';
      b.dataset.agent = str(a.id);
      b.setAttribute('aria-selected', String(a.id === selected));
      const name = el('b', '', str(a.name));
      const word = el('span', 'agent-word', stateWord(a));
      b.append(name, word);
      b.addEventListener('click', () => {
        selected = str(a.id);
        note = { text: '', error: false };
        paint();
      });
      list.appendChild(b);
    }
  }

  function paintDetail() {
    detail.textContent = '';
    const a = rows().find((r) => r.id === selected);
    if (!a) return;
    detail.appendChild(el('h4', '', str(a.name)));
    const reason = str(a.reason);
    let why;
    if (a.detected === true) why = reason || t('已检测到');
    else why = t('未检测到：') + (reason || t('这台机器上没有它'));
    detail.appendChild(el('div', 'note agent-reason', why));
    detail.appendChild(el('div', 'label', t('技能目录')));
    detail.appendChild(el('code', 'agent-dir', str(a.dir)));
    detail.appendChild(el('div', 'label', t('本程序写在这里（只碰这一个目录）')));
    const files = el('code', 'agent-skilldir', str(a.skillDir));
    detail.appendChild(files);
    const fileList = el('div', 'note agent-files', FILES.join(' · '));
    detail.appendChild(fileList);

    const conflict = str(a.conflict);
    if (conflict) detail.appendChild(el('div', 'status error agent-conflict', conflict));
    const buttons = el('div', 'actions');
    const install = el('button', 'btn primary', a.needsUpdate === true ? t('更新') : a.installed === true ? t('重新安装') : t('安装'));
    install.id = 'agent-install';
    install.type = 'button';
    const remove = el('button', 'btn danger', t('卸载'));
    remove.id = 'agent-uninstall';
    remove.type = 'button';
    const usable = !conflict && a.detected === true;
    install.disabled = busy || !usable;
    remove.disabled = busy || !!conflict || a.installed !== true;
    const result = el('span', 'status agent-note', note.text);
    result.classList.toggle('error', note.error);
    result.id = 'agent-note';
    install.addEventListener('click', () => run('install_skill', str(a.id), t('正在写入…')));
    remove.addEventListener('click', () => run('uninstall_skill', str(a.id), t('正在删除…')));
    buttons.append(install, remove, result);
    detail.appendChild(buttons);
  }

  function paint() {
    swText.textContent = t('允许 AI 助手通过本机接口控制停靠栏');
    heading.textContent = t('技能');
    paintStatus();
    paintList();
    paintDetail();
  }

  async function refresh() {
    try {
      const s = await call('agent_status');
      // Another shape is refused: the tab keeps what it showed.
      if (s && typeof s === 'object' && Array.isArray(s.agents)) status = s;
    } catch (e) {
      console.error(e);
    }
    paint();
  }

  async function run(command, agentId, working) {
    busy = true;
    note = { text: working, error: false };
    paint();
    try {
      const text = await call(command, { agentId });
      note = { text: typeof text === 'string' ? text : '', error: false };
    } catch (e) {
      note = { text: errText(e), error: true };
    }
    busy = false;
    await refresh();
  }

  toggle.addEventListener('change', async () => {
    const on = toggle.checked;
    try {
      await window.__settingsSavePrefs((p) => {
        if (p.agentEnabled === on) return false;
        p.agentEnabled = on;
        return true;
      });
    } catch (e) {
      console.error(e);
    }
    await refresh();
  });

  // A preferences change made elsewhere (the agent API itself can switch
  // itself off) shows on the next paint of the tab.
  (window.__settingsPrefsPainters ||= []).push((p) => {
    if (!p || typeof p !== 'object' || typeof p.agentEnabled !== 'boolean') return;
    if (status && status.enabled !== p.agentEnabled && !section.hidden) refresh();
  });

  // Shown: by a tab click or by the program's __showView.
  new MutationObserver(() => { if (!section.hidden) refresh(); }).observe(section, { attributes: true, attributeFilter: ['hidden'] });

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    refresh();
  })();
})();
