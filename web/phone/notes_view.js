// The phone's note viewer: one note, read through the phone routes with the
// pairing token, drawn by the dock's own Markdown engine into the notes
// panel's elements (#nb-text, with #nb-empty as the status line), so the
// note looks as it does in the panel. Read only. Every text is set as text.
(() => {
  'use strict';
  const root = document.documentElement;
  const t = (s, params) => (typeof window.__t === 'function' ? window.__t(s, params) : s);
  const tokenMeta = document.querySelector('meta[name="tavix-token"]');
  const token = tokenMeta ? tokenMeta.getAttribute('content') || '' : '';
  const lang = root.getAttribute('lang') || 'zh-CN';
  const query = new URLSearchParams(location.search);
  const book = query.get('book') || '';
  const name = query.get('name') || '';
  const text = document.getElementById('nb-text');
  const status = document.getElementById('nb-empty');

  const say = (message, warn) => {
    status.textContent = message;
    status.classList.toggle('warn', !!warn);
    status.hidden = false;
    text.hidden = true;
  };

  // A picture the note names as assets/<one file name> comes from the
  // notebook's picture route; anything else (another folder, a web
  // address) is drawn as a broken placeholder.
  const ASSET = /^assets\/([^/\\]+)$/;
  const showPictures = () => {
    for (const img of text.querySelectorAll('img')) {
      img.addEventListener('error', () => img.classList.add('nb-broken'), { once: true });
      const m = ASSET.exec(img.getAttribute('data-md-src') || '');
      if (!m) {
        img.classList.add('nb-broken');
        continue;
      }
      img.setAttribute('src', '/phone/notes/' + encodeURIComponent(book) + '/assets/' + encodeURIComponent(m[1]) +
        '?token=' + encodeURIComponent(token));
    }
  };

  const load = async () => {
    if (!book || !name) return say(t('读不出来'), true);
    say(t('正在读取…'), false);
    let url = '/phone/notes/' + encodeURIComponent(book) + '/' + encodeURIComponent(name);
    url += (url.includes('?') ? '&' : '?') + 'lang=' + encodeURIComponent(lang);
    let res;
    try {
      res = await fetch(url, { headers: { Authorization: 'Bearer ' + token }, cache: 'no-store' });
    } catch (e) {
      return say(t('连不上 PC——dock 没开，或者「手机端」开关关着'), true);
    }
    if (res.status === 401) return say(t('配对已失效，请在 dock 的「手机端」里重新扫码'), true);
    let body = null;
    try { body = await res.json(); } catch (e) { body = null; }
    if (!res.ok) {
      const error = body && typeof body.error === 'string' ? body.error : t('dock 返回了 {status}', { status: res.status });
      return say(error, true);
    }
    window.Md.mount(text, body && typeof body.text === 'string' ? body.text : '');
    showPictures();
    text.scrollTop = 0;
    status.hidden = true;
    text.hidden = false;
  };

  const start = () => { load(); };
  if (window.__i18nReady && typeof window.__i18nReady.then === 'function') window.__i18nReady.then(start, start);
  else start();
})();
