// The settings page's extension market tab: the catalogue list (mk-list)
// and the selected entry's pane (mk-detail) with its install button.
//
// The state comes from get_market when the page loads and from every push
// (window.__market); both go through render(). The page keeps its own copy:
// an incoming state without entries that is not loaded keeps the entries
// shown (a fetch that starts or fails says nothing about the catalogue).
// Opening the tab fetches when nothing is loaded or loading, so a failed
// fetch is tried again on the next visit. Every text from the catalogue is
// set as text; addresses are never links.
(() => {
  'use strict';
  const { t, call, whenBridge, errText, el } = window.__page;
  const section = document.querySelector('section[data-section="market"]');
  if (!section) return;

  section.textContent = '';
  const pane = el('div', 'split');
  const list = el('div', 'split-list');
  list.id = 'mk-list';
  list.setAttribute('data-i18n-off', '');
  const detail = el('div', 'split-detail');
  detail.id = 'mk-detail';
  detail.setAttribute('data-i18n-off', '');
  pane.append(list, detail);
  section.appendChild(pane);

  let state = { loading: false, loaded: false, error: '', entries: [], installed: [] };
  let selected = '';
  let busy = false;
  let note = { slug: null, text: '', error: false };

  const entries = () => state.entries;
  const current = () => entries().find((e) => e.slug === selected);

  const TEXT_KEYS = ['slug', 'name', 'summary', 'description', 'repo', 'entry', 'port', 'homepage', 'icon'];
  const isText = (v) => typeof v === 'string';
  const isEntry = (e) => e && typeof e === 'object' && !Array.isArray(e)
    && TEXT_KEYS.every((k) => isText(e[k])) && Array.isArray(e.tags) && e.tags.every(isText);
  // The state as the program writes it; anything else is refused whole,
  // never read as an empty catalogue.
  const isState = (x) => x && typeof x === 'object' && typeof x.loading === 'boolean' && typeof x.loaded === 'boolean'
    && isText(x.error) && Array.isArray(x.entries) && x.entries.every(isEntry)
    && Array.isArray(x.installed) && x.installed.every(isText);

  function render(next) {
    if (!isState(next)) return;
    const incoming = next.entries.map((e) => ({ ...e, tags: e.tags.slice() }));
    const keep = !incoming.length && !next.loaded;
    state = {
      loading: next.loading,
      loaded: next.loaded,
      error: next.error,
      entries: keep ? state.entries : incoming,
      installed: next.installed.slice(),
    };
    if (!current()) selected = state.entries.length ? state.entries[0].slug : '';
    paint();
  }
  window.__market = render;

  function paintList() {
    list.textContent = '';
    if (!state.entries.length) {
      let text;
      if (state.loading) text = t('正在加载…');
      else if (state.error) text = t('加载失败。');
      else if (state.loaded) text = t('市场还什么都没有。');
      else text = t('还没加载。');
      list.appendChild(el('div', 'note', text));
      return;
    }
    for (const e of state.entries) {
      const b = el('button', 'split-row');
      b.type = 'button';
      b.setAttribute('aria-selected', String(e.slug === selected));
      b.appendChild(el('b', '', e.name));
      if (e.summary) b.appendChild(el('span', 'note', e.summary));
      b.addEventListener('click', () => {
        selected = e.slug;
        paint();
      });
      list.appendChild(b);
    }
  }

  function entryPane(e) {
    detail.appendChild(el('h4', '', e.name));
    if (e.summary) detail.appendChild(el('div', 'note', e.summary));
    if (e.tags.length) {
      const chips = el('div', 'chips');
      for (const tag of e.tags) chips.appendChild(el('span', 'chip', tag));
      detail.appendChild(chips);
    }
    detail.appendChild(el('p', 'mk-desc', e.description || t('（这条还没有写介绍。）')));
    detail.appendChild(el('div', 'label', t('运行命令')));
    const run = el('pre', 'mk-entry', e.entry + (e.port ? '\n' + t('端口 {port}', { port: e.port }) : ''));
    detail.appendChild(run);
    if (e.repo) detail.appendChild(el('div', 'note mk-repo', t('git 仓库 {url}', { url: e.repo })));
    if (e.homepage) detail.appendChild(el('div', 'note mk-home', t('主页 {url}', { url: e.homepage })));

    const actions = el('div', 'actions');
    const installed = state.installed.includes(e.slug);
    const button = el('button', 'btn primary', installed ? t('更新这个图标') : t('添加到停靠栏'));
    button.id = 'mk-install';
    button.type = 'button';
    button.disabled = busy;
    const result = el('span', 'status', note.slug === e.slug ? note.text : '');
    result.id = 'mk-note';
    result.classList.toggle('error', note.slug === e.slug && note.error);
    button.addEventListener('click', () => install(e.slug));
    actions.append(button, result);
    detail.appendChild(actions);
  }

  function paintDetail() {
    detail.textContent = '';
    if (state.error) {
      detail.appendChild(el('div', 'status error', t('加载失败：') + state.error));
      const retry = el('button', 'btn', t('重试'));
      retry.id = 'mk-retry';
      retry.type = 'button';
      retry.addEventListener('click', () => call('fetch_market').catch(() => {}));
      detail.appendChild(retry);
      return;
    }
    const e = current();
    if (e) return entryPane(e);
    if (state.loading) {
      detail.appendChild(el('div', 'note', t('正在从官方扩展市场取列表…')));
      return;
    }
    detail.appendChild(el('div', 'note', t('扩展市场由官方录入：能用 npx 跑起来、并自己起一个 web server 的程序，在这里可以一键装到停靠栏上。')));
    detail.appendChild(el('div', 'note', '\u00a0'));
    detail.appendChild(el('div', 'note', t('现在还没有条目。')));
  }

  function paint() {
    paintList();
    paintDetail();
  }

  async function install(slug) {
    busy = true;
    note = { slug, text: t('正在添加…'), error: false };
    paint();
    try {
      const text = await call('add_market_item', { slug });
      note = { slug, text: typeof text === 'string' ? text : '', error: false };
    } catch (e) {
      note = { slug, text: errText(e), error: true };
    }
    busy = false;
    paint();
  }

  // Opening the tab asks for the catalogue when nothing is loaded or loading.
  // Before the first get_market answer the page does not know yet.
  let known = false;
  const fetchIfEmpty = () => {
    if (known && !section.hidden && !state.loaded && !state.loading) call('fetch_market').catch(() => {});
  };
  new MutationObserver(() => {
    fetchIfEmpty();
  }).observe(section, { attributes: true, attributeFilter: ['hidden'] });

  paint();
  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    try {
      render(await call('get_market'));
    } catch (_) {
      paint();
    }
    known = true;
    fetchIfEmpty();
  })();
})();
