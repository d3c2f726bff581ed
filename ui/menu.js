// The dock menu page: draws the rows the program stored for this showing
// or, when there are none, the dock-position chooser (two rows per screen,
// then 下载). A showing hands the rows with __onShow(rows); without them (the
// first render at load, a bare __onShow()) the page asks get_dock_menu. A row runs its command with its arguments and
// then closes the menu, whatever the command answered; a row without a
// command is a line of text. Keyboard: arrows,
// Home and End move among the rows, Enter picks, Escape closes.
//
// Each render has a generation: one started later makes an earlier one that
// is still waiting for an answer draw nothing. Outside text (row labels,
// screen names) goes in through textContent only.
(() => {
  'use strict';
  const list = document.getElementById('rows');
  const { t, call, whenBridge, applyTheme } = window.__page;
  const close = () => call('close_window', { label: 'dockmenu' }).catch(() => {});
  let generation = 0;

  const rows = () => Array.from(list.querySelectorAll('.ctxit'));

  function button(text, cls, run, tip) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = text;
    if (tip) b.title = tip;
    b.addEventListener('click', async () => {
      try {
        await run();
      } catch (e) {
        console.error(String(e));
      }
      close();
    });
    return b;
  }

  function drawRows(entries) {
    for (const r of entries) {
      if (!r || typeof r !== 'object') continue;
      // A row without a command is a hint: text to read (what a confirmation
      // is about), never picked or focused; the whole text is its tooltip.
      if (typeof r.command !== 'string' || r.command === '') {
        const note = document.createElement('div');
        note.className = 'ctxnote';
        note.textContent = t(String(r.label ?? ''));
        note.title = note.textContent;
        list.appendChild(note);
        continue;
      }
      const cls = 'ctxit' + (r.danger === true ? ' danger' : '');
      const args = r.args && typeof r.args === 'object' ? r.args : {};
      list.appendChild(button(t(String(r.label ?? '')), cls, () => call(String(r.command), args)));
    }
  }

  function drawChooser(target, screens) {
    const edge = target && target.edge === 'left' ? 'left' : 'right';
    const monitor = target && Number.isInteger(target.monitor) ? target.monitor : 0;
    if (!screens.length) {
      const hint = document.createElement('div');
      hint.className = 'empty-hint';
      hint.textContent = t('未检测到显示器');
      list.appendChild(hint);
    }
    screens.forEach((s, i) => {
      const index = Number.isInteger(s && s.index) ? s.index : i;
      const name = s && s.primary ? t('主屏') : t('屏 {n}', { n: index + 1 });
      for (const side of ['left', 'right']) {
        const cls = 'ctxit' + (index === monitor && side === edge ? ' sel' : '');
        const text = name + t(side === 'left' ? '·左' : '·右');
        const tip = t('把 dock 放到{screen}的{side}', { screen: name, side: t(side === 'left' ? '左侧' : '右侧') });
        list.appendChild(button(text, cls, () => call('set_dock_target', { edge: side, monitor: index }), tip));
      }
    });
    const sep = document.createElement('div');
    sep.className = 'ctxsep';
    list.appendChild(sep);
    list.appendChild(button(t('下载'), 'ctxit', () => call('open_downloads', { y: null, dpr: null }), t('打开下载面板')));
  }

  // `given`: the showing's rows; anything but a list is not taken for one.
  async function render(given) {
    const mine = ++generation;
    applyTheme();
    list.replaceChildren();
    const entries = Array.isArray(given) ? given : await call('get_dock_menu').catch(() => []);
    if (mine !== generation) return;
    if (Array.isArray(entries) && entries.length) {
      drawRows(entries);
    } else {
      const [target, screens] = await Promise.all([
        call('get_dock_target').catch(() => ({ edge: 'right', monitor: 0 })),
        call('list_screens').catch(() => []),
      ]);
      if (mine !== generation) return;
      drawChooser(target, Array.isArray(screens) ? screens : []);
    }
    const first = rows()[0];
    if (first) first.focus();
  }

  document.addEventListener('keydown', (e) => {
    const all = rows();
    const at = all.indexOf(document.activeElement);
    let next = null;
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      if (at >= 0) all[at].click();
      return;
    }
    if (!all.length) return;
    if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = all.length - 1;
    else if (e.key === 'ArrowDown') next = at < 0 ? 0 : Math.min(at + 1, all.length - 1);
    else if (e.key === 'ArrowUp') next = at < 0 ? 0 : Math.max(at - 1, 0);
    else return;
    e.preventDefault();
    all[next].focus();
  });

  window.__applyPrefs = applyTheme;

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady.catch(() => {});
    window.__onShow = render;
    window.__onHide = () => {
      generation++;
      list.replaceChildren();
    };
    render();
  })();
})();
