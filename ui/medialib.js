// The media-library panel: a row of root chips, a grid of square tiles in
// the library order that grows by pages of 120 as the user scrolls, the
// count line, the truncation warning, the empty state, and a viewer with
// previous and next. The native side owns the list, its order and the
// counts (media_library); this page only shows them.
//
// Tiles show thumbnails through tavixthumb: and files through tavixfile:;
// only tiles within 1200 px of the visible part hold a source, so decoded
// pictures and media pipelines stay bounded however far the user scrolls.
// Those tiles are found from the scroll position and the grid's measured
// rows, not by observing every tile (see "tiles near the visible part").
// Every answer carries the generation it was asked under: a chip click, a
// refresh or a re-show raises it, and an older answer is dropped, so two
// quick chip clicks never splice two folders together.
//
// Hooks for the program: __onShow (re-reads the first page from the scan
// cache), __onHide (closes the viewer), __applyPrefs (the theme).
(() => {
  'use strict';
  const { t, call, whenBridge, applyTheme, errText } = window.__page;
  const $ = (id) => document.getElementById(id);
  const LABEL = 'medialib';
  const PAGE = 120;
  const MORE_AHEAD_PX = 600;
  const NEAR_PX = 1200;
  // The grid's rows are held in blocks of this many rows (see "row blocks").
  const BLOCK_ROWS = 12;
  // The columns' minimum and the gap, as medialib.css sets them: only the
  // first guess of the tiles per row; the measured rows correct it.
  const TILE_MIN_PX = 150;
  const GAP_PX = 6;
  const REFRESH_POLL_MS = 60;
  // A transparent 1 x 1 GIF: the picture of a tile away from the visible part.
  const BLANK = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

  const body = $('ml-body');
  const grid = $('ml-grid');
  const countLine = $('ml-count');
  const viewerEl = $('ml-viewer');
  const vimg = $('ml-vimg');
  const vvideo = $('ml-vvideo');

  // View state.
  let roots = [];
  let items = [];
  let total = 0;
  let truncated = false;
  let root = null;
  let done = false;
  let loading = false;
  let gen = 0;
  let viewer = -1;
  const tiles = [];  // the grid's tiles, in the order of items

  const thumbSrc = (it) => 'tavixthumb://localhost/' + encodeURIComponent(it.path) + '?v=' + it.mtime;
  const fileSrc = (it) => 'tavixfile://localhost/' + encodeURIComponent(it.path);
  const isImage = (it) => it.kind === 'image';
  const num = (v) => (typeof v === 'number' && v >= 0 ? v : 0);

  // ---- count line, warning, empty state --------------------------------
  function drawCount() {
    countLine.classList.remove('error');
    countLine.textContent = total > items.length
      ? t('共 {n} 项，已显示 {m} 项', { n: total, m: items.length })
      : t('共 {n} 项', { n: total });
    $('ml-warn').hidden = !truncated;
    $('ml-empty').hidden = !(done && total === 0 && !loading);
  }

  // ---- chips -------------------------------------------------------------
  function chip(label, count, value) {
    const b = document.createElement('button');
    b.className = 'ml-chip';
    b.setAttribute('aria-pressed', String(value === root));
    const name = document.createElement('span');
    name.textContent = label;
    const n = document.createElement('span');
    n.className = 'ml-n';
    n.textContent = String(count);
    b.append(name, n);
    b.addEventListener('click', () => {
      if (value === root) return;
      root = value;
      drawChips();
      reload();
    });
    return b;
  }

  function drawChips() {
    const row = $('ml-roots');
    row.textContent = '';
    row.hidden = roots.length === 0;
    if (!roots.length) return;
    const all = roots.reduce((s, r) => s + num(r && r.count), 0);
    row.append(chip(t('全部'), all, null));
    for (const r of roots) row.append(chip(String(r.name), num(r.count), r.index));
  }

  // ---- row blocks ------------------------------------------------------------
  // The tiles sit in blocks of BLOCK_ROWS full rows, each block a grid of
  // the same columns, stacked with the rows' gap, so they lay out exactly as
  // one grid would. Each picture that arrives or goes lays its tile out
  // again, and the browser then rebuilds the layout of every box above it
  // with all their children: one grid of 10,000 tiles made that cost grow
  // with the library (about 1 ms a picture at 10,000, some 30 a frame while
  // scrolling). A block holds about a hundred tiles and the grid a hundred
  // blocks, whatever the library's size. A block must hold whole rows, so the
  // blocks are made again when the tiles per row change.
  //
  // A full block also skips its rendering while far from the visible part
  // (content-visibility: auto), standing in with its exact height, so each
  // frame paints the blocks near the visible part and not the whole
  // library. That height comes from the rows measured on the first block,
  // which always renders; until they are measured every block renders.
  let blockCols = 0;  // tiles per row the blocks were cut for; 0: no blocks yet
  let lastBlock = null;

  function guessCols() {
    return Math.max(1, Math.floor((grid.clientWidth + GAP_PX) / (TILE_MIN_PX + GAP_PX)));
  }

  function newBlock() {
    lastBlock = document.createElement('div');
    lastBlock.className = 'ml-rows';
    grid.append(lastBlock);
    return lastBlock;
  }

  function markFull(block, size) {
    if (block.childElementCount >= size) block.classList.add('ml-full');
  }

  // Appends tiles after the last one, in new blocks where the last is full.
  function placeTiles(list) {
    if (!blockCols) blockCols = guessCols();
    const size = blockCols * BLOCK_ROWS;
    let at = 0;
    while (at < list.length) {
      const block = lastBlock && lastBlock.childElementCount < size ? lastBlock : newBlock();
      const take = list.slice(at, at + size - block.childElementCount);
      block.append(...take);
      markFull(block, size);
      at += take.length;
    }
  }

  // Cuts the blocks again for cols tiles per row; the tiles keep their order.
  function reblock(cols) {
    blockCols = cols;
    lastBlock = null;
    const size = cols * BLOCK_ROWS;
    const blocks = [];
    for (let at = 0; at < tiles.length; at += size) {
      const b = document.createElement('div');
      b.className = 'ml-rows';
      b.append(...tiles.slice(at, at + size));
      markFull(b, size);
      blocks.push(b);
    }
    grid.replaceChildren(...blocks);
    lastBlock = blocks.length ? blocks[blocks.length - 1] : null;
  }

  // ---- tiles near the visible part ----------------------------------------
  // The tiles are equal squares filling rows in item order, so the tiles
  // within NEAR_PX of the visible part are one run of indices, found from
  // scrollTop and three measures of the grid: its top, the rows' pitch and
  // the tiles per row. Those are measured again only after the layout can
  // have moved (a page appended, the grid or the body resized, the warning
  // above the grid shown), never per frame. A scroll then costs the tiles
  // that enter or leave the run; an intersection observer over every tile
  // cost every tile on every frame, which with 10,000 tiles was most of a
  // frame's time.
  let geo = null;    // { top, side, pitch, cols } in the body's scroll coordinates; null: measure first
  let heldFrom = 0;  // tiles[heldFrom, heldTo) may hold a source; no tile outside does
  let heldTo = 0;

  // null while the grid has no layout yet (a page without a size): nothing
  // is near then, and the resize observer measures again once it has one.
  // Blocks cut for another number of tiles per row are cut again first.
  function measure() {
    let first = tiles[0].getBoundingClientRect();
    if (!(first.height > 0)) return null;
    let cols = countCols(first);
    if (cols < tiles.length && cols !== blockCols) {
      reblock(cols);
      first = tiles[0].getBoundingClientRect();
      cols = countCols(first);
    }
    const b = body.getBoundingClientRect();
    const below = cols < tiles.length ? tiles[cols].getBoundingClientRect().top - first.top : 0;
    const g = {
      top: first.top - b.top - body.clientTop + body.scrollTop,
      side: first.height,
      pitch: below > 0 ? below : first.height + 1,
      cols,
    };
    // The pictures take the tiles' side in pixels rather than 100 %: the
    // browser then knows a picture that arrives or goes (about 20 a frame
    // while scrolling) cannot change its box, and lays nothing out for it.
    grid.style.setProperty('--ml-side', g.side + 'px');
    const block = grid.firstElementChild;
    if (block && block.classList.contains('ml-full')) {
      grid.style.setProperty('--ml-block-h', block.getBoundingClientRect().height + 'px');
      grid.classList.add('ml-sized');
    }
    return g;
  }

  function countCols(first) {
    let cols = 1;
    while (cols < tiles.length && tiles[cols].getBoundingClientRect().top === first.top) cols++;
    return cols;
  }

  // The same run an observer with a margin of NEAR_PX above and below the
  // body's visible part would report intersecting: a tile touching the edge
  // counts.
  function nearRun(top, seen) {
    if (!tiles.length) return [0, 0];
    if (!geo) geo = measure();
    if (!geo) return [0, 0];
    const lo = top - NEAR_PX;
    const hi = top + seen + NEAR_PX;
    const firstRow = Math.max(0, Math.ceil((lo - geo.top - geo.side) / geo.pitch));
    const lastRow = Math.floor((hi - geo.top) / geo.pitch);
    if (lastRow < firstRow) return [0, 0];
    return [Math.min(tiles.length, firstRow * geo.cols), Math.min(tiles.length, (lastRow + 1) * geo.cols)];
  }

  // All reads come before the first write, so a scroll never forces a layout.
  function drawNear(top = body.scrollTop, seen = body.clientHeight) {
    const [from, to] = nearRun(top, seen);
    for (let i = heldFrom; i < heldTo; i++) if (i < from || i >= to) detach(tiles[i]);
    for (let i = from; i < to; i++) if (i < heldFrom || i >= heldTo) attach(tiles[i]);
    heldFrom = from;
    heldTo = to;
  }

  function moved() {
    geo = null;
    drawNear();
  }

  // A new size of the body can change the rows' size: every block renders
  // again until the rows are measured anew, so no block stands in with the
  // height of the old rows. A grid that only grew keeps its blocks' height.
  function resized() {
    grid.classList.remove('ml-sized');
    moved();
  }

  // ---- tiles ---------------------------------------------------------------
  // A tile's media: its thumbnail first; after one failure the file itself
  // (a video as a muted element showing its first frame); after a second
  // failure the tile is broken and keeps no media.
  function mediaOf(tile) { return tile.querySelector('img, video'); }

  function srcFor(tile) {
    const it = items[tile.__i];
    if (!tile.__fallback) return thumbSrc(it);
    return isImage(it) ? fileSrc(it) : fileSrc(it) + '#t=0.1';
  }

  // A tile outside the near run keeps BLANK rather than no source: an
  // <img> that gains or loses its source is given a new layout object and
  // laid out again, while one that swaps one address for another stays the
  // same image in its fixed box. Every far tile shares this one decoded
  // pixel, so decoded pictures stay bounded as before. The tile's own
  // picture loads lazily (WebKit then asks tavixthumb only for tiles that
  // reach the visible part); the blank does not, since a lazy image is
  // watched for visibility until it shows, and every tile watched cost each
  // frame. A video (the fallback of a video's thumbnail) has its source
  // taken away instead, so its media pipeline is released.
  const holds = (m) => {
    const src = m.getAttribute('src');
    return !!src && src !== BLANK;
  };

  function attach(tile) {
    if (tile.classList.contains('broken')) return;
    const m = mediaOf(tile);
    if (!m || holds(m)) return;
    m.loading = 'lazy';
    m.src = srcFor(tile);
  }

  function detach(tile) {
    const m = mediaOf(tile);
    if (!m || !holds(m)) return;
    if (m.tagName === 'IMG') {
      m.src = BLANK;
      m.removeAttribute('loading');
      return;
    }
    m.removeAttribute('src');
    // Releases the media pipeline the element held.
    m.pause();
    m.load();
  }

  function broken(tile) {
    tile.classList.add('broken');
    const m = mediaOf(tile);
    if (m) m.remove();
  }

  function failed(tile, el) {
    // Taking a video's source away when the tile moves off also reports a
    // failure; the blank is never the tile's picture failing. A tile of a
    // list already replaced (a chip, a refresh, a re-show) is gone: its
    // index now names another list's item.
    if (tiles[tile.__i] !== tile || !holds(el)) return;
    if (tile.__fallback) return broken(tile);
    tile.__fallback = true;
    const it = items[tile.__i];
    if (isImage(it)) {
      el.src = srcFor(tile);
      return;
    }
    const v = document.createElement('video');
    v.muted = true;
    v.playsInline = true;
    v.preload = 'metadata';
    v.addEventListener('error', () => failed(tile, v));
    el.replaceWith(v);
    v.src = srcFor(tile);
  }

  function tileFor(it, i) {
    const tile = document.createElement('button');
    tile.className = 'ml-tile';
    tile.__i = i;
    tile.setAttribute('aria-label', String(it.name));
    const img = document.createElement('img');
    img.alt = '';
    img.decoding = 'async';
    img.src = BLANK;
    img.addEventListener('error', () => failed(tile, img));
    // The picture sits in a box of fixed size (its tile's), so one that
    // arrives or goes lays out only that box, not the grid.
    const pic = document.createElement('span');
    pic.className = 'ml-pic';
    pic.append(img);
    tile.append(pic);
    if (!isImage(it)) {
      const play = document.createElement('span');
      play.className = 'ml-play';
      play.textContent = '\u25B6\uFE0E';
      tile.append(play);
    }
    const badge = document.createElement('span');
    badge.className = 'ml-badge';
    badge.textContent = String(it.name);
    tile.append(badge);
    tile.addEventListener('click', () => openViewer(i));
    return tile;
  }

  function clearGrid() {
    tiles.length = 0;
    blockCols = 0;
    lastBlock = null;
    grid.classList.remove('ml-sized');
    heldFrom = 0;
    heldTo = 0;
    geo = null;
    for (const v of grid.querySelectorAll('video')) {
      v.pause();
      v.removeAttribute('src');
      v.load();
    }
    grid.textContent = '';
  }

  // ---- pages ---------------------------------------------------------------
  const nearEnd = (top, seen) => !done && !loading && top + seen >= body.scrollHeight - MORE_AHEAD_PX;

  function wantMore() {
    if (nearEnd(body.scrollTop, body.clientHeight)) load(false);
  }

  function onScroll() {
    const top = body.scrollTop;
    const seen = body.clientHeight;
    const more = nearEnd(top, seen);
    drawNear(top, seen);
    if (more) load(false);
  }

  // One page: the first over a fresh scan when forced, else the next one.
  async function load(force) {
    if (loading) return;
    if (!force && done) return;
    loading = true;
    $('ml-more').hidden = false;
    $('ml-empty').hidden = true;
    const mine = gen;
    const offset = force ? 0 : items.length;
    let ok = false;
    try {
      const page = await call('media_library', { force, root, offset, limit: PAGE });
      if (mine !== gen) return;
      if (force) {
        items = [];
        clearGrid();
      }
      const p = page && typeof page === 'object' ? page : {};
      roots = Array.isArray(p.roots) ? p.roots : [];
      total = num(p.total);
      truncated = p.truncated === true;
      if (!items.length) drawChips();
      const added = [];
      for (const it of Array.isArray(p.items) ? p.items : []) {
        if (!it || typeof it !== 'object') continue;
        items.push(it);
        const tile = tileFor(it, items.length - 1);
        tiles.push(tile);
        added.push(tile);
      }
      placeTiles(added);
      done = items.length >= total;
      drawCount();
      // The new tiles and the warning change the layout: the resize
      // observer sees a taller grid, but not a grid rebuilt to its old size
      // or moved by the warning, so the run is found again on the next frame.
      geo = null;
      requestAnimationFrame(() => drawNear());
      if (viewer >= 0) drawNav();
      ok = true;
    } catch (e) {
      if (mine !== gen) return;
      countLine.textContent = errText(e);
      countLine.classList.add('error');
    } finally {
      if (mine === gen) {
        loading = false;
        $('ml-more').hidden = true;
        // Only now can the empty state show: it needs loading off. A page
        // that does not fill the body never scrolls, so look once more. A
        // failed page is not asked again on its own: that would repeat the
        // failing request every frame; the refresh button or a chip asks.
        if (ok) {
          drawCount();
          if (!done) requestAnimationFrame(wantMore);
        }
      }
    }
  }

  // A chip click or the refresh button: the list starts over with a scan.
  function reload() {
    gen++;
    loading = false;
    done = false;
    items = [];
    total = 0;
    clearGrid();
    drawCount();
    return load(true);
  }

  // ---- viewer ----------------------------------------------------------------
  function stopVideo() {
    vvideo.pause();
    vvideo.removeAttribute('src');
    vvideo.load();
  }

  function drawNav() {
    $('ml-prev').classList.toggle('ml-off', viewer <= 0);
    $('ml-next').classList.toggle('ml-off', viewer >= items.length - 1 && done);
  }

  function openViewer(i) {
    if (!(i >= 0 && i < items.length)) return;
    viewer = i;
    viewerEl.hidden = false;
    stopVideo();
    vimg.removeAttribute('src');
    vimg.hidden = true;
    vvideo.hidden = true;
    const it = items[i];
    if (isImage(it)) {
      vimg.src = fileSrc(it);
      vimg.hidden = false;
    } else {
      vvideo.src = fileSrc(it);
      vvideo.hidden = false;
    }
    const r = roots.find((x) => x && x.index === it.root);
    $('ml-vcap').textContent = (r ? String(r.name) : '') + ' · ' + String(it.rel);
    drawNav();
    if (i >= items.length - 2 && !done) load(false);
  }

  function closeViewer() {
    if (viewer < 0 && viewerEl.hidden) return;
    stopVideo();
    vimg.removeAttribute('src');
    viewerEl.hidden = true;
    viewer = -1;
  }

  const step = (d) => {
    if (viewer >= 0) openViewer(viewer + d);
  };

  const hide = () => whenBridge().then(() => call('hide_media_library', {})).catch(() => {});

  // ---- handlers: there before the page reaches the native side -----------
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      if (viewer >= 0) closeViewer();
      else hide();
    } else if (viewer >= 0 && e.key === 'ArrowLeft') {
      e.preventDefault();
      step(-1);
    } else if (viewer >= 0 && e.key === 'ArrowRight') {
      e.preventDefault();
      step(1);
    }
  });
  body.addEventListener('scroll', onScroll, { passive: true });
  // A new width changes the tiles per row, a new height the visible part.
  new ResizeObserver(resized).observe(body);
  new ResizeObserver(moved).observe(grid);
  $('ml-prev').addEventListener('click', () => step(-1));
  $('ml-next').addEventListener('click', () => step(1));
  $('ml-vclose').addEventListener('click', closeViewer);
  viewerEl.addEventListener('click', (e) => {
    if (e.target === viewerEl) closeViewer();
  });
  $('ml-close').addEventListener('click', hide);
  $('ml-refresh').addEventListener('click', () => {
    const b = $('ml-refresh');
    b.classList.add('ml-spin');
    b.disabled = true;
    reload();
    const poll = setInterval(() => {
      if (loading) return;
      clearInterval(poll);
      b.classList.remove('ml-spin');
      b.disabled = false;
    }, REFRESH_POLL_MS);
  });
  if (window.__panelDrag) window.__panelDrag($('card'), 'video, #ml-viewer, .ml-stage');

  window.__applyPrefs = () => applyTheme();
  window.__onHide = () => closeViewer();
  window.__onShow = () => {
    applyTheme();
    closeViewer();
    if (!items.length) {
      // Nothing drawn to clear. An empty answer left done set, and folders
      // may have been added since: read the first page again.
      if (!loading) done = false;
      load(false);
      return;
    }
    // Re-read from the scan cache: cheap, and the folders may have changed.
    gen++;
    loading = false;
    done = false;
    items = [];
    clearGrid();
    drawCount();
    load(false);
  };

  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    if (window.__panelPin) window.__panelPin(LABEL, $('ml-pin'));
    if (window.__panelBlurMin) window.__panelBlurMin(LABEL, $('ml-blurmin'), $('ml-pin'));
    if (window.__panelMin) window.__panelMin(LABEL, $('ml-min'));
    applyTheme();
    load(false);
  })();
})();
