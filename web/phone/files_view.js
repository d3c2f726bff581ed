// The phone's file viewer: one file of the PC, named by its full path in the
// page's address, shown as text, a picture, a player or an information card
// through the phone's file routes (the token and the page's language on
// every request, in the query). Every text is set as text, never as markup.
(() => {
  'use strict';
  const t = (s, params) => (typeof window.__t === 'function' ? window.__t(s, params) : s);
  const query = new URLSearchParams(location.search);
  const token = query.get('token') || '';
  const path = query.get('path') || '';
  const lang = document.documentElement.getAttribute('lang') || 'zh-CN';
  const nameEl = document.getElementById('name');
  const metaEl = document.getElementById('meta');
  const stage = document.getElementById('stage');
  const status = document.getElementById('status');
  let headerFilled = false;

  const routeUrl = (route) => {
    let url = '/phone/files/' + route + '?token=' + encodeURIComponent(token) + '&lang=' + encodeURIComponent(lang);
    if (path) url += '&path=' + encodeURIComponent(path);
    return url;
  };

  class Failure extends Error {}

  const getJson = async (route) => {
    let res;
    try {
      res = await fetch(routeUrl(route), { cache: 'no-store' });
    } catch (e) {
      throw new Failure(t('连不上电脑上的 TavixDock（它还在运行吗？）'));
    }
    if (res.status === 401) throw new Failure(t('配对已失效，请在电脑上重新配对'));
    let body = null;
    try { body = await res.json(); } catch (e) { body = null; }
    if (!res.ok) {
      throw new Failure(body && typeof body.error === 'string' ? body.error : t('读取失败（HTTP {status}）', { status: res.status }));
    }
    return body;
  };

  const sizeLabel = (n) => {
    if (!(n > 0)) return '--';
    if (n < 1024) return n + ' B';
    if (n < 1048576) return Math.floor(n / 1024) + ' KB';
    return (Math.floor((n / 1048576) * 10) / 10).toFixed(1) + ' MB';
  };

  const ago = (seconds) => {
    const d = Math.max(0, Math.floor(Date.now() / 1000) - seconds);
    if (d < 60) return t('刚刚');
    if (d < 3600) return t('{n} 分钟前', { n: Math.floor(d / 60) });
    if (d < 86400) return t('{n} 小时前', { n: Math.floor(d / 3600) });
    if (d < 604800) return t('{n} 天前', { n: Math.floor(d / 86400) });
    return t('{n} 周前', { n: Math.floor(d / 604800) });
  };

  const KIND_WORDS = { text: '文本', image: '图片', video: '视频', audio: '音频' };

  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  };

  const clearStage = () => { while (stage.firstChild) stage.removeChild(stage.firstChild); };

  const showError = (message) => {
    clearStage();
    stage.appendChild(el('p', 'status error', message));
    if (!headerFilled && path) metaEl.textContent = path;
  };

  const fillHeader = (hit) => {
    const name = hit.name || t('(没有名字)');
    nameEl.textContent = name;
    document.title = name;
    const parts = [hit.isDir ? t('文件夹') : sizeLabel(hit.size)];
    if (hit.modified) parts.push(ago(hit.modified));
    if (hit.dir) parts.push(hit.dir);
    metaEl.textContent = parts.join(' · ');
    headerFilled = true;
  };

  const card = (hit, notes) => {
    clearStage();
    const box = el('div', 'card');
    const dl = el('dl');
    const row = (label, value) => {
      dl.appendChild(el('dt', null, t(label)));
      dl.appendChild(el('dd', null, value));
    };
    let kind;
    if (hit.isDir) kind = t('文件夹');
    else if (!hit.ext) kind = t('没有扩展名');
    else kind = '.' + hit.ext + '（' + t(KIND_WORDS[hit.kind] || '其他') + '）';
    row('类型', kind);
    if (!hit.isDir) row('大小', sizeLabel(hit.size));
    if (hit.modified) row('修改时间', ago(hit.modified));
    row('所在位置', hit.dir || hit.path || '');
    box.appendChild(dl);
    stage.appendChild(box);
    for (const n of notes || []) stage.appendChild(el('p', 'note', n));
    if (!hit.isDir && hit.ext === 'pdf') {
      stage.appendChild(el('p', 'note',
        t('手机上预览不了 PDF。Android 的 WebView 不带 PDF 阅读器（那是 Chrome 的插件），要看内容得在电脑上用阅读器打开。')));
    }
  };

  const showText = async (hit) => {
    const p = await getJson('preview');
    if (p.binary) return card(hit, [t('这个文件看起来是二进制内容，不是文本。')]);
    clearStage();
    stage.appendChild(el('pre', 'text', p.text || ''));
    if (p.truncated) stage.appendChild(el('p', 'note', t('只显示开头的一部分（这个文件共 {size}）', { size: sizeLabel(p.size) })));
  };

  const showPicture = () => {
    clearStage();
    const img = el('img', 'pic');
    img.alt = '';
    img.addEventListener('error', () => showError(t('这张图打不开：文件可能已经不在了，或者是服务器认不出的一种图片。')), { once: true });
    img.src = routeUrl('raw');
    stage.appendChild(img);
  };

  const showPlayer = (kind) => {
    clearStage();
    const media = el(kind === 'video' ? 'video' : 'audio', 'clip');
    media.controls = true;
    media.preload = 'metadata';
    if (kind === 'video') media.setAttribute('playsinline', '');
    media.addEventListener('error', () => showError(t('这个文件播不了：手机上可能没有能解开这种编码的解码器。')), { once: true });
    media.src = routeUrl('raw');
    stage.appendChild(media);
  };

  const run = async () => {
    if (!path) {
      status.textContent = t('地址里没有 path 参数，不知道要预览哪个文件。');
      status.classList.add('error');
      return;
    }
    try {
      const hit = await getJson('info');
      fillHeader(hit);
      if (hit.isDir) return card(hit);
      if (hit.kind === 'text') return await showText(hit);
      if (hit.kind === 'image') return showPicture();
      if (hit.kind === 'video' || hit.kind === 'audio') return showPlayer(hit.kind);
      return card(hit);
    } catch (e) {
      showError(e instanceof Failure ? e.message : String(e && e.message ? e.message : e));
    }
  };

  const start = () => { run(); };
  if (window.__i18nReady && typeof window.__i18nReady.then === 'function') window.__i18nReady.then(start, start);
  else start();
})();
