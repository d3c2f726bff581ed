// A sticky note: one history entry floating in a window of its own. It
// copies, opens and drags the entry's content and never changes the entry:
// text typed here is scratch text that goes no further than the clipboard.
// Pictures zoom by resizing the window, so the page never resamples them.
(() => {
  'use strict';
  const DRAG_THRESHOLD = 4;
  const RESIZE_SETTLE_MS = 16;
  const STATUS_CLEAR_MS = 2500;
  const ZOOM_STEP = 1.1;

  const $ = (id) => document.getElementById(id);
  const { t, call, whenBridge, applyTheme } = window.__page;
  const root = document.documentElement;
  let mode = 'text';
  let target = null;

  let clearTimer = 0;
  function status(text, error) {
    clearTimeout(clearTimer);
    const s = $('nt-status');
    s.textContent = text ? String(text) : '';
    s.classList.toggle('error', !!error);
    if (text && !error) clearTimer = setTimeout(() => { s.textContent = ''; }, STATUS_CLEAR_MS);
  }
  const fail = (e) => status(e, true);
  const close = () => call('close_note').catch(() => {});
  const beginMove = () => call('__shell_begin_move').catch(() => {});
  const chars = (s) => [...s].length;

  // --- text --------------------------------------------------------------
  function textMode(text, error) {
    mode = 'text';
    const box = $('nt-text');
    box.hidden = false;
    box.value = text;
    $('nt-note').textContent = t('便签只是草稿：关掉就丢，改它也不动原来那条记录。要留下改动，用面板菜单里的编辑。');
    const count = () => { $('nt-count').textContent = error ? '' : (chars(box.value) === 1 ? t('1 字') : t('{n} 字', { n: chars(box.value) })); };
    box.addEventListener('input', () => { error = false; count(); });
    count();
  }

  // --- files -------------------------------------------------------------
  let press = null;
  function filesMode(paths) {
    mode = 'files';
    const list = $('nt-files');
    list.hidden = false;
    list.replaceChildren(...paths.map((p) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'nt-file';
      b.title = p;
      b.dataset.path = p;
      const cut = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'));
      const name = document.createElement('span');
      name.textContent = p.slice(cut + 1) || p;
      const dir = document.createElement('span');
      dir.className = 'nt-dir';
      dir.textContent = cut > 0 ? p.slice(0, cut) : '';
      b.append(name, dir);
      return b;
    }));
    $('nt-count').textContent = (paths.length === 1 ? t('1 个文件') : t('{n} 个文件', { n: paths.length }));
    $('nt-note').textContent = t('点一个文件用默认程序打开；按住拖到别的软件里＝发送这几个文件，复制后 Ctrl+V 也一样。');
    list.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      press = { x: e.clientX, y: e.clientY, dragged: false };
    });
    window.addEventListener('mousemove', (e) => {
      if (!press || press.dragged || !(e.buttons & 1)) return;
      if (Math.abs(e.clientX - press.x) + Math.abs(e.clientY - press.y) < DRAG_THRESHOLD) return;
      press.dragged = true;
      // Not awaited: the drag loop runs on the native side until the drop.
      call('drag_clip_files', { id: target.id }).catch(fail);
    });
    list.addEventListener('click', (e) => {
      const dragged = press && press.dragged;
      press = null;
      const b = e.target.closest('.nt-file');
      if (!b || dragged) return;
      call('reveal_download', { path: b.dataset.path }).catch(fail);
    });
  }

  // --- image -------------------------------------------------------------
  let aspect = [1, 1];
  let pending = null;
  let resizeTimer = 0;
  function imageMode(pic) {
    mode = 'image';
    root.classList.add('image');
    aspect = [Math.max(1, Number(pic.w) || 1), Math.max(1, Number(pic.h) || 1)];
    $('nt-img').src = pic.dataUrl;
    $('nt-img').addEventListener('mousedown', (e) => { if (e.button === 0) { e.preventDefault(); beginMove(); } });
    window.addEventListener('wheel', (e) => {
      e.preventDefault();
      if (!e.deltaY) return;
      $('nt-hint').hidden = true;
      const base = pending ? pending.w : window.innerWidth;
      const w = Math.round(e.deltaY < 0 ? base * ZOOM_STEP : base / ZOOM_STEP);
      pending = { w, h: Math.round(w * aspect[1] / aspect[0]) };
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        const size = pending;
        pending = null;
        call('note_resize', size).catch(() => {});
      }, RESIZE_SETTLE_MS);
    }, { passive: false });
  }

  // --- chrome ------------------------------------------------------------
  $('close').addEventListener('click', close);
  $('nt-pic-close').addEventListener('click', close);
  document.querySelector('.title-strip').addEventListener('mousedown', (e) => {
    if (e.button === 0 && !e.target.closest('button')) beginMove();
  });
  document.addEventListener('keydown', (e) => {
    // In the text mode Esc belongs to the box: a stray one must not lose the edit.
    if (e.key === 'Escape' && mode !== 'text') { e.preventDefault(); close(); }
  });
  $('nt-copy').addEventListener('click', () => {
    if (mode === 'files') {
      call('copy_clip_entry', { id: target.id }).then(() => status(t('已复制，到目标软件里 Ctrl+V')), fail);
      return;
    }
    const text = $('nt-text').value;
    if (text === '') { fail(t('没有内容')); return; }
    call('copy_text', { text }).then(() => status(t('已复制到剪贴板')), fail);
  });
  window.__applyPrefs = applyTheme;

  const TITLES = { text: '便签文本', image: '便签图片', files: '便签文件' };
  (async () => {
    await whenBridge();
    if (window.__i18nReady) await window.__i18nReady;
    window.__applyPrefs();
    document.title = t('便签');
    try {
      target = await call('get_note_target');
    } catch (e) {
      $('nt-title').textContent = t('便签');
      textMode(String(e), true);
      return;
    }
    $('nt-title').textContent = t(TITLES[target.kind] || '便签');
    if (target.kind === 'image') {
      try {
        imageMode(await call('clip_image_preview', { id: target.id }));
      } catch (e) {
        textMode(String(e), true);
      }
    } else if (target.kind === 'files') {
      filesMode(Array.isArray(target.files) ? target.files.map(String) : []);
    } else {
      textMode(String(target.text || ''), false);
    }
  })();
})();
