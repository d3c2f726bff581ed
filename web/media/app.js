// The media web app: root chips, a grid of tiles that grows by pages of 120
// as the user scrolls, and a viewer with previous and next. The list, its
// order and the counts are the server's; this page only shows them. Every
// name and server text reaches the page through textContent.
(function () {
  'use strict';
  var PAGE = 120;
  var zh = (navigator.language || '').toLowerCase().indexOf('zh') === 0;
  var dict = {};
  function t(key) {
    if (zh) return key;
    return Object.prototype.hasOwnProperty.call(dict, key) && typeof dict[key] === 'string' ? dict[key] : key;
  }
  function tf(key, vars) {
    return t(key).replace(/\{(\w+)\}/g, function (m, name) {
      return Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : m;
    });
  }
  function $(id) { return document.getElementById(id); }

  var S = { roots: [], items: [], total: 0, truncated: false, root: null, done: false, loading: false, gen: 0, viewer: -1 };
  var grid = $('grid');

  // Any answer that is not JSON is the login page: the session has ended.
  function api(url, init) {
    return fetch(url, Object.assign({ credentials: 'same-origin', headers: { Accept: 'application/json' } }, init || {}))
      .then(function (r) {
        var type = r.headers.get('content-type') || '';
        // A 401 is the same news in JSON: the session is gone (a new password).
        if (type.indexOf('application/json') < 0 || r.status === 401) {
          location.replace('/login');
          throw new Error(t('需要登录'));
        }
        return r.json().then(function (body) {
          if (!r.ok) throw new Error(body && typeof body.error === 'string' ? body.error : String(r.status));
          return body;
        });
      });
  }

  function translate() {
    var nodes = document.querySelectorAll('[data-t]');
    for (var i = 0; i < nodes.length; i++) nodes[i].textContent = t(nodes[i].getAttribute('data-t'));
    nodes = document.querySelectorAll('[data-t-title]');
    for (var j = 0; j < nodes.length; j++) {
      var s = t(nodes[j].getAttribute('data-t-title'));
      nodes[j].title = s;
      nodes[j].setAttribute('aria-label', s);
    }
    document.title = t('媒体库');
    document.documentElement.lang = zh ? 'zh-CN' : 'en';
  }

  function drawCount() {
    var meta = $('meta');
    meta.textContent = S.total > S.items.length ? tf('共 {n} 项，已显示 {m} 项', { n: S.total, m: S.items.length })
      : tf('共 {n} 项', { n: S.total });
    $('warn').hidden = !S.truncated;
    $('empty').hidden = !(S.done && S.total === 0 && !S.loading);
  }

  function drawChips() {
    var row = $('roots');
    // Redrawn under the user's finger: the row stays where it was scrolled.
    var keep = row.scrollLeft;
    row.textContent = '';
    row.hidden = S.roots.length === 0;
    if (!S.roots.length) return;
    var all = 0;
    S.roots.forEach(function (r) { all += Number(r.count) || 0; });
    function chip(label, count, value) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'chip';
      b.setAttribute('aria-pressed', String(S.root === value));
      var name = document.createElement('span');
      name.textContent = label;
      var c = document.createElement('span');
      c.className = 'chip-count';
      c.textContent = String(count);
      b.appendChild(name);
      b.appendChild(c);
      b.addEventListener('click', function () {
        if (S.root === value) return;
        S.root = value;
        drawChips();
        reload();
      });
      row.appendChild(b);
    }
    chip(t('全部'), all, null);
    S.roots.forEach(function (r) { chip(String(r.name), r.count, r.index); });
    row.scrollLeft = keep;
  }

  // Only tiles near the visible area hold a source.
  var near = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) {
      var tile = e.target;
      if (e.isIntersecting) attach(tile); else detach(tile);
    });
  }, { rootMargin: '1200px 0px 1200px 0px' });

  function media(tile) { return tile.querySelector('img, video'); }
  function attach(tile) {
    var m = media(tile);
    if (m && !m.getAttribute('src') && tile._src) m.src = tile._src;
  }
  function detach(tile) {
    var m = media(tile);
    if (!m || !m.getAttribute('src')) return;
    m.removeAttribute('src');
    if (m.tagName === 'VIDEO') { m.pause(); m.load(); }
  }
  function broken(tile) {
    tile.classList.add('broken');
    var m = media(tile);
    if (m) m.remove();
    near.unobserve(tile);
  }
  function tileFor(item, index) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'tile';
    b.setAttribute('aria-label', String(item.name));
    var img = document.createElement('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.alt = '';
    b._src = item.thumb || item.url;
    b._failed = false;
    img.addEventListener('error', function onError() {
      if (!img.getAttribute('src')) return;  // a source taken away also fails
      if (b._failed) { broken(b); return; }
      b._failed = true;
      if (item.kind === 'image') {
        b._src = item.url;
        img.src = item.url;
        return;
      }
      var v = document.createElement('video');
      v.muted = true;
      v.playsInline = true;
      v.preload = 'metadata';
      b._src = item.url + '#t=0.1';
      v.addEventListener('error', function () { if (v.getAttribute('src')) broken(b); });
      img.replaceWith(v);
      v.src = b._src;
    });
    b.appendChild(img);
    if (item.kind !== 'image') {
      var play = document.createElement('span');
      play.className = 'play';
      play.textContent = '▶';
      b.appendChild(play);
    }
    var badge = document.createElement('span');
    badge.className = 'badge';
    badge.textContent = String(item.name);
    b.appendChild(badge);
    b.addEventListener('click', function () { openViewer(index); });
    near.observe(b);
    return b;
  }

  function load(force) {
    if (S.loading) return Promise.resolve();
    if (!force && S.done) return Promise.resolve();
    S.loading = true;
    $('spinner').hidden = false;
    var gen = S.gen;
    var offset = force ? 0 : S.items.length;
    var q = 'offset=' + offset + '&limit=' + PAGE;
    if (S.root !== null) q += '&root=' + S.root;
    if (force) q += '&force=1';
    var ok = false;
    return api('/api/items?' + q).then(function (page) {
      if (gen !== S.gen) return;
      if (force) { S.items = []; grid.textContent = ''; }
      S.roots = Array.isArray(page.roots) ? page.roots : [];
      S.total = Number(page.total) || 0;
      S.truncated = page.truncated === true;
      // Every first page redraws the chips: a forced one brings the counts
      // of the scan it made, which the start's cached state predates.
      if (S.items.length === 0) drawChips();
      var items = Array.isArray(page.items) ? page.items : [];
      items.forEach(function (item) {
        S.items.push(item);
        grid.appendChild(tileFor(item, S.items.length - 1));
      });
      S.done = S.items.length >= S.total;
      drawCount();
      ok = true;
    }, function (e) {
      if (gen !== S.gen) return;
      $('meta').textContent = e && e.message ? e.message : String(e);
    }).then(function () {
      if (gen !== S.gen) return;
      S.loading = false;
      $('spinner').hidden = true;
      if (ok) drawCount();
      if (ok && !S.done) requestAnimationFrame(checkMore);
    });
  }

  // Off until the start has asked for its forced first page: the sentinel's
  // observer reports once as soon as it watches, and a plain page asked for
  // then would hold `loading` when the start's forced one comes, which then
  // never goes out, and the page would open on the last scan's list.
  var started = false;
  function checkMore() {
    if (!started || S.loading || S.done) return;
    if ($('sentinel').getBoundingClientRect().top < window.innerHeight + 600) load(false);
  }
  new IntersectionObserver(function (entries) {
    if (entries.some(function (e) { return e.isIntersecting; })) checkMore();
  }, { rootMargin: '600px' }).observe($('sentinel'));
  window.addEventListener('resize', checkMore);

  function reset() {
    S.gen++;
    S.loading = false;
    S.done = false;
    S.items = [];
    S.total = 0;
    grid.textContent = '';
    $('spinner').hidden = true;
    drawCount();
  }
  function reload() {
    reset();
    return load(true);
  }

  // Viewer
  var vImg = $('v-img');
  var vVideo = $('v-video');
  function stopVideo() {
    vVideo.pause();
    vVideo.removeAttribute('src');
    vVideo.load();
  }
  function updateNav() {
    $('v-prev').hidden = S.viewer <= 0;
    $('v-next').hidden = S.done && S.viewer >= S.items.length - 1;
  }
  function openViewer(i) {
    if (i < 0 || i >= S.items.length) return;
    S.viewer = i;
    $('viewer').hidden = false;
    document.body.style.overflow = 'hidden';
    stopVideo();
    vImg.hidden = true;
    vImg.removeAttribute('src');
    vVideo.hidden = true;
    var item = S.items[i];
    if (item.kind === 'image') {
      vImg.src = item.url;
      vImg.hidden = false;
    } else {
      vVideo.src = item.url;
      vVideo.hidden = false;
    }
    var root = S.roots.filter(function (r) { return r.index === item.root; })[0];
    $('v-cap').textContent = (root ? String(root.name) : '') + ' · ' + String(item.rel);
    updateNav();
    if (i >= S.items.length - 2 && !S.done) load(false).then(updateNav);
  }
  function closeViewer() {
    stopVideo();
    vImg.removeAttribute('src');
    $('viewer').hidden = true;
    document.body.style.overflow = '';
    S.viewer = -1;
  }
  function step(d) {
    var i = S.viewer + d;
    if (i >= 0 && i < S.items.length) openViewer(i);
  }
  $('v-prev').addEventListener('click', function () { step(-1); });
  $('v-next').addEventListener('click', function () { step(1); });
  $('v-close').addEventListener('click', closeViewer);
  $('viewer').addEventListener('click', function (e) { if (e.target === e.currentTarget) closeViewer(); });
  document.addEventListener('keydown', function (e) {
    if (S.viewer < 0) return;
    if (e.key === 'Escape') closeViewer();
    else if (e.key === 'ArrowLeft') step(-1);
    else if (e.key === 'ArrowRight') step(1);
  });

  $('refresh').addEventListener('click', function () {
    var b = $('refresh');
    b.classList.add('spin');
    b.disabled = true;
    reload().then(function () {
      b.classList.remove('spin');
      b.disabled = false;
    });
  });
  // A browser that keeps pages for Back (WebKit does, whatever the cache
  // headers say over plain HTTP) would show the signed-out grid again:
  // a page brought back that way starts over, through the login check.
  window.addEventListener('pageshow', function (e) {
    if (e.persisted) location.reload();
  });
  $('logout').addEventListener('click', function () {
    fetch('/logout', { method: 'POST', credentials: 'same-origin' }).catch(function () {}).then(function () {
      location.href = '/login';
    });
  });

  fetch('/app/i18n', { cache: 'force-cache' })
    .then(function (r) { return r.ok ? r.json() : {}; })
    .then(function (d) { if (d && typeof d === 'object' && !Array.isArray(d)) dict = d; }, function () {})
    .then(function () {
      translate();
      drawCount();
      return api('/api/state').then(function (st) {
        S.roots = Array.isArray(st.roots) ? st.roots : [];
        S.total = Number(st.total) || 0;
        S.truncated = st.truncated === true;
        drawChips();
      }, function (e) {
        $('meta').textContent = e && e.message ? e.message : String(e);
      });
    })
    .then(function () {
      started = true;
      return load(true);
    });
})();
