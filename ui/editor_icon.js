// The item editor's icon field: preview, filling from the address, the
// refresh button and the extract button. It works inside the editor's
//   <div id="icon-field"> … <input> … </div>
// adding a preview, two buttons and a status line there. The editor tells
// it about the address through window.__editorIcon.addressChanged(url,
// {indicator}); an input typed into the field supersedes a pending fill.
(() => {
  'use strict';
  const field = document.getElementById('icon-field');
  if (!field) return;
  const input = field.querySelector('input');
  const { t, call } = window.__page;

  const make = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const preview = make('img', 'icon-preview');
  preview.alt = '';
  preview.hidden = true;
  const refresh = make('button', 'icon-refresh', t('刷新图标'));
  refresh.type = 'button';
  const extract = make('button', 'icon-extract', t('从程序提取'));
  extract.type = 'button';
  const status = make('div', 'icon-status');
  field.append(preview, refresh, extract, status);

  let address = '';
  let previewSeq = 0;
  let fillSeq = 0;

  const say = (text, isError) => {
    status.textContent = text || '';
    status.title = text || '';
    status.classList.toggle('error', !!isError);
  };

  // The same test the dock uses for references to files on this machine.
  const isLocalRef = (v) => {
    const s = String(v || '').trim();
    if (!s) return false;
    if (s.startsWith('icons\\') || s.startsWith('icons/')) return true;
    if (s.length > 5 && s.slice(0, 5).toLowerCase() === 'file:') return true;
    if (/^[A-Za-z]:[\\/]/.test(s)) return true;
    return s.startsWith('\\\\');
  };

  const showPreview = (src) => {
    preview.hidden = !src;
    if (src) preview.src = src;
    else preview.removeAttribute('src');
  };
  const setPreview = (value) => {
    const seq = ++previewSeq;
    const v = String(value || '').trim();
    if (!v) return showPreview('');
    if (!isLocalRef(v)) return showPreview(v);
    call('icon_preview', { src: v }).then((d) => { if (seq === previewSeq) showPreview(d || ''); },
      () => { if (seq === previewSeq) showPreview(''); });
  };
  const setField = (value) => {
    input.value = value;
    setPreview(value);
  };

  input.addEventListener('input', () => {
    ++fillSeq;  // a typed value wins over a pending fill
    setPreview(input.value);
  });

  const fillFromAddress = async (url, indicator) => {
    address = String(url || '').trim();
    if (indicator || !address || input.value.trim()) return;
    const seq = ++fillSeq;
    const stale = () => seq !== fillSeq || input.value.trim() !== '';
    let src = '';
    try {
      const cached = await call('cached_icons', { urls: [address] });
      const hit = cached && Object.values(cached)[0];
      src = (hit && hit.src) || '';
    } catch (_) { /* an empty cache */ }
    if (stale()) return;
    if (!src) {
      say(t('正在读取网站图标…'));
      try { src = (await call('site_icon', { url: address })) || ''; } catch (_) { src = ''; }
      if (stale()) return;
    }
    if (src) {
      setField(src);
      say('');
    } else {
      say(t('这个网站没有图标，将使用首字母色块。'));
    }
  };

  refresh.addEventListener('click', async () => {
    if (!address) return say(t('先填网址'), true);
    refresh.disabled = true;
    ++fillSeq;
    ++previewSeq;
    say(t('正在重新读取图标…'));
    try {
      const r = await call('refresh_icon', { url: address });
      input.value = r.src || '';
      showPreview(r.data || r.src || '');
      say(r.message || t('已更新'));
    } catch (e) {
      say(String(e), true);
    } finally {
      refresh.disabled = false;
    }
  });

  extract.addEventListener('click', async () => {
    say(t('正在提取图标…'));
    try {
      const r = await call('extract_icon_dialog', {});
      if (!r) return say('');
      ++fillSeq;
      ++previewSeq;
      input.value = r.src;
      showPreview(r.data);
      extract.title = t('图标文件：{path}', { path: r.path });
      say(t('已提取 {name} 的图标（{sizes}）：{path}', { name: r.name, sizes: r.sizes, path: input.value }));
    } catch (e) {
      say(String(e), true);
    }
  });

  window.__editorIcon = {
    addressChanged: (url, opts) => fillFromAddress(url, !!(opts && opts.indicator)),
    setValue: (v) => { ++fillSeq; setField(v || ''); say(''); },
  };
  setPreview(input.value);
})();
