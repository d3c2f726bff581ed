// The item editor: on every load it asks what to edit, in this order:
// get_edit_target; only when that is null (a new item) get_editor_prefill;
// then get_editor_view, where "log" scrolls to the item's run log. Saving
// sends the whole item (fields the form does not show, such as market and
// hidden, carried over unchanged); an existing item's window then closes, a
// new item's form empties for the next one.
//
// Outside text (names, addresses, log lines, error texts) goes in through
// form values and textContent only.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, applyTheme } = window.__page;
  const KINDS = ['website', 'local', 'remote', 'extension', 'indicator'];
  const TEXT_FIELDS = ['name', 'url', 'color', 'icon', 'command', 'cwd', 'host', 'repo', 'entry', 'urlHint', 'script'];
  const SIZES = ['phone', 'small', 'medium', 'large'];
  const closeSelf = () => call('close_window', { label: 'editor' }).catch(() => {});

  // The item being edited; null for a new one.
  let current = null;

  const blank = () => ({
    id: '', name: '', url: '', color: '', size: 'large', icon: '', kind: 'website', command: '', cwd: '', host: '',
    repo: '', entry: '', port: 0, urlHint: '', script: '', market: '', hidden: false, badge: '', badgeColor: '',
  });

  function status(text, error) {
    $('status').textContent = text ? String(text) : '';
    $('status').classList.toggle('error', !!error);
  }

  function showKind(kind) {
    for (const el of document.querySelectorAll('[data-kinds]')) {
      const on = el.dataset.kinds.split(' ').includes(kind);
      // The test output stays hidden until a test has run.
      if (el.id === 'test-out' || el.id === 'node-note') { if (!on) el.hidden = true; continue; }
      el.hidden = !on;
    }
  }

  function fill(item) {
    const kind = KINDS.includes(item.kind) ? item.kind : 'website';
    $('kind').value = kind;
    for (const f of TEXT_FIELDS) $(f).value = typeof item[f] === 'string' ? item[f] : '';
    $('size').value = SIZES.includes(item.size) ? item.size : 'large';
    $('port').value = Number.isInteger(item.port) && item.port > 0 ? String(item.port) : '';
    showKind(kind);
    // The icon field's own script previews the stored icon, and fills an
    // empty field from the address.
    if (window.__editorIcon) {
      window.__editorIcon.setValue($('icon').value);
      addressChanged();
    }
  }

  function addressChanged() {
    if (window.__editorIcon) window.__editorIcon.addressChanged($('url').value.trim(), { indicator: $('kind').value === 'indicator' });
  }

  function readForm() {
    const item = Object.assign(blank(), current || {});
    for (const f of TEXT_FIELDS) item[f] = f === 'script' ? $(f).value : $(f).value.trim();
    item.kind = $('kind').value;
    item.size = $('size').value;
    const port = Number($('port').value);
    item.port = Number.isInteger(port) && port >= 0 && port <= 65535 ? port : 0;
    item.id = current ? String(current.id) : '';
    // What the form does not show stays as it was.
    item.market = current && typeof current.market === 'string' ? current.market : '';
    item.hidden = !!(current && current.hidden === true);
    return item;
  }

  async function loadLog(id) {
    try {
      const lines = await call('get_item_log', { id });
      $('log').textContent = Array.isArray(lines) ? lines.map(String).join('\n') : '';
    } catch (e) {
      $('log').textContent = String(e);
    }
  }

  async function checkNode() {
    try {
      const path = await call('node_status');
      if (path === null) {
        $('node-note').textContent = t('没找到 node.exe —— 指示器需要本机安装 Node.js 才能运行（其它类型不需要）。');
        $('node-note').hidden = $('kind').value !== 'indicator';
        $('test').disabled = true;
      }
    } catch (e) {
      // Unknown: the test button stays usable and says what happens.
    }
  }

  async function load() {
    const target = await call('get_edit_target').catch(() => null);
    current = target && typeof target === 'object' ? target : null;
    let seed = null;
    if (!current) seed = await call('get_editor_prefill').catch(() => null);
    const view = await call('get_editor_view').catch(() => '');

    $('title').textContent = t(current ? '编辑图标' : '新增图标');
    document.title = $('title').textContent;
    if (current) {
      fill(current);
    } else {
      const item = blank();
      if (seed && typeof seed === 'object') {
        for (const f of ['kind', 'name', 'url', 'entry', 'command', 'cwd']) if (typeof seed[f] === 'string') item[f] = seed[f];
        if (!item.kind) item.kind = 'website';
      }
      fill(item);
    }
    $('delete').hidden = !current;
    $('log-box').hidden = !current;
    if (current) await loadLog(String(current.id));
    checkNode();
    if (typeof view === 'string' && view !== '') $('log-box').scrollIntoView({ block: 'start' });
    else $('name').focus();
  }

  $('url').addEventListener('change', addressChanged);

  $('kind').addEventListener('change', () => {
    showKind($('kind').value);
    if ($('kind').value === 'indicator' && $('node-note').textContent) $('node-note').hidden = false;
  });

  $('form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const item = readForm();
    status('');
    $('save').disabled = true;
    try {
      await call('save_item', { item });
      if (current) {
        closeSelf();
      } else {
        fill(blank());
        status(t('已保存'));
      }
    } catch (err) {
      status(err, true);
    } finally {
      $('save').disabled = false;
    }
  });

  $('delete').addEventListener('click', async () => {
    if (!current) return;
    try {
      await call('delete_item', { id: String(current.id) });
      closeSelf();
    } catch (err) {
      status(err, true);
    }
  });

  $('doc').addEventListener('click', () => {
    call('open_doc', { kind: $('kind').value }).catch((err) => status(err, true));
  });

  $('test').addEventListener('click', async () => {
    const out = $('test-out');
    const name = $('name').value.trim() || t('指示器');
    try {
      const r = await call('test_indicator', { script: $('script').value, cwd: $('cwd').value.trim(), name });
      const color = r && typeof r.color === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(r.color) ? r.color : '#8b949e';
      $('test-dot').style.background = color;
      $('test-text').textContent = r && r.text ? t('状态：{text}', { text: String(r.text) }) : '';
      const lines = r && Array.isArray(r.lines) ? r.lines.map(String) : [];
      if (r && r.error) lines.push('✗ ' + String(r.error));
      $('test-lines').textContent = lines.join('\n');
    } catch (err) {
      $('test-dot').style.background = '#8b949e';
      $('test-text').textContent = '';
      $('test-lines').textContent = String(err);
    }
    out.hidden = false;
  });

  $('close').addEventListener('click', closeSelf);
  if (window.__panelDrag) window.__panelDrag(document.querySelector('.title-strip'), '');
  window.__applyPrefs = applyTheme;

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    await load();
  })();
})();
