// The settings page's phone tab: the switch, the status line, the pairing
// code, the connected phones, the address and port the code points to, the
// token, the pairing file and the reset. The page only shows what the
// program reports: it keeps the last status (`ph`) and nothing else, and it
// never encodes a code itself (qr.js paints the grid it is sent).
//
// Every text a phone or the network chose (a model, an os, an app, an
// address's label) is set with textContent: any host on the LAN that holds
// the token chooses them. The typed address and port are never written
// back into their fields; the current ones are painted beside them.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { t, call, errText } = window.__page;
  const PH_QR_PX = 208;
  const ARM_MS = 4000;

  let ph = null;      // the last PairingInfo
  let armedAt = 0;    // when 重置配对 was armed; 0: not armed

  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  // ---- the tab's elements ----------------------------------------------------
  const section = document.querySelector('section[data-section="phone"]');
  const el = (tag, props, ...kids) => {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    for (const k of kids) e.append(k);
    return e;
  };
  const button = (id, text, cls) => el('button', { id, type: 'button', className: 'btn' + (cls ? ' ' + cls : ''), textContent: t(text) });
  const line = (id) => el('div', { id, className: 'status-line' });
  const field = (label, ...kids) => el('div', { className: 'field' }, el('span', { textContent: t(label) }), ...kids);

  const enabled = el('input', { id: 'ph-enabled', type: 'checkbox' });
  enabled.setAttribute('role', 'switch');
  const addrInput = el('input', { id: 'ph-addr-input', type: 'text', placeholder: '10.144.144.132', spellcheck: false });
  const portInput = el('input', { id: 'ph-port-input', type: 'text', placeholder: '38890', spellcheck: false, inputMode: 'numeric' });
  section.append(
    el('label', { className: 'field switch' }, el('span', { textContent: t('手机端') }),
      el('span', { className: 'actions' }, enabled)),
    line('ph-status'),
    el('div', { className: 'field ph-qr-box' }, el('canvas', { id: 'ph-qr', hidden: true }), el('div', { id: 'ph-qr-note', className: 'status-line ph-qr-note' })),
    field('已连接', el('div', { id: 'ph-clients', className: 'ph-clients' })),
    field('地址', el('div', { id: 'ph-addr-list', className: 'ph-addrs' }),
      el('div', { className: 'actions' }, addrInput, button('ph-addr-set', '用手输的'), button('ph-addr-auto', '自动挑')),
      line('ph-addr-note')),
    field('端口', el('div', { id: 'ph-port-now', className: 'status-line' }),
      el('div', { className: 'actions' }, portInput, button('ph-port-set', '用这个端口'), button('ph-port-auto', '自动')),
      line('ph-port-note')),
    field('令牌', el('div', { className: 'actions' }, el('code', { id: 'ph-token' }), button('ph-copy', '复制')), line('ph-copy-note')),
    field('配对文件', el('code', { id: 'ph-dir' })),
    el('div', { className: 'field' }, el('div', { className: 'actions' }, button('ph-reset', '重置配对', 'danger')), line('ph-reset-note')),
    el('div', { className: 'note', textContent: t('令牌在上面是明文，二维码里也是明文 —— 这个开关只该在可信局域网里打开。手机能读到的是剪贴板历史，没有写接口。') }),
  );

  const note = (id, text, error) => {
    $(id).textContent = text ? String(text) : '';
    $(id).classList.toggle('err', !!error);
  };

  // ---- painting ----------------------------------------------------------------

  // "{n} 秒" under a minute, "{n} 分钟" under an hour, else hours and minutes.
  function phoneDuration(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    if (s < 60) return t('{n} 秒', { n: s });
    if (s < 3600) return t('{n} 分钟', { n: Math.floor(s / 60) });
    return t('{h} 小时 {m} 分钟', { h: Math.floor(s / 3600), m: Math.floor((s % 3600) / 60) });
  }

  function renderPhoneClients(list) {
    if (!Array.isArray(list)) return;
    const box = $('ph-clients');
    box.textContent = '';
    if (!list.length) {
      box.append(el('div', { className: 'note', textContent: t('没有手机连着 —— 手机 App 打开时才会连过来。') }));
      return;
    }
    const now = Date.now() / 1000;
    for (const c of list) {
      if (!c || typeof c !== 'object') continue;
      const model = str(c.model);
      const ip = str(c.ip);
      const parts = [str(c.os), model ? ip : '', t('连了 {dur}', { dur: phoneDuration(now - num(c.since)) })].filter((p) => p);
      box.append(el('div', { className: 'ph-client' }, el('b', { textContent: model || ip }),
        el('span', { textContent: parts.length ? ' · ' + parts.join(' · ') : '' })));
    }
  }

  function renderPhoneAddresses(info) {
    const box = $('ph-addr-list');
    box.textContent = '';
    const say = (text) => box.append(el('div', { className: 'note', textContent: t(text) }));
    if (info.enabled !== true) { say('（关着的时候没有）'); return; }
    const host = str(info.host);
    const rows = (Array.isArray(info.addresses) ? info.addresses : [])
      .filter((a) => a && typeof a === 'object' && typeof a.ip === 'string')
      .map((a) => ({ ip: a.ip, label: str(a.label), recommended: a.recommended === true }));
    if (!rows.length && !host) { say('这台机器没有能拨的地址 —— 网卡都没起来？'); return; }
    if (host && !rows.some((a) => a.ip === host)) rows.unshift({ ip: host, label: t('手输'), recommended: false });
    for (const a of rows) {
      const row = el('button', { type: 'button', className: 'ph-addr' + (a.ip === host ? ' current' : ''), title: t('让二维码指向这个地址') },
        el('code', { textContent: a.ip }));
      if (a.recommended) row.append(el('span', { className: 'ph-tag', textContent: t('推荐') }));
      row.append(el('span', { className: 'ph-label', textContent: a.label }));
      row.addEventListener('click', () => choosePhoneHost(a.ip));
      box.append(row);
    }
  }

  function renderPhonePort(info) {
    const port = num(info.port);
    const want = num(info.portSetting);
    let text;
    if (info.enabled !== true) text = want ? String(want) : t('自动');
    else if (want === 0) text = port ? t('自动（现在是 {port}）', { port }) : t('自动');
    else if (port === want) text = String(port);
    else text = t('{want} 被占了 —— 现在监听 {port}', { want, port: port ? String(port) : t('无') });
    $('ph-port-now').textContent = text;
  }

  function renderPhone(info) {
    if (!info || typeof info !== 'object') return;
    ph = info;
    const on = info.enabled === true;
    const port = num(info.port);
    const host = str(info.host);
    if (document.activeElement !== enabled) enabled.checked = on;
    let status;
    if (on && port) status = t('监听 {addr}（同一个局域网里的手机可以连）', { addr: host ? host + ':' + port : '' });
    else if (on) status = t('开关开着，但端口没起来 —— 看程序日志。');
    else status = t('已关闭 —— 不监听端口，手机连不上。');
    $('ph-status').textContent = status;

    const canvas = $('ph-qr');
    const qr = info.qr;
    if (qr && typeof qr === 'object' && typeof qr.modules === 'string' && num(qr.size) > 0
        && qr.modules.length === qr.size * qr.size) {
      window.Qr.draw(canvas, qr, PH_QR_PX);
      canvas.hidden = false;
      $('ph-qr-note').textContent = str(qr.text);
    } else {
      canvas.hidden = true;
      $('ph-qr-note').textContent = on ? t('还没有可以配对的地址 —— 打开之后才会生成。') : t('打开开关后这里会出现二维码。');
    }
    renderPhoneAddresses(info);
    renderPhonePort(info);
    $('ph-token').textContent = str(info.token) || t('还没有生成');
    $('ph-dir').textContent = str(info.dir);
  }

  async function refreshPhone() {
    try {
      renderPhone(await call('phone_status'));
    } catch (e) {
      console.error('phone_status', e);
    }
    try {
      renderPhoneClients(await call('phone_clients'));
    } catch (e) {
      console.error('phone_clients', e);
    }
  }

  // ---- actions -------------------------------------------------------------------

  async function choosePhoneHost(host) {
    try {
      renderPhone(await call('set_phone_host', { host }));
      note('ph-addr-note', host ? t('二维码已指向 {host}', { host }) : t('已改回自动挑'));
    } catch (e) {
      note('ph-addr-note', errText(e), true);
    }
  }

  async function choosePhonePort(port) {
    try {
      const info = await call('set_phone_port', { port });
      renderPhone(info);
      const want = info && typeof info === 'object' ? num(info.portSetting) : 0;
      note('ph-port-note', port && want ? t('端口已改成 {port}', { port: want }) : t('已改回自动'));
    } catch (e) {
      note('ph-port-note', errText(e), true);
    }
  }

  enabled.addEventListener('change', async () => {
    try {
      await call('set_phone_enabled', { on: enabled.checked });
    } catch (e) {
      console.error('set_phone_enabled', e);
    }
    refreshPhone();
  });

  const useTypedHost = () => {
    const host = addrInput.value.trim();
    if (!host) { note('ph-addr-note', t('先在上面的框里填一个地址'), true); return; }
    choosePhoneHost(host);
  };
  $('ph-addr-set').addEventListener('click', useTypedHost);
  addrInput.addEventListener('keydown', (e) => { if (e.key === 'Enter') useTypedHost(); });
  $('ph-addr-auto').addEventListener('click', () => choosePhoneHost(''));

  const useTypedPort = () => {
    const port = portInput.value.trim();
    if (!port) { note('ph-port-note', t('先在上面填一个端口号，或者点「自动」'), true); return; }
    choosePhonePort(port);
  };
  $('ph-port-set').addEventListener('click', useTypedPort);
  portInput.addEventListener('keydown', (e) => { if (e.key === 'Enter') useTypedPort(); });
  $('ph-port-auto').addEventListener('click', () => {
    portInput.value = '';
    choosePhonePort('');
  });

  $('ph-copy').addEventListener('click', async () => {
    note('ph-copy-note', '');
    try {
      await call('copy_phone_token');
      note('ph-copy-note', t('已复制'));
    } catch (e) {
      note('ph-copy-note', errText(e), true);
    }
  });

  // 重置配对 asks twice: the first press arms it for 4 s, a second press
  // within them resets, a press anywhere else disarms.
  const reset = $('ph-reset');
  const disarm = () => {
    armedAt = 0;
    reset.classList.remove('armed');
    reset.textContent = t('重置配对');
  };
  reset.addEventListener('click', async () => {
    const now = Date.now();
    if (!armedAt || now - armedAt > ARM_MS) {
      armedAt = now;
      reset.classList.add('armed');
      reset.textContent = t('确定重置？');
      note('ph-reset-note', t('手机上已经配对的会立刻失效，要重新扫一次。'));
      return;
    }
    disarm();
    reset.disabled = true;
    try {
      renderPhone(await call('reset_phone_pairing'));
      note('ph-reset-note', t('已换新令牌，旧的都作废了。'));
    } catch (e) {
      note('ph-reset-note', t('重置失败：') + errText(e), true);
    } finally {
      reset.disabled = false;
      reset.textContent = t('重置配对');
    }
  });
  document.addEventListener('pointerdown', (e) => {
    if (!armedAt || reset.contains(e.target)) return;
    if (Date.now() - armedAt <= ARM_MS) {
      disarm();
      note('ph-reset-note', '');
    }
  }, true);

  // The program pushes the list on every connect and leave.
  window.__phones = (list) => renderPhoneClients(list);
  // The frame calls this once at start-up and on every switch of tab.
  (window.__settingsViewShown ||= []).push((view, startup) => {
    if (view === 'phone' || startup) refreshPhone();
  });
})();
