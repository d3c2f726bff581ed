#!/usr/bin/env python3
"""Sync client benchmarks: the real program, the dock page's sync client and
the test sync peer (tests/e2e/lib/sync_peer_run.mjs), with 1,000 items and
500 icons in the configuration folder.

  python3 bench/sync/run.py [BUILD_DIR] [--rounds N]

1. local change -> "push" frame handed to the socket, against a bare
   get_sync_state round trip from the same page, alternating round by round.
   Target: median at most 1.5x.
2. a 1,000-item "state" (answer to a pull) -> dock tiles redrawn and
   items.json durably replaced, whichever is later, against apply_sync_state
   alone with the same arguments from the same page, up to the same
   replacement. Both sides are timed by this runner on one monotonic clock:
   from the line of a mark the page sends (the state's arrival; just before
   the bare apply) to items.json replaced, seen by polling its inode, and
   the line of the page's "drawn" mark. Target: median at most 1.5x.

Runs under its own Xvfb when no DISPLAY is set.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests", "e2e", "lib"))
from own_xvfb import run_under_own_xvfb  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 1.5
ITEMS = 1000
ICONS = 500

# Runs in the dock page. The socket the sync client opens is watched: the
# time a frame is handed to it, and the time a "state" arrives.
SCRIPT = r"""
(() => {
  const Real = window.WebSocket;
  let sock = null;
  const sent = [];
  window.WebSocket = function (u) { sock = new Real(u); const send = sock.send.bind(sock);
    sock.send = (d) => { sent.push([performance.now(), String(d).slice(0, 20)]); send(d); }; return sock; };
  window.WebSocket.OPEN = Real.OPEN;
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const report = (o) => invoke('__e2e_report', { bench: o });
  const mark = (m, i) => invoke('__e2e_report', { mark: m, i });
  const pushSent = (after) => new Promise((resolve) => {
    const t = setInterval(() => {
      const hit = sent.find((s) => s[0] >= after && s[1].includes('"push"'));
      if (hit) { clearInterval(t); resolve(hit[0]); }
    }, 0);
  });
  const redrawn = () => new Promise((resolve) => {
    const tiles = document.getElementById('tiles');
    const mo = new MutationObserver(() => { mo.disconnect(); requestAnimationFrame(() => resolve(performance.now())); });
    mo.observe(tiles, { childList: true, subtree: true, characterData: true });
  });
  (async () => {
    while (!sock || sock.readyState !== Real.OPEN || !sent.some((s) => s[1].includes('"push"'))) await pause(50);
    await pause(1000);
    const rounds = Number('__ROUNDS__');
    const bare = [], push = [], applyBare = [], applyDock = [];
    for (let i = 0; i < rounds; i++) {
      let t0 = performance.now();
      await invoke('get_sync_state', { need: [] });
      bare.push(performance.now() - t0);
      t0 = performance.now();
      window.__syncLocalChange();
      push.push((await pushSent(t0)) - t0);
      await pause(200);
      // The server's answer to a pull, applied and drawn by the dock.
      const snap = await invoke('get_sync_state', { need: [] });
      // Another device renamed one item: the state holds all 1,000.
      snap.items[i % snap.items.length].name = 'renamed ' + i;
      const args = { items: snap.items, icons: snap.icons, blobs: {}, updatedAt: snap.updatedAt };
      // Not awaited: the mark's line is stamped by the runner, then the apply
      // follows on the same channel at once.
      mark('bare', i);
      t0 = performance.now();
      await invoke('apply_sync_state', args);
      applyBare.push(performance.now() - t0);
      await pause(300);
      const arrived = new Promise((resolve) => sock.addEventListener('message', () => {
        mark('dock', i);
        resolve(performance.now());
      }, { once: true }));
      const drawn = redrawn();
      window.__syncForce('pull');
      const ta = await arrived;
      applyDock.push((await drawn) - ta);
      mark('drawn', i);
      await pause(300);
    }
    report({ bare, push, applyBare, applyDock });
  })();
})();
"""


def reexec_under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    sys.exit(run_under_own_xvfb([sys.executable] + sys.argv))


def seed(config, port):
    os.makedirs(os.path.join(config, "icons"), exist_ok=True)
    icons = {}
    for i in range(ICONS):
        sha = "%016x" % (0x1000 + i)
        with open(os.path.join(config, "icons", sha), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + os.urandom(2048))
        icons["https://site%d.example/" % i] = {"sha": sha}
    with open(os.path.join(config, "icons.json"), "w") as f:
        json.dump(icons, f)
    items = [{"id": "b%d" % i, "name": "Item %d" % i, "url": "https://site%d.example/" % (i % ICONS)} for i in range(ITEMS)]
    with open(os.path.join(config, "items.json"), "w") as f:
        json.dump(items, f)
    with open(os.path.join(config, "prefs.json"), "w") as f:
        json.dump({"lang": "zh", "syncKey": "bench", "serverUrl": "http://127.0.0.1:%d" % port}, f)


def main():
    reexec_under_xvfb()
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=15)
    opts = ap.parse_args()
    rounds = opts.rounds
    build = os.path.abspath(opts.build)
    tmp = tempfile.mkdtemp(prefix="tavix-bench-sync.")
    peer = subprocess.Popen(["node", os.path.join(ROOT, "tests", "e2e", "lib", "sync_peer_run.mjs"), "bench"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    app = None
    try:
        port = int(peer.stdout.readline().split()[1])
        # The peer's frame lines are not needed here; drain them.
        subprocess.Popen(["cat"], stdin=peer.stdout, stdout=subprocess.DEVNULL)
        config = os.path.join(tmp, "config")
        seed(config, port)
        script = os.path.join(tmp, "dock.js")
        with open(script, "w") as f:
            f.write(SCRIPT.replace("__ROUNDS__", str(rounds)))
        env = dict(os.environ, TAVIX_CONFIG_DIR=config, TAVIX_LOCAL_DIR=os.path.join(tmp, "local"),
                   TAVIX_E2E="1", TAVIX_E2E_SCRIPT=script, NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=os.path.join(tmp, "xdg"), XDG_DATA_HOME=os.path.join(tmp, "xdg-data"))
        app = subprocess.Popen([os.path.join(build, "tavixdock")], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        items = os.path.join(config, "items.json")
        lines, writes, done = [], [], threading.Event()

        def read_lines():
            for line in app.stdout:
                lines.append((time.monotonic(), line))
                if line.startswith("E2E ") and '"bench"' in line:
                    break
            done.set()

        def watch_items():
            # The store writes a temporary file and renames it over items.json:
            # a new inode is the durable write's end.
            last = None
            while not done.is_set():
                try:
                    ino = os.stat(items).st_ino
                except FileNotFoundError:
                    ino = None
                if ino != last:
                    writes.append(time.monotonic())
                    last = ino
                time.sleep(0.0002)

        threading.Thread(target=read_lines, daemon=True).start()
        threading.Thread(target=watch_items, daemon=True).start()
        done.wait(300)
        result = None
        marks = {}
        for t, line in lines:
            if not line.startswith("E2E {"):
                continue
            o = json.loads(line[4:])
            if "bench" in o:
                result = o["bench"]
            elif "mark" in o:
                marks[(o["mark"], o["i"])] = t
        if not result:
            print("no result from the dock page")
            return 1
        stored = lambda t0: next((w for w in writes if w > t0), None)
        result["storedBare"], result["storedDock"] = [], []
        for i in range(rounds):
            tb, td, tdrawn = marks.get(("bare", i)), marks.get(("dock", i)), marks.get(("drawn", i))
            wb, wd = stored(tb) if tb else None, stored(td) if td else None
            if None in (tb, td, tdrawn, wb, wd):
                print(f"round {i}: a mark or the write of items.json was not seen")
                return 1
            result["storedBare"].append((wb - tb) * 1000)
            result["storedDock"].append((max(wd, tdrawn) - td) * 1000)
    finally:
        for p in (app, peer):
            if p:
                p.terminate()
        shutil.rmtree(tmp, ignore_errors=True)
    ok = True
    print("%-34s %8.1f ms vs %8.1f ms  (page clock, for reference)" % (
        "state -> redrawn / bare apply", statistics.median(result["applyDock"]),
        statistics.median(result["applyBare"])))
    for name, num, den in (("local change -> push frame", "push", "bare"),
                           ("state -> redrawn and stored", "storedDock", "storedBare")):
        a = statistics.median(result[num])
        b = statistics.median(result[den])
        ratio = a / b if b > 0 else float("inf")
        good = ratio <= TARGET
        ok = ok and good
        print("%-34s %8.1f ms vs %8.1f ms  %.2fx  %s" % (name, a, b, ratio, "ok" if good else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
