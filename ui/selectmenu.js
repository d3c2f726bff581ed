// The select menu's stack: the selected text in the header and one card per
// action. The program shows it with __onShow(payload), takes it away with
// __onHide(), and drives the keyboard guide with __guide(on) and
// __index(i); Esc and Alt are read by the program, not here. A card click
// runs select_run with the card's verb and value.
//
// Each show or hide bumps a generation: the payload pulled once at load is
// drawn only when nothing newer came meanwhile. Outside text (the
// selection, labels, plug-in names) goes in through textContent only.
(() => {
  'use strict';
  const { call, whenBridge, applyTheme } = window.__page;
  const head = document.getElementById('seltext');
  const list = document.getElementById('selcards');
  const counter = document.getElementById('selcount');
  const closeBtn = document.getElementById('selclose');
  let gen = 0;
  let cards = [];
  let selected = 0;

  const str = (v) => (typeof v === 'string' ? v : '');

  function setIndex(i) {
    if (!cards.length) return;
    let n = Math.trunc(Number(i));
    if (!Number.isFinite(n)) n = 0;
    selected = Math.min(Math.max(n, 0), cards.length - 1);
    list.querySelectorAll('.selcard').forEach((el, k) => el.classList.toggle('sel', k === selected));
    counter.textContent = cards.length > 1 ? `${selected + 1}/${cards.length}` : '';
  }

  function guide(on) {
    document.body.classList.toggle('guide', on === true);
  }

  function draw(payload) {
    applyTheme();
    const text = str(payload && payload.text);
    head.textContent = text;
    head.title = text;
    list.textContent = '';
    cards = Array.isArray(payload && payload.cards) ? payload.cards.filter((c) => c && typeof c === 'object') : [];
    cards.forEach((c, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'selcard';
      b.dataset.index = String(i);
      const src = document.createElement('span');
      src.className = 'selsrc';
      src.textContent = str(c.source);
      b.appendChild(src);
      if (str(c.accent) !== '') {
        const sw = document.createElement('span');
        sw.className = 'selswatch';
        sw.style.background = c.accent;
        b.appendChild(sw);
      }
      const label = document.createElement('span');
      label.className = 'sellabel';
      label.textContent = str(c.label);
      label.title = str(c.label);
      b.appendChild(label);
      b.addEventListener('click', () => {
        call('select_run', { kind: str(c.kind), value: str(c.value) }).catch((e) => console.error(String(e)));
      });
      list.appendChild(b);
    });
    setIndex(0);
    guide(false);
  }

  window.__onShow = (payload) => {
    if (!head || !list || typeof window.invoke !== 'function') return;
    gen += 1;
    draw(payload);
  };
  window.__onHide = () => {
    gen += 1;
    list.textContent = '';
    cards = [];
  };
  window.__guide = (on) => guide(on);
  window.__index = (i) => setIndex(i);
  window.__applyPrefs = () => applyTheme();

  closeBtn.addEventListener('click', () => {
    call('select_close', {}).catch(() => {});
  });

  (async () => {
    await whenBridge();
    try { await window.__i18nReady; } catch (e) { /* the page stays Chinese */ }
    applyTheme();
    const mine = gen + 1;
    gen = mine;
    try {
      const p = await call('select_payload', {});
      if (gen === mine && p && Array.isArray(p.cards) && p.cards.length > 0) draw(p);
    } catch (e) {
      console.error('select_payload:', String(e));
    }
  })();
})();
