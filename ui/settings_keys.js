// The settings page's chord rows: the five panel hotkeys, the two edge chords
// and the long-press chord, all built by one makeRecorder, because the native
// side owns the chord vocabulary and judges every chord (parse_chord); the
// page records, accepts or picks one, saves it with the row's command and
// paints what the native side answers or pushes. Beside them: the edge dwell,
// trigger and long-press boxes, the edge-wheel switches and the brightness
// support of each monitor.
//
//   window.__hotkey(state): the panel hotkeys' state pushed by the program.
//   window.__hotkeyCaptured({chord, slot}): a chord the program caught while
//     the page could not (Alt+Space never reaches the page).
(() => {
  'use strict';
  const HK_APPLY_TIMEOUT = 4000;
  const HK_PROBE_TIMEOUT = 1500;
  const DWELL_MIN_S = 0.2;
  const DWELL_MAX_S = 10;
  const DWELL_DEFAULT_MS = 2000;
  const LP_MIN_S = 0.2;
  const LP_MAX_S = 3;
  const LP_DEFAULT_MS = 500;

  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, errText } = window.__page;
  // The command itself is not cancelled; only the page stops waiting.
  const invokeWithTimeout = (name, args, ms) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject('timeout'), ms);
    call(name, args).then((v) => { clearTimeout(timer); resolve(v); }, (e) => { clearTimeout(timer); reject(e); });
  });

  // Physical keys, read from KeyboardEvent.code: the key value follows the
  // layout, the modifiers and the input method.
  const NAMED = [
    ['Space', 'Space'], ['Enter', 'Enter'], ['NumpadEnter', 'Enter'], ['Tab', 'Tab'], ['Backspace', 'Backspace'],
    ['Delete', 'Delete'], ['Insert', 'Insert'], ['Home', 'Home'], ['End', 'End'], ['PageUp', 'PageUp'],
    ['PageDown', 'PageDown'], ['ArrowUp', 'Up'], ['ArrowDown', 'Down'], ['ArrowLeft', 'Left'], ['ArrowRight', 'Right'],
    ['Escape', 'Esc'], ['Backquote', 'Backquote'], ['Minus', 'Minus'], ['Equal', 'Equal'],
    ['BracketLeft', 'BracketLeft'], ['BracketRight', 'BracketRight'], ['Backslash', 'Backslash'],
    ['Semicolon', 'Semicolon'], ['Quote', 'Quote'], ['Comma', 'Comma'], ['Period', 'Period'], ['Slash', 'Slash'],
  ];
  const NAMED_MAP = new Map(NAMED);
  const PUNCT = new Set(['Backquote', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon',
    'Quote', 'Comma', 'Period', 'Slash']);
  const MOD_CODES = {
    ControlLeft: 'Ctrl', ControlRight: 'Ctrl', AltLeft: 'Alt', AltRight: 'Alt', ShiftLeft: 'Shift',
    ShiftRight: 'Shift', MetaLeft: 'Win', MetaRight: 'Win', OSLeft: 'Win', OSRight: 'Win',
  };
  const MODS = ['Ctrl', 'Alt', 'Shift', 'Win'];
  const tokenOf = (code) => {
    let m = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code);
    if (m) return m[1];
    if (/^F([1-9]|1[01])$/.test(code)) return code;
    return NAMED_MAP.get(code) || '';
  };
  // Keys that would steal typing everywhere unless Ctrl, Alt or Win is held.
  const isTyping = (tok) => /^[A-Z0-9]$/.test(tok) || tok === 'Space' || PUNCT.has(tok);
  const PICK_KEYS = [];
  for (let c = 65; c <= 90; c++) PICK_KEYS.push(String.fromCharCode(c));
  for (let d = 0; d <= 9; d++) PICK_KEYS.push(String(d));
  for (let f = 1; f <= 11; f++) PICK_KEYS.push('F' + f);
  for (const [, tok] of NAMED) if (!PICK_KEYS.includes(tok)) PICK_KEYS.push(tok);
  const ordered = (mods) => MODS.filter((m) => mods.includes(m));
  const isOff = (c) => !c || c === 'off';

  const UNUSABLE = '这个键不能用作热键（小键盘、CapsLock 之类的切换键和媒体键都不支持），请换一个。';
  const TYPING = '单独用这个键会在所有程序里抢走输入，请加上 Ctrl、Alt 或 Win。';
  const HINT_PANEL = '按下要用的组合键；Esc 取消，Backspace 清除。';
  const HINT_EDGE = '按下要用的组合键；也可以只按修饰键（例如按住 Ctrl 再按 Win，中间不需要第三个键），Esc 取消，Backspace 清除。';
  const HINT_LP = '按下要用的组合键；也可以只按修饰键（例如按住 Ctrl 再按 Alt），Esc 取消，Backspace 清除。';
  const SAVE_TIMEOUT = '保存超时：后台没有回应，这个组合键没有存下来，请再设一次。';

  // Page state: the preferences as last read, the one armed recorder, and
  // the "saves" count of the last hotkey state seen.
  let cur = {};
  let armed = null;
  let hkSaves = 0;
  const rows = [];

  // A whole-record save starts from the stored record, not from `cur`: the
  // pin, minimise and panel-offset writers do not broadcast, so `cur` may be
  // older than the file, and saving it would undo their values. It goes
  // through the settings page's one queue of saves (settings.js).
  const savePrefs = (change) => window.__settingsSavePrefs(change).then((p) => {
    cur = p;
    return p;
  });

  const edgeSpec = (side) => ({
    hold: true,
    hint: HINT_EDGE,
    arm: (on) => call('set_edge_hotkey_capture', { on }),
    save: (chord) => invokeWithTimeout('set_edge_hotkey', { side, chord }, HK_APPLY_TIMEOUT)
      .catch((e) => { throw e === 'timeout' ? t(SAVE_TIMEOUT) : e; }),
    status(edgeName, chord) {
      const name = t(edgeName);
      const toks = isOff(chord) ? [] : chord.split('+');
      if (toks.length === 2 && toks.every((x) => MODS.includes(x)) && toks.includes('Win'))
        return [t('{edge}：{chord} 只有修饰键，而 Win 常常只送到一个：建议改成 {chord}+主键', { edge: name, chord }), 'err'];
      if (toks.includes('Win')) return [t('{edge}：{chord}（Win 键本机实测时好时坏，可能送不到）', { edge: name, chord }), 'warn'];
      if (isOff(chord)) return [t('{edge}：未设置', { edge: name }), ''];
      if (cur.edgeHotkeyTrigger === 'wheel') return [t('{edge}：下滚按住 {chord}，上滚松开', { edge: name, chord }), ''];
      return [t('{edge}：停留后按住 {chord}', { edge: name, chord }), ''];
    },
  });
  const longPressSpec = {
    hold: true,
    hint: HINT_LP,
    arm: (on) => call('set_long_press_capture', { on }),
    save: (chord) => invokeWithTimeout('set_long_press', { chord }, HK_APPLY_TIMEOUT)
      .catch((e) => { throw e === 'timeout' ? t(SAVE_TIMEOUT) : e; }),
    status(name, chord) {
      if (isOff(chord)) return [t('未设置：设一个组合键后，在输入框或别的程序的输入框里按住鼠标左键就会按住它'), ''];
      const hold = lpShown(cur.longPressMs);
      if (chord.split('+').includes('Win')) return [t('已启用：按住 {hold} 秒后按住 {chord}（Win 键本机实测时好时坏）', { hold, chord }), 'warn'];
      return [t('已启用：按住 {hold} 秒后按住 {chord}', { hold, chord }), ''];
    },
  };
  const panelSpec = (slot) => ({
    hold: false,
    slot,
    hint: HINT_PANEL,
    arm: (on) => call('set_hotkey_capture', { on, slot }),
    save: (chord) => invokeWithTimeout('set_hotkey', { chord, slot }, HK_APPLY_TIMEOUT),
    status: null,
  });

  function makeRecorder(prefix, key, name, spec) {
    const cap = $(prefix + '-cap');
    const status = $(prefix + '-status');
    const retry = $(prefix + '-retry');
    const panelRow = !spec.status;
    const r = { prefix, key, name, slot: spec.slot || null, waiting: false, heldMods: [] };

    const text = document.createElement('input');
    text.id = prefix + '-text';
    text.className = 'hk-text';
    text.placeholder = t('或输入 Ctrl+Win');
    text.title = t('也可以直接打字：Ctrl+Win、Ctrl+Alt+K、Alt+Space…');
    const pick = document.createElement('button');
    pick.type = 'button';
    pick.id = prefix + '-pick';
    pick.className = 'btn hk-pick';
    pick.textContent = t('选择');
    const panel = document.createElement('div');
    panel.id = prefix + '-panel';
    panel.className = 'hk-panel';
    panel.hidden = true;
    cap.after(text, pick, panel);

    const setStatus = (s, cls) => {
      status.textContent = s ? String(s) : '';
      status.className = 'status-line' + (cls ? ' ' + cls : '');
    };
    const showRetry = (on) => { if (retry) retry.hidden = !on; };
    r.setStatus = setStatus;
    const stored = () => (typeof cur[key] === 'string' ? cur[key] : '');

    r.paint = () => {
      const chord = stored();
      if (!r.waiting) cap.textContent = isOff(chord) ? t('未设置') : chord;
      if (document.activeElement !== text) text.value = chord === 'off' ? '' : chord;
      text.classList.remove('bad');
      if (!panel.hidden) seedPicker();
      if (!panelRow) setStatus(...spec.status(name, chord));
    };

    const onKeyDown = (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      const code = ev.code || '';
      const mod = MOD_CODES[code];
      if (mod) {
        if (!r.heldMods.includes(mod)) r.heldMods = ordered([...r.heldMods, mod]);
        cap.textContent = r.heldMods.join('+') + '+…';
        return;
      }
      // The Windows key as the web engine may report it.
      if (!code || ev.key === 'Unidentified') {
        if (r.heldMods.length) {
          if (!r.heldMods.includes('Win')) r.heldMods = ordered([...r.heldMods, 'Win']);
          cap.textContent = r.heldMods.join('+') + '+…';
        } else {
          setStatus(t(UNUSABLE), 'err');
        }
        return;
      }
      const win = ev.metaKey || r.heldMods.includes('Win');
      const strong = ev.ctrlKey || ev.altKey || win;
      if (!strong) {
        if (code === 'Escape') { r.cancel(); return; }
        if (code === 'Backspace' || code === 'Delete') { r.commit('off'); return; }
      }
      const tok = tokenOf(code);
      if (!tok) { setStatus(t(UNUSABLE), 'err'); return; }
      if (isTyping(tok) && !strong) { setStatus(t(TYPING), 'err'); return; }
      let chord = '';
      if (ev.ctrlKey) chord += 'Ctrl+';
      if (ev.altKey) chord += 'Alt+';
      if (ev.shiftKey) chord += 'Shift+';
      if (win) chord += 'Win+';
      r.commit(chord + tok);
    };
    const onKeyUp = (ev) => {
      const mod = MOD_CODES[ev.code || ''];
      if (!mod && !(ev.key === 'Unidentified' && r.heldMods.length)) return;
      ev.preventDefault();
      ev.stopPropagation();
      if (r.heldMods.length < 2) return;
      // A refused gesture is forgotten, so the next try starts afresh.
      if (panelRow) {
        r.heldMods = [];
        setStatus(t('只有修饰键的组合（比如 Ctrl+Win）不能作为面板快捷键：系统注册需要一个主键。'), 'err');
        return;
      }
      if (r.heldMods.length === 2 && r.heldMods.includes('Win')) {
        r.heldMods = [];
        setStatus(t('只有修饰键又带 Win 的组合没有退路（Win 常常只送到一个）：按住时请再加一个键，比如 Ctrl+Win+K。'), 'err');
        return;
      }
      // Letting one key go first does not shorten the chord.
      r.commit(r.heldMods.join('+'));
    };
    const onPointerDown = (ev) => {
      if (cap.contains(ev.target)) return;
      r.cancel();
    };

    r.start = () => {
      if (armed && armed !== r) armed.stop();
      r.waiting = true;
      armed = r;
      r.heldMods = [];
      cap.classList.add('rec');
      showRetry(false);
      cap.textContent = t('按下组合键…');
      setStatus(t(spec.hint), '');
      spec.arm(true).catch(() => {});
      document.addEventListener('keydown', onKeyDown, true);
      document.addEventListener('keyup', onKeyUp, true);
      document.addEventListener('pointerdown', onPointerDown, true);
    };
    r.stop = () => {
      if (!r.waiting) return;
      r.waiting = false;
      if (armed === r) armed = null;
      cap.classList.remove('rec');
      document.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('keyup', onKeyUp, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
      // The native side registers the panel hotkeys again.
      spec.arm(false).catch(() => {});
    };
    r.cancel = () => {
      r.stop();
      r.paint();
      refreshHotkey();
    };

    r.commit = async (chord) => {
      r.stop();
      cur[key] = chord;
      r.paint();
      setStatus(t('正在应用…'), '');
      try {
        const answer = await spec.save(chord);
        if (panelRow) {
          await refreshHotkey();
        } else {
          cur[key] = typeof answer === 'string' && answer ? answer : chord;
          r.paint();
        }
      } catch (e) {
        if (panelRow && e === 'timeout') await reportStuck(r, chord);
        else setStatus(errText(e), 'err');
      }
    };

    // parse_chord judges a typed or picked chord; its canonical text is saved.
    async function submitParsed(textIn, onOk) {
      let answer;
      try {
        answer = await invokeWithTimeout('parse_chord', { text: textIn, hold: spec.hold }, HK_APPLY_TIMEOUT);
      } catch (e) {
        setStatus(e === 'timeout' ? t('检查超时：后台没有回应。') : errText(e), 'err');
        text.classList.add('bad');
        return;
      }
      if (onOk) onOk();
      await r.commit(typeof answer === 'string' && answer ? answer : 'off');
    }

    r.renderState = (e) => {
      if (e.error) {
        setStatus(String(e.error), 'err');
        showRetry(true);
      } else if (e.live === 'off') {
        setStatus(t('已关闭，不会唤起{what}面板', { what: t(name) }), '');
        showRetry(false);
      } else {
        setStatus(t('已生效：') + String(e.live || ''), 'new');
        showRetry(false);
      }
    };
    r.showRetry = showRetry;

    cap.addEventListener('click', () => r.start());
    text.addEventListener('focus', () => { if (armed) armed.stop(); });
    let skipLeave = false;
    text.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') { ev.preventDefault(); text.blur(); }
      else if (ev.key === 'Escape') {
        ev.preventDefault();
        text.value = stored() === 'off' ? '' : stored();
        text.classList.remove('bad');
        skipLeave = true;
        text.blur();
      }
    });
    text.addEventListener('blur', () => {
      if (skipLeave) { skipLeave = false; r.paint(); return; }
      const v = text.value.trim();
      if (!v) r.commit('off');
      else if (v !== stored()) submitParsed(v);
      else r.paint();
    });

    // The picker: modifier toggles, a key list, 确定 and 清除.
    const toggles = {};
    for (const m of MODS) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn hk-mod';
      b.dataset.mod = m;
      b.textContent = m;
      b.setAttribute('aria-pressed', 'false');
      b.addEventListener('click', () => b.setAttribute('aria-pressed', String(b.getAttribute('aria-pressed') !== 'true')));
      toggles[m] = b;
      panel.append(b);
    }
    const keyList = document.createElement('select');
    keyList.className = 'hk-key';
    const none = document.createElement('option');
    none.value = '';
    none.textContent = t('（只按住修饰键）');
    keyList.append(none);
    for (const k of PICK_KEYS) {
      const o = document.createElement('option');
      o.value = k;
      o.textContent = k;
      keyList.append(o);
    }
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.className = 'btn hk-ok';
    ok.textContent = t('确定');
    const clear = document.createElement('button');
    clear.type = 'button';
    clear.className = 'btn hk-clear';
    clear.textContent = t('清除');
    panel.append(keyList, ok, clear);
    function seedPicker() {
      const toks = isOff(stored()) ? [] : stored().split('+');
      for (const m of MODS) toggles[m].setAttribute('aria-pressed', String(toks.includes(m)));
      const k = toks.filter((x) => !MODS.includes(x)).pop() || '';
      keyList.value = PICK_KEYS.includes(k) ? k : '';
    }
    pick.addEventListener('click', () => {
      if (!panel.hidden) { panel.hidden = true; return; }
      if (armed) armed.stop();
      panel.hidden = false;
      seedPicker();
    });
    ok.addEventListener('click', () => {
      const chosen = MODS.filter((m) => toggles[m].getAttribute('aria-pressed') === 'true');
      if (keyList.value) chosen.push(keyList.value);
      if (!chosen.length) { panel.hidden = true; r.commit('off'); return; }
      submitParsed(chosen.join('+'), () => { panel.hidden = true; });
    });
    clear.addEventListener('click', () => { panel.hidden = true; r.commit('off'); });

    if (retry) {
      retry.addEventListener('click', async () => {
        retry.disabled = true;
        const chord = stored() || 'off';
        try {
          await invokeWithTimeout('set_hotkey', { chord, slot: r.slot }, HK_APPLY_TIMEOUT);
          await refreshHotkey();
        } catch (e) {
          if (e === 'timeout') await reportStuck(r, chord);
          else setStatus(errText(e), 'err');
        } finally {
          retry.disabled = false;
        }
      });
    }
    rows.push(r);
    return r;
  }

  function renderHotkey(state) {
    if (!state || typeof state !== 'object') return;
    if (typeof state.saves === 'number') hkSaves = state.saves;
    for (const r of rows) {
      if (!r.slot || r.waiting) continue;
      const e = state[r.slot];
      if (e && typeof e === 'object') r.renderState(e);
    }
  }
  const refreshHotkey = () => call('get_hotkey').then(renderHotkey).catch(() => {});

  // A panel save that timed out: the probe tells apart a program that does
  // not answer at all, a command that never arrived, and a save that ran.
  async function reportStuck(r, chord) {
    r.showRetry(true);
    let state;
    try {
      state = await invokeWithTimeout('get_hotkey', {}, HK_PROBE_TIMEOUT);
    } catch (_) {
      r.setStatus(t('保存超时：后台完全没有回应（不只是快捷键）。工具条的主线程被某个操作占住了，这期间任何设置都不会生效。请把这句话告诉我。'), 'err');
      return;
    }
    const saves = state && typeof state.saves === 'number' ? state.saves : 0;
    const grew = saves > hkSaves;
    hkSaves = saves;
    const e = (state && state[r.slot]) || {};
    const live = e.live && e.live !== 'off' ? String(e.live) : t('（无）');
    // Before the next test: a chord that was already live must not pass
    // for a save that ran.
    if (!grew) {
      const note = e.live === chord ? t('（正是你要的，但可能之前就是这样）') : '';
      r.setStatus(t('保存超时：后台没收到这个命令（后台是活的，其它设置都正常）。当前生效的是 {live}{note}。请点「重试」，并把这句话告诉我。', { live, note }), 'err');
      return;
    }
    if (e.live === chord) {
      r.paint();
      r.setStatus(t('已生效：{chord}（回执超时，后台其实已经应用了）', { chord }), 'new');
      r.showRetry(false);
      return;
    }
    if (e.error) { r.setStatus(String(e.error), 'err'); return; }
    r.setStatus(t('保存超时：{chord} 没有生效，当前生效的是 {live}。后台还活着，请点「重试」。', { chord, live }), 'err');
  }

  // The three boxes.
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const dwellShown = (ms) => (Number(ms) > 0 ? Math.round(clamp(Number(ms) / 1000, DWELL_MIN_S, DWELL_MAX_S) * 10) / 10 : 2);
  const dwellSaved = (v) => (Number(v) > 0 ? Math.round(clamp(Number(v), DWELL_MIN_S, DWELL_MAX_S) * 1000) : DWELL_DEFAULT_MS);
  function lpShown(ms) {
    return ms === undefined || ms === null || ms === '' ? 0.5 : Math.round(clamp(Number(ms) / 1000 || 0, LP_MIN_S, LP_MAX_S) * 10) / 10;
  }
  const lpSaved = (v) => (Number(v) > 0 ? Math.round(clamp(Number(v), LP_MIN_S, LP_MAX_S) * 1000) : LP_DEFAULT_MS);

  function paintBoxes() {
    const wheel = cur.edgeHotkeyTrigger === 'wheel';
    const dwell = $('ek-dwell');
    if (document.activeElement !== dwell) dwell.value = String(dwellShown(cur.edgeHotkeyDwellMs));
    dwell.disabled = wheel;
    dwell.title = wheel ? t('「在边缘滚动滚轮」时不用停留时间：下滚按住、上滚松开') : '';
    dwell.closest('.field').classList.toggle('off', wheel);
    $('ek-trigger').value = wheel ? 'wheel' : 'dwell';
    const lp = $('lp-ms');
    if (document.activeElement !== lp) lp.value = String(lpShown(cur.longPressMs));
    $('es-on').checked = cur.edgeScroll === true;
    $('es-fspass').checked = cur.edgeFullscreenPass !== false;
  }
  function paintAll() {
    for (const r of rows) r.paint();
    paintBoxes();
  }
  const boxError = (e) => { $('keys-status').textContent = errText(e); };
  const saveBox = (change) => {
    change(cur);
    paintAll();
    savePrefs(change).then(() => { $('keys-status').textContent = ''; paintAll(); }, boxError);
  };

  $('ek-dwell').addEventListener('change', () => {
    const ms = dwellSaved($('ek-dwell').value);
    $('ek-dwell').value = String(dwellShown(ms));
    saveBox((p) => { p.edgeHotkeyDwellMs = ms; });
  });
  $('ek-trigger').addEventListener('change', () => {
    const v = $('ek-trigger').value === 'wheel' ? 'wheel' : 'dwell';
    saveBox((p) => { p.edgeHotkeyTrigger = v; });
  });
  $('lp-ms').addEventListener('change', () => {
    const ms = lpSaved($('lp-ms').value);
    $('lp-ms').value = String(lpShown(ms));
    saveBox((p) => { p.longPressMs = ms; });
  });
  $('es-on').addEventListener('change', () => {
    const on = $('es-on').checked;
    saveBox((p) => { p.edgeScroll = on; });
  });
  $('es-fspass').addEventListener('change', () => {
    const on = $('es-fspass').checked;
    saveBox((p) => { p.edgeFullscreenPass = on; });
  });

  // Brightness support per monitor, as the edge wheel's probe finds it.
  async function probeMonitors(retry) {
    const list = $('es-monitors');
    const btn = $('es-reprobe');
    btn.disabled = true;
    try {
      const mons = await call('edge_scroll_status', { retry });
      list.replaceChildren();
      for (const m of Array.isArray(mons) ? mons : []) {
        const li = document.createElement('li');
        const name = document.createElement('span');
        name.className = 'mon-name';
        name.textContent = String(m && m.name || '') + (m && m.primary ? ' ' + t('（主显示器）') : '');
        const state = document.createElement('span');
        state.className = 'mon-state ' + (m && m.ok ? 'ok' : 'no');
        state.textContent = m && m.ok ? t('可调亮度') : String(m && m.note || '') || t('不能调亮度');
        li.append(name, state);
        list.append(li);
      }
    } catch (e) {
      list.replaceChildren();
      const li = document.createElement('li');
      li.className = 'err';
      li.textContent = errText(e);
      list.append(li);
    } finally {
      btn.disabled = false;
    }
  }
  $('es-reprobe').addEventListener('click', () => probeMonitors(true));

  makeRecorder('hk', 'hotkey', '搜索', panelSpec('search'));
  makeRecorder('ck', 'clipHotkey', '剪贴板', panelSpec('clip'));
  makeRecorder('fk', 'fileHotkey', '文件搜索', panelSpec('files'));
  makeRecorder('nk', 'notebookHotkey', '笔记本', panelSpec('notebook'));
  makeRecorder('vk', 'vaultHotkey', '密码', panelSpec('vault'));
  makeRecorder('el', 'edgeHotkeyLeft', '左边缘', edgeSpec('left'));
  makeRecorder('er', 'edgeHotkeyRight', '右边缘', edgeSpec('right'));
  makeRecorder('lp', 'longPressHotkey', '长按左键', longPressSpec);

  window.__hotkey = renderHotkey;
  window.__hotkeyCaptured = (c) => {
    if (!c || typeof c.chord !== 'string' || !armed) return;
    if (c.slot && c.slot !== armed.slot) return;
    armed.commit(c.chord);
  };
  window.addEventListener('pagehide', () => { if (armed) armed.stop(); });
  // Every broadcast of the preferences repaints the rows from the record.
  (window.__settingsPrefsPainters ||= []).push((p) => {
    if (p && typeof p === 'object') cur = p;
    paintAll();
  });

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    refreshHotkey();
    probeMonitors(false);
  })();
})();
