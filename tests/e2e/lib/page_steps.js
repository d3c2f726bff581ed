// The page side of the step handshake, put before a test's page script by
// e2e_page_script: step() reports a step, then waits until the test has
// looked and written "go-<step>" into sync.json (e2e_go), trying `tries`
// times 50 ms apart before it reports a timeout. Having seen the go it says
// so ({"went":"<step>"}): e2e_go writes the go again until then, since the
// dock's own sync client may overwrite sync.json before the page read it.
// until(), focusIn(), settled() and stripSettled() are for a page's
// reporting script.
// One global name only: the script shares the dock page's global scope
// (e2eCue below is the other).
function e2ePage(tries) {
  const report = (o) => invoke('__e2e_report', o);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const step = async (name, o) => {
    await report(Object.assign({ step: name }, o));
    for (let i = 0; i < tries; i++) {
      const m = await invoke('get_sync_meta', {});
      if (m.status === 'go-' + name) {
        await report({ went: name });
        return;
      }
      await sleep(50);
    }
    await report({ step: 'timeout ' + name });
  };
  // until() polls a condition of the page's own (no call to the program)
  // 50 ms apart, `n` times at most: its first true value, or null.
  const until = async (fn, n = 600) => {
    for (let i = 0; i < n; i++) {
      const v = fn();
      if (v) return v;
      await sleep(50);
    }
    return null;
  };
  // settled() waits until read() (a text, such as a box's place and size)
  // gives the same value three looks in a row, 100 ms apart, at most 200
  // looks: a place read at once may still move (a new tile stands at a
  // guessed height until a frame finds it in sight).
  const settled = async (read) => {
    for (let i = 0, same = 0, was = ''; i < 200 && same < 3; i++) {
      await sleep(100);
      const now = read();
      same = now === was ? same + 1 : 0;
      was = now;
    }
  };
  // stripSettled() waits for places on the dock strip: els() gives an
  // element or a list of them. The start-up update check (4 s after the
  // start) shows its strip above the tiles while it runs, moving everything
  // below it for a moment, so the wait is first for that check to have
  // ended and the page to have taken the strip away, then for the boxes to
  // have settled().
  const stripSettled = async (els) => {
    for (let i = 0; i < 600; i++) {
      const s = await invoke('get_update', {}).catch(() => null);
      const strip = document.getElementById('update-strip');
      const busy = strip && !strip.hidden && strip.classList.contains('busy');
      if (s && !s.checking && (s.error || s.checkedAt) && !busy) break;
      await sleep(50);
    }
    const list = () => { const e = els(); return e instanceof Element ? [e] : [...e]; };
    await settled(() => list().map((e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height].join(); }).join(' '));
  };
  // A panel's keys go where the focus is: a page that reports "typing"
  // first waits until its window and the box with this id both have it.
  const focusIn = (id) => until(() => document.hasFocus() && document.activeElement && document.activeElement.id === id, 2400);
  return { report, sleep, step, until, focusIn, settled, stripSettled };
}

// The page side of e2e_cue: waits until prefs.json names the cue's folder.
async function e2eCue(n) {
  for (;;) {
    try { if ((await invoke('get_prefs', {})).notebookDir === '/cue-' + n) return; } catch (e) {}
    await new Promise((r) => setTimeout(r, 100));
  }
}
