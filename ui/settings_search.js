// The settings page's search engines: one row per engine with its name and
// address template ("{q}" marks the keyword) and a remove button, 添加引擎 for
// an empty row (saved once something is typed into it), and a line counting
// them. A field's change trims it and saves the whole list through the
// page's one preferences queue (__settingsSavePrefs). An address the search
// panel cannot use is marked by the same test the program applies.
(() => {
  'use strict';
  const { t } = window.__page;
  const section = document.querySelector('[data-section="settings"]');
  if (!section) return;

  const group = document.createElement('div');
  group.className = 'group';
  group.dataset.group = 'search';
  const title = document.createElement('h3');
  title.textContent = t('搜索引擎');
  const list = document.createElement('div');
  list.id = 'engines';
  list.className = 'engines';
  const empty = document.createElement('div');
  empty.className = 'note engines-empty';
  empty.textContent = t('还没有添加搜索引擎');
  const foot = document.createElement('div');
  foot.className = 'actions';
  const count = document.createElement('span');
  count.id = 'engines-status';
  count.className = 'status-line';
  const add = document.createElement('button');
  add.id = 'engine-add';
  add.type = 'button';
  add.className = 'btn';
  add.textContent = t('添加引擎');
  foot.append(count, add);
  group.append(title, empty, list, foot);
  const style = document.createElement('style');
  style.textContent = `
    .engines .engine { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; margin: 4px 0; }
    .engines .engine .engine-name { width: 110px; }
    .engines .engine .engine-url { flex: 1; min-width: 200px; }
    .engines .engine .engine-url.bad { outline: 1px solid var(--danger); }
    .engines .engine .engine-hint { flex-basis: 100%; font-size: 12px; color: var(--muted); }
    .engines .engine .engine-hint.bad { color: var(--danger); }`;
  document.head.append(style);
  const before = section.querySelector('[data-group="clipboard"]');
  if (before) section.insertBefore(group, before);
  else section.append(group);

  let rows = [];  // {name, url} as the page shows them

  // The program's test of a usable address: "https://" put before one
  // without "://", "{q}" in it, and without "{q}" an http(s) address with a host.
  const usable = (template) => {
    let s = template.trim();
    if (!s.includes('://')) s = 'https://' + s;
    if (!s.includes('{q}')) return false;
    try {
      const u = new URL(s.split('{q}').join(''));
      return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
    } catch (_) {
      return false;
    }
  };

  const stored = () => rows.map((r) => ({ name: r.name, url: r.url }));
  const save = () => {
    const next = stored();
    return window.__settingsSavePrefs((prefs) => {
      if (JSON.stringify(prefs.searchEngines) === JSON.stringify(next)) return false;
      prefs.searchEngines = next;
      return true;
    }).catch((e) => console.error('save_prefs:', e));
  };

  const paintHint = (url, hint) => {
    const ok = usable(url.value);
    url.classList.toggle('bad', !ok);
    hint.classList.toggle('bad', !ok);
    hint.textContent = ok ? t('用 {q} 表示关键词') : t('缺少 {q}，这一项不会出现在搜索面板里');
  };

  const rowFor = (row, i) => {
    const el = document.createElement('div');
    el.className = 'engine';
    const name = document.createElement('input');
    name.type = 'text';
    name.className = 'engine-name';
    name.placeholder = t('名称');
    name.value = row.name;
    const url = document.createElement('input');
    url.type = 'text';
    url.className = 'engine-url';
    url.spellcheck = false;
    url.placeholder = 'https://www.example.com/search?q={q}';
    url.value = row.url;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'btn engine-remove';
    remove.textContent = t('移除');
    const hint = document.createElement('div');
    hint.className = 'engine-hint';
    el.append(name, url, remove, hint);
    paintHint(url, hint);
    for (const [input, key] of [[name, 'name'], [url, 'url']]) {
      input.addEventListener('change', () => {
        const v = input.value.trim();
        input.value = v;
        rows[i][key] = v;
        if (key === 'url') paintHint(url, hint);
        save();
      });
    }
    remove.addEventListener('click', () => {
      rows.splice(i, 1);
      paint();
      save();
    });
    return el;
  };

  const paint = () => {
    list.textContent = '';
    rows.forEach((row, i) => list.append(rowFor(row, i)));
    empty.hidden = rows.length > 0;
    count.textContent = t('{n} 个引擎', { n: rows.length });
  };

  add.addEventListener('click', () => {
    rows.push({ name: '', url: '' });
    paint();
    const last = list.lastElementChild;
    if (last) last.querySelector('.engine-name').focus();
  });

  // The stored list, with rows added here and still empty kept at the end
  // (the program drops empty rows when it saves). A list of the wrong type
  // is refused: the rows on screen stay.
  (window.__settingsPrefsPainters ||= []).push((p) => {
    const list = p && p.searchEngines;
    if (!Array.isArray(list)) return;
    const pending = rows.filter((r) => !r.name && !r.url);
    const next = list
      .filter((r) => r && typeof r === 'object')
      .map((r) => ({ name: typeof r.name === 'string' ? r.name : '', url: typeof r.url === 'string' ? r.url : '' }));
    const same = JSON.stringify(next.concat(pending)) === JSON.stringify(rows);
    rows = next.concat(pending);
    if (!same) paint();
  });
  paint();
})();
