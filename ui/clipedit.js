// The clip editor: one history entry, a text in a box or a picture with
// tools. The page draws and the program stores: every change to a picture
// is an operation in a list replayed from the untouched source pixels, and a
// save sends the finished bitmap as a new entry. Saving never changes the
// entry the editor was opened for and never pastes.
(() => {
  'use strict';
  const ACCENT = '#f47067';
  const FONT_STACK = '"Microsoft YaHei", "Segoe UI", sans-serif';
  const STAGE_PAD = 24;
  const STAGE_MIN = 40;
  const MAX_SCALE = 3;
  const BRUSH_STEP = 1.5;
  const ARROW_MIN = 3;
  const CROP_MIN = 4;
  const MOSAIC_MIN = 2;
  const DIB_HEADER = 108;

  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, applyTheme } = window.__page;
  let anchor = '';

  function setStatus(id, text, error) {
    $(id).textContent = text ? String(text) : '';
    $(id).classList.toggle('error', !!error);
  }

  // --- colours -----------------------------------------------------------
  function parseHex(c) {
    const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(c || '').trim());
    if (!m) return null;
    let h = m[1];
    if (h.length === 3) h = h.split('').map((x) => x + x).join('');
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  }
  // Ink on a filled colour by its relative luminance (sRGB).
  function inkOn(colour) {
    const rgb = parseHex(colour);
    if (!rgb) return '#fff';
    const lin = (c) => { c /= 255; return c < 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
    const L = 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
    return L > 0.179 ? '#16171c' : '#fff';
  }

  // --- the operations ----------------------------------------------------
  const canvasOf = (w, h) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  };
  const ctxOf = (c) => {
    const x = c.getContext('2d', { willReadFrequently: true });
    x.imageSmoothingEnabled = false;
    return x;
  };
  // Geometry steps as exact affine maps [a, b, c, d, e, f] (x' = a x + c y + e,
  // y' = b x + d y + f) on a picture of size w × h, with the size after.
  function geometry(op, w, h) {
    switch (op.type) {
      case 'rot-cw': return { m: [0, 1, -1, 0, h, 0], w: h, h: w };
      case 'rot-ccw': return { m: [0, -1, 1, 0, 0, w], w: h, h: w };
      case 'flip-h': return { m: [-1, 0, 0, 1, w, 0], w, h };
      case 'flip-v': return { m: [1, 0, 0, -1, 0, h], w, h };
      case 'crop': return { m: [1, 0, 0, 1, -op.x, -op.y], w: op.w, h: op.h };
      default: return null;
    }
  }
  // p after q.
  const compose = (p, q) => [
    p[0] * q[0] + p[2] * q[1], p[1] * q[0] + p[3] * q[1],
    p[0] * q[2] + p[2] * q[3], p[1] * q[2] + p[3] * q[3],
    p[0] * q[4] + p[2] * q[5] + p[4], p[1] * q[4] + p[3] * q[5] + p[5],
  ];
  function mosaic(c, op) {
    const x = ctxOf(c);
    const img = x.getImageData(op.x, op.y, op.w, op.h);
    const d = img.data;
    const b = Math.max(1, op.block | 0);
    for (let cy = 0; cy < op.h; cy += b) {
      const ch = Math.min(b, op.h - cy);
      for (let cx = 0; cx < op.w; cx += b) {
        const cw = Math.min(b, op.w - cx);
        const sum = [0, 0, 0, 0];
        for (let y = cy; y < cy + ch; y++) {
          for (let xx = cx; xx < cx + cw; xx++) {
            const i = (y * op.w + xx) * 4;
            sum[0] += d[i]; sum[1] += d[i + 1]; sum[2] += d[i + 2]; sum[3] += d[i + 3];
          }
        }
        const n = cw * ch;
        const mean = sum.map((s) => Math.round(s / n));
        for (let y = cy; y < cy + ch; y++) {
          for (let xx = cx; xx < cx + cw; xx++) {
            const i = (y * op.w + xx) * 4;
            d[i] = mean[0]; d[i + 1] = mean[1]; d[i + 2] = mean[2]; d[i + 3] = mean[3];
          }
        }
      }
    }
    x.putImageData(img, op.x, op.y);
  }
  function strokeBrush(x, op) {
    x.strokeStyle = op.colour;
    x.fillStyle = op.colour;
    x.lineWidth = op.width;
    x.lineCap = 'round';
    x.lineJoin = 'round';
    const p = op.points;
    if (p.length === 1) {
      x.beginPath();
      x.arc(p[0][0], p[0][1], op.width / 2, 0, Math.PI * 2);
      x.fill();
      return;
    }
    x.beginPath();
    x.moveTo(p[0][0], p[0][1]);
    for (let i = 1; i < p.length; i++) x.lineTo(p[i][0], p[i][1]);
    x.stroke();
  }
  function strokeArrow(x, op) {
    const [fx, fy] = op.from;
    const [tx, ty] = op.to;
    const a = Math.atan2(ty - fy, tx - fx);
    const head = Math.max(9, 4 * op.width);
    x.strokeStyle = op.colour;
    x.fillStyle = op.colour;
    x.lineWidth = op.width;
    x.lineCap = 'round';
    x.beginPath();
    x.moveTo(fx, fy);
    x.lineTo(tx - Math.cos(a) * head * 0.6, ty - Math.sin(a) * head * 0.6);
    x.stroke();
    x.beginPath();
    x.moveTo(tx, ty);
    x.lineTo(tx - head * Math.cos(a - 0.42), ty - head * Math.sin(a - 0.42));
    x.lineTo(tx - head * Math.cos(a + 0.42), ty - head * Math.sin(a + 0.42));
    x.closePath();
    x.fill();
  }
  function drawMarker(x, op) {
    x.fillStyle = op.colour;
    x.beginPath();
    x.arc(op.x, op.y, op.r, 0, Math.PI * 2);
    x.fill();
    x.fillStyle = inkOn(op.colour);
    x.font = 'bold ' + Math.round(1.4 * op.r) + 'px ' + FONT_STACK;
    x.textAlign = 'center';
    x.textBaseline = 'middle';
    x.fillText(String(op.n), op.x, op.y);
  }
  function drawWatermark(x, op, w, h) {
    x.save();
    x.globalAlpha = op.alpha;
    x.fillStyle = op.colour;
    x.font = op.px + 'px ' + FONT_STACK;
    x.textBaseline = 'middle';
    x.textAlign = 'left';
    const tw = x.measureText(op.text).width;
    const m = Math.round(Math.max(8, op.px * 0.5));
    const col = op.anchor.length === 2 ? op.anchor[1] : (op.anchor === 'l' || op.anchor === 'r' ? op.anchor : 'c');
    const row = op.anchor.length === 2 || op.anchor === 't' || op.anchor === 'b' ? op.anchor[0] : 'c';
    const px = col === 'l' ? m : col === 'r' ? w - tw - m : (w - tw) / 2;
    const py = row === 't' ? m + op.px / 2 : row === 'b' ? h - m - op.px / 2 : h / 2;
    x.fillText(op.text, px, py);
    x.restore();
  }

  // The picture after the whole list, from the source pixels. A run of
  // geometry steps is drawn as one composed map, so each run copies the
  // pixels once; the source itself is never drawn on.
  function replay(source, ops) {
    let c = source;
    let owned = false;
    let map = null;
    let w = source.width;
    let h = source.height;
    const settle = () => {
      if (!map && owned) return;
      const out = canvasOf(w, h);
      const x = ctxOf(out);
      if (map) x.setTransform(...map);
      x.drawImage(c, 0, 0);
      c = out;
      owned = true;
      map = null;
    };
    for (const op of ops) {
      const g = geometry(op, w, h);
      if (g) {
        map = map ? compose(g.m, map) : g.m;
        w = g.w;
        h = g.h;
        continue;
      }
      settle();
      const x = ctxOf(c);
      switch (op.type) {
        case 'mosaic': mosaic(c, op); break;
        case 'brush': strokeBrush(x, op); break;
        case 'arrow': strokeArrow(x, op); break;
        case 'marker': drawMarker(x, op); break;
        case 'wm': drawWatermark(x, op, w, h); break;
        default: break;
      }
    }
    if (map) settle();
    return c;
  }

  // The edited-image DIB: a V4 header with bit fields, rows top-down, BGRA.
  function dibOf(img) {
    const W = img.width;
    const H = img.height;
    const buf = new ArrayBuffer(DIB_HEADER + W * H * 4);
    const v = new DataView(buf);
    v.setUint32(0, DIB_HEADER, true);
    v.setInt32(4, W, true);
    v.setInt32(8, -H, true);
    v.setUint16(12, 1, true);
    v.setUint16(14, 32, true);
    v.setUint32(16, 3, true);
    v.setUint32(20, W * H * 4, true);
    v.setInt32(24, 2835, true);
    v.setInt32(28, 2835, true);
    v.setUint32(40, 0x00FF0000, true);
    v.setUint32(44, 0x0000FF00, true);
    v.setUint32(48, 0x000000FF, true);
    v.setUint32(52, 0xFF000000, true);
    v.setUint32(56, 0x73524742, true);
    const out = new Uint8Array(buf);
    const d = img.data;
    for (let i = 0, o = DIB_HEADER; i < d.length; i += 4, o += 4) {
      out[o] = d[i + 2];
      out[o + 1] = d[i + 1];
      out[o + 2] = d[i];
      out[o + 3] = d[i + 3];
    }
    let s = '';
    for (let i = 0; i < out.length; i += 0x8000) s += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
    return btoa(s);
  }

  // --- modes -------------------------------------------------------------
  function nothing(text) {
    $('ce-title').textContent = t('编辑');
    $('ce-textmode').hidden = true;
    $('ce-imagemode').hidden = true;
    $('ce-nothing').hidden = false;
    $('ce-nothing-text').textContent = String(text);
  }

  function textMode(target) {
    $('ce-title').textContent = t('编辑文本');
    $('ce-textmode').hidden = false;
    const box = $('ce-text');
    box.value = String(target.text || '');
    const count = () => {
      const n = [...box.value].length;
      $('ce-count').textContent = n ? (n === 1 ? t('1 字') : t('{n} 字', { n })) : t('空');
    };
    count();
    box.addEventListener('input', count);
    const save = () => call('save_clip_text', { id: anchor, text: box.value }).then((id) => {
      anchor = String(id);
      setStatus('ce-tstatus', t('已存为新条目，并写回剪贴板'));
    }, (e) => setStatus('ce-tstatus', e, true));
    $('ce-save-text').addEventListener('click', save);
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.ctrlKey) { e.preventDefault(); save(); }
    });
    box.focus();
  }

  // Image mode state.
  let source = null;
  let ops = [];
  let tool = null;
  let picture = null;
  let drag = null;

  const view = $('ce-canvas');
  const overlay = $('ce-overlay');
  const num = (id) => Number($(id).value);

  function fit() {
    if (!picture) return;
    const stage = $('ce-stage');
    const aw = Math.max(STAGE_MIN, stage.clientWidth - STAGE_PAD);
    const ah = Math.max(STAGE_MIN, stage.clientHeight - STAGE_PAD);
    const s = Math.min(aw / picture.width, ah / picture.height, MAX_SCALE);
    view.style.width = picture.width * s + 'px';
    view.style.height = picture.height * s + 'px';
  }

  function redraw() {
    picture = replay(source, ops);
    const x = ctxOf(view);
    if (view.width !== picture.width || view.height !== picture.height) {
      view.width = picture.width;
      view.height = picture.height;
      overlay.width = picture.width;
      overlay.height = picture.height;
    } else {
      x.clearRect(0, 0, view.width, view.height);
    }
    x.drawImage(picture, 0, 0);
    $('ce-size').textContent = picture.width + ' × ' + picture.height;
    $('ce-changes').textContent = ops.length ? (ops.length === 1 ? t('1 步改动') : t('{n} 步改动', { n: ops.length })) : t('未改动');
    fit();
  }
  const add = (op) => { ops.push(op); redraw(); };

  function selectTool(next) {
    tool = tool === next ? null : next;
    for (const b of document.querySelectorAll('[data-tool]')) b.setAttribute('aria-pressed', String(b.dataset.tool === tool));
    for (const s of document.querySelectorAll('[data-settings]')) s.hidden = s.dataset.settings !== tool;
    drag = null;
    clearOverlay();
  }

  // A screen point in picture pixels, by the ratio of picture to display size.
  function at(e) {
    const r = overlay.getBoundingClientRect();
    return [(e.clientX - r.left) * picture.width / r.width, (e.clientY - r.top) * picture.height / r.height];
  }
  const clearOverlay = () => ctxOf(overlay).clearRect(0, 0, overlay.width, overlay.height);
  function rectOf(a, b) {
    const cl = (v, max) => Math.round(Math.max(0, Math.min(max, v)));
    const x0 = cl(Math.min(a[0], b[0]), picture.width);
    const x1 = cl(Math.max(a[0], b[0]), picture.width);
    const y0 = cl(Math.min(a[1], b[1]), picture.height);
    const y1 = cl(Math.max(a[1], b[1]), picture.height);
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }
  function paintDrag() {
    clearOverlay();
    const x = ctxOf(overlay);
    if (drag.tool === 'brush') {
      strokeBrush(x, { points: drag.points, width: num('ce-brush-w'), colour: $('ce-brush-c').value });
    } else if (drag.tool === 'arrow') {
      strokeArrow(x, { from: drag.start, to: drag.cur, width: num('ce-arrow-w'), colour: $('ce-arrow-c').value });
    } else {
      const r = rectOf(drag.start, drag.cur);
      if (drag.tool === 'mosaic') {
        x.fillStyle = 'rgba(244, 112, 103, 0.2)';
        x.fillRect(r.x, r.y, r.w, r.h);
      }
      x.setLineDash([6, 4]);
      x.strokeStyle = ACCENT;
      x.lineWidth = Math.max(1, picture.width / view.getBoundingClientRect().width);
      x.strokeRect(r.x + 0.5, r.y + 0.5, r.w, r.h);
    }
  }
  function endDrag() {
    if (!drag) return;
    const d = drag;
    drag = null;
    clearOverlay();
    const round = (p) => [Math.round(p[0]), Math.round(p[1])];
    if (d.tool === 'brush') {
      add({ type: 'brush', points: d.points.map(round), width: num('ce-brush-w'), colour: $('ce-brush-c').value });
    } else if (d.tool === 'arrow') {
      if (Math.hypot(d.cur[0] - d.start[0], d.cur[1] - d.start[1]) < ARROW_MIN) return;
      add({ type: 'arrow', from: round(d.start), to: round(d.cur), width: num('ce-arrow-w'), colour: $('ce-arrow-c').value });
    } else if (d.tool === 'crop') {
      const r = rectOf(d.start, d.cur);
      if (r.w < CROP_MIN || r.h < CROP_MIN) return;
      add({ type: 'crop', ...r });
    } else if (d.tool === 'mosaic') {
      const r = rectOf(d.start, d.cur);
      if (r.w < MOSAIC_MIN || r.h < MOSAIC_MIN) return;
      add({ type: 'mosaic', ...r, block: num('ce-mosaic-b') });
    }
  }

  function bindImageTools() {
    for (const b of document.querySelectorAll('[data-op]')) b.addEventListener('click', () => add({ type: b.dataset.op }));
    for (const b of document.querySelectorAll('[data-tool]')) b.addEventListener('click', () => selectTool(b.dataset.tool));
    $('ce-undo').addEventListener('click', () => { if (ops.length) { ops.pop(); redraw(); } });
    $('ce-reset').addEventListener('click', () => { ops = []; redraw(); });
    overlay.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !tool || !picture) return;
      const p = at(e);
      if (tool === 'marker') {
        const r = Math.max(10, Math.round(Math.min(picture.width, picture.height) * 0.018));
        const n = 1 + ops.filter((o) => o.type === 'marker').length;
        add({ type: 'marker', x: Math.round(p[0]), y: Math.round(p[1]), n, colour: $('ce-marker-c').value, r });
        return;
      }
      if (tool === 'watermark') return;
      overlay.setPointerCapture(e.pointerId);
      drag = { tool, start: p, cur: p, points: [p] };
      paintDrag();
    });
    overlay.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const p = at(e);
      drag.cur = p;
      if (drag.tool === 'brush') {
        const last = drag.points[drag.points.length - 1];
        if (Math.hypot(p[0] - last[0], p[1] - last[1]) >= BRUSH_STEP) drag.points.push(p);
      }
      paintDrag();
    });
    overlay.addEventListener('pointerup', endDrag);
    overlay.addEventListener('pointercancel', endDrag);
    $('ce-wm-add').addEventListener('click', () => {
      const text = $('ce-wm-text').value;
      if (!text.trim()) { setStatus('ce-status', t('水印文字是空的'), true); return; }
      const px = Math.max(8, Math.min(200, Math.round(num('ce-wm-px')) || 36));
      add({ type: 'wm', text, px, colour: $('ce-wm-c').value, alpha: num('ce-wm-a') / 100, anchor: $('ce-wm-pos').value });
    });
    $('ce-save-img').addEventListener('click', () => {
      const img = ctxOf(picture).getImageData(0, 0, picture.width, picture.height);
      call('save_clip_image', { id: anchor, dibB64: dibOf(img) }).then((id) => {
        anchor = String(id);
        setStatus('ce-status', t('已存为新条目，并写回剪贴板'));
      }, (e) => setStatus('ce-status', e, true));
    });
    $('ce-ocr').addEventListener('click', async () => {
      const b = $('ce-ocr');
      b.disabled = true;
      setStatus('ce-status', t('正在识别…'));
      try {
        const text = String(await call('ocr_clip_image', { id: anchor }) || '');
        $('ce-ocr-text').value = text;
        setStatus('ce-status', text ? '' : t('这张图上没认出文字'));
      } catch (e) {
        setStatus('ce-status', e, true);
      }
      b.disabled = false;
    });
    $('ce-ocr-save').addEventListener('click', () => {
      call('save_clip_text', { id: anchor, text: $('ce-ocr-text').value })
        .then(() => setStatus('ce-status', t('已存为文本条目')), (e) => setStatus('ce-status', e, true));
    });
    window.addEventListener('resize', fit);
  }

  async function imageMode(target) {
    $('ce-title').textContent = t('编辑图片');
    if (target.editable === false) {
      nothing(t('这个图片的格式不能编辑（只有 24/32 位的普通 DIB 能改）。'));
      return;
    }
    $('ce-imagemode').hidden = false;
    setStatus('ce-status', t('正在载入图片…'));
    try {
      const pic = await call('clip_image_preview', { id: target.id });
      const img = new Image();
      img.src = pic.dataUrl;
      await img.decode();
      const w = Math.max(1, Number(pic.w) || img.naturalWidth);
      const h = Math.max(1, Number(pic.h) || img.naturalHeight);
      const c = canvasOf(w, h);
      ctxOf(c).drawImage(img, 0, 0, w, h);
      // Kept as a canvas of its own, never drawn on: each replay copies it.
      source = c;
    } catch (e) {
      $('ce-imagemode').hidden = true;
      nothing(t('图片没能解码'));
      $('ce-title').textContent = t('编辑图片');
      return;
    }
    setStatus('ce-status', '');
    bindImageTools();
    selectTool(null);
    redraw();
  }

  // --- title strip -------------------------------------------------------
  let layout = { maximized: false, onTop: false };
  function paintLayout() {
    $('ce-pin').setAttribute('aria-pressed', String(layout.onTop));
    $('ce-pin').title = layout.onTop ? t('取消置顶') : t('置顶：总在最前面');
    $('ce-max').setAttribute('aria-pressed', String(layout.maximized));
    $('ce-max').title = layout.maximized ? t('还原窗口') : t('放大：窗口占满工作区');
  }
  const takeLayout = (l) => {
    if (l && typeof l === 'object') layout = { maximized: l.maximized === true, onTop: l.onTop === true };
    paintLayout();
  };
  function bindStrip() {
    document.querySelector('.title-strip').addEventListener('mousedown', (e) => {
      if (e.button === 0 && !e.target.closest('button')) call('__shell_begin_move').catch(() => {});
    });
    // Painted from the answer, not from the click: the window manager decides.
    $('ce-pin').addEventListener('click', () => call('set_clip_edit_layout', { onTop: !layout.onTop }).then(takeLayout, () => {}));
    $('ce-max').addEventListener('click', () => call('set_clip_edit_layout', { maximized: !layout.maximized }).then(takeLayout, () => {}));
    $('close').addEventListener('click', () => call('close_window', { label: 'clipedit' }).catch(() => {}));
    document.addEventListener('keydown', (e) => {
      // Esc puts a tool away and never closes the window.
      if (e.key === 'Escape' && tool) { e.preventDefault(); selectTool(tool); }
    });
  }

  window.__applyPrefs = applyTheme;
  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    window.__applyPrefs();
    bindStrip();
    takeLayout(await call('clip_edit_layout').catch(() => null));
    let target;
    try {
      target = await call('get_clip_edit_target');
    } catch (e) {
      nothing(e);
      return;
    }
    anchor = String(target.id);
    if (target.kind === 'image') await imageMode(target);
    else textMode(target);
  })();
})();
