// The pairing code's painter. The program sends the module grid (it never
// encodes here); this lays it out in whole device pixels per module, with a
// quiet zone of four modules, and paints each vertical run of dark modules
// as one rectangle, so a 49 x 49 code costs a few hundred calls, not 2,401.
//
// Qr.layout touches neither canvas nor document, so it runs anywhere.
(() => {
  'use strict';
  const QUIET = 4;

  // qr: {size}; cssSize: the wanted side in CSS pixels; dpr: the window's
  // devicePixelRatio (1 when absent). A code too large for cssSize gets a
  // canvas larger than cssSize rather than less than a pixel per module.
  function layout(qr, cssSize, dpr) {
    const ratio = Number(dpr) > 0 ? Number(dpr) : 1;
    const modules = qr.size + 2 * QUIET;
    const device = Math.max(1, Math.round(cssSize * ratio));
    const scale = Math.max(1, Math.floor(device / modules));
    const side = scale * modules;
    return { modules, scale, side, cssSide: side / ratio, quiet: QUIET * scale };
  }

  // qr: {size, modules} with modules the "0"/"1" text, rows top to bottom.
  function draw(canvas, qr, cssSize) {
    const l = layout(qr, cssSize, window.devicePixelRatio);
    canvas.width = l.side;
    canvas.height = l.side;
    canvas.style.width = l.cssSide + 'px';
    canvas.style.height = l.cssSide + 'px';
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, l.side, l.side);
    g.fillStyle = '#000';
    const n = qr.size;
    const m = qr.modules;
    for (let x = 0; x < n; x++) {
      let y = 0;
      while (y < n) {
        if (m[y * n + x] !== '1') { y++; continue; }
        let run = 1;
        while (y + run < n && m[(y + run) * n + x] === '1') run++;
        g.fillRect(l.quiet + x * l.scale, l.quiet + y * l.scale, l.scale, run * l.scale);
        y += run;
      }
    }
    return l;
  }

  (typeof window !== 'undefined' ? window : globalThis).Qr = { QUIET, layout, draw };
})();
