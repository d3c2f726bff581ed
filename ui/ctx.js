// The middle-click menu page: draws the rows the program built for this
// showing (their labels are already in the user's language) and, for a
// dock item's site window, the size strip. A row runs its command with its
// arguments, waits for it, and then asks the program to close the menu,
// whatever the command answered; the page never closes its window itself.
// A row without a command is a disabled hint.
//
// Every draw and hide takes a new generation; a draw whose generation is no
// longer the newest does nothing, so the newest request wins whatever order
// the answers arrive in. Outside text goes in through textContent only.
(() => {
  'use strict';
  const root = document.getElementById('ctx');
  const list = document.getElementById('ctxrows');
  const strip = document.getElementById('ctxsz');
  const { t, call, whenBridge, applyTheme } = window.__page;
  let generation = 0;

  const close = () => call('ctx_close', {}).catch(() => {});

  async function run(command, args) {
    try {
      await call(command, args);
    } catch (e) {
      console.error(command + ': ' + String(e && e.message !== undefined ? e.message : e));
    }
    close();
  }

  function addRow(r) {
    if (!r || typeof r !== 'object') return;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'ctxit' + (r.danger === true ? ' danger' : '');
    b.textContent = String(r.label ?? '');
    const args = r.args && typeof r.args === 'object' && !Array.isArray(r.args) ? r.args : {};
    b.title = typeof args.text === 'string' ? args.text : b.textContent;
    if (typeof r.command !== 'string' || r.command === '') {
      b.disabled = true;
    } else {
      const command = r.command;
      b.addEventListener('click', () => run(command, args));
    }
    list.appendChild(b);
  }

  function draw(payload, mine) {
    if (mine !== generation) return;
    applyTheme();
    list.textContent = '';
    const p = payload && typeof payload === 'object' ? payload : {};
    const s = p.strip && typeof p.strip === 'object' ? p.strip : null;
    strip.hidden = !s;
    for (const b of strip.querySelectorAll('button')) {
      b.classList.toggle('on', !!s && b.dataset.size === s.size);
      b.title = t(b.dataset.tip);
      // Replaced, never added to: one click runs one change.
      b.onclick = s ? () => run('ctx_site_size', { label: String(s.label), size: b.dataset.size }) : null;
    }
    const rows = Array.isArray(p.rows) ? p.rows : [];
    if (!rows.length) {
      close();
      return;
    }
    for (const r of rows) addRow(r);
  }

  window.__onShow = (payload) => {
    if (!root || typeof window.invoke !== 'function') return;  // the first-load pull draws
    generation += 1;
    draw(payload, generation);
  };
  window.__onHide = () => {
    generation += 1;
    list.textContent = '';
  };
  window.__applyPrefs = () => applyTheme();

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    const mine = ++generation;
    let payload = null;
    try {
      payload = await call('get_ctx_menu', {});
    } catch (_) {
      payload = null;
    }
    draw(payload, mine);
  })();
})();
