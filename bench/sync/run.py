#!/usr/bin/env python3
"""Sync client benchmarks: the real program, the dock page's sync client and
the test sync peer (tests/e2e/lib/sync_peer_run.mjs), with 1,000 items and
500 icons in the configuration folder.

  python3 bench/sync/run.py [BUILD_DIR] [--rounds N]

1. local change -> "push" frame handed to the socket, against a bare
   get_sync_state round trip from the same page, alternating round by round.
   Target: median at most 1.5x.
2. a 1,000-item "state" (answer to a pull) -> dock tiles redrawn and
   items.json durably written (the client's apply_sync_state answered),
   against apply_sync_state alone with the same arguments from the same page,
   which also ends at that write.
   Target: median at most 1.5x.

Runs under its own Xvfb when no DISPLAY is set (xvfb-run).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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
  // The time the sync client's own apply_sync_state answers: the store answers
  // once items.json is durably written, which is where the bare apply ends too.
  const applied = [];
  let inBare = false;
  const realInvoke = window.invoke;
  window.invoke = (name, args) => {
    const p = realInvoke(name, args);
    if (name === 'apply_sync_state' && !inBare) p.then(() => applied.push(performance.now()), () => {});
    return p;
  };
  const appliedAfter = (after) => new Promise((resolve) => {
    const t = setInterval(() => {
      const hit = applied.find((a) => a >= after);
      if (hit !== undefined) { clearInterval(t); resolve(hit); }
    }, 0);
  });
  const report = (o) => invoke('__e2e_report', { bench: o });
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
      inBare = true;
      t0 = performance.now();
      await invoke('apply_sync_state', args);
      applyBare.push(performance.now() - t0);
      inBare = false;
      await pause(300);
      const arrived = new Promise((resolve) => sock.addEventListener('message', () => resolve(performance.now()), { once: true }));
      const drawn = redrawn();
      window.__syncForce('pull');
      const ta = await arrived;
      // Done when the tiles are redrawn and the list is on disk, whichever is later.
      const [td, tw] = await Promise.all([drawn, appliedAfter(ta)]);
      applyDock.push(Math.max(td, tw) - ta);
      await pause(300);
    }
    report({ bare, push, applyBare, applyDock });
  })();
})();
"""


def reexec_under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable] + sys.argv
    sys.exit(subprocess.call(cmd))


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
        deadline = time.time() + 300
        result = None
        for line in app.stdout:
            if line.startswith("E2E ") and '"bench"' in line:
                result = json.loads(line[4:])["bench"]
                break
            if time.time() > deadline:
                break
        if not result:
            print("no result from the dock page")
            return 1
    finally:
        for p in (app, peer):
            if p:
                p.terminate()
        shutil.rmtree(tmp, ignore_errors=True)
    ok = True
    for name, num, den in (("local change -> push frame", "push", "bare"),
                           ("1,000-item state -> redrawn+stored", "applyDock", "applyBare")):
        a = statistics.median(result[num])
        b = statistics.median(result[den])
        ratio = a / b if b > 0 else float("inf")
        good = ratio <= TARGET
        ok = ok and good
        print("%-34s %8.1f ms vs %8.1f ms  %.2fx  %s" % (name, a, b, ratio, "ok" if good else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
