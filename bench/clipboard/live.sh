#!/usr/bin/env bash
# The clipboard's live side against plain tools, side by side in one run on
# a private X server with openbox (see README.md, "Live benchmark"):
#   copy-to-stored: from `xclip -i` returning to clipboard.json replaced,
#     against the bare GTK reader (bench_clipboard_probe) notified by the same
#     owner change reading the same target and storing it as the history does
#     (the text's file; the picture decoded into its bitmap file): 1 KB text,
#     1 MiB text, 1920 x 1080 PNG
#   recognition: ocr_clip_image against the tesseract command on the same PNG
#     and language, the command's rounds first, then the program's
#   paste: from the page's paste_clipboard request to the text arriving in
#     another window (tests/e2e/lib/pastebox.py, which asks for it on Ctrl+V)
# The program runs for the whole run (the script's own time limit), not under
# the end-to-end helper's per-program timeout.
# Usage: BUILD_DIR=build bash bench/clipboard/live.sh [rounds]
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-900}
e2e_enter_xvfb "$@"
e2e_setup
e2e_start_openbox
ROUNDS=${1:-15}
PROBE="$BUILD_DIR/bench/clipboard/bench_clipboard_probe"
[ -x "$PROBE" ] || e2e_fail "missing $PROBE (configure with -DTAVIX_BENCH=ON and build it)"
cfg="$TAVIX_CONFIG_DIR"
mkdir -p "$cfg"
printf '{"lang":"en"}' >"$cfg/prefs.json"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

pango-view -q --font="DejaVu Sans 40" --margin=24 --background=white --foreground=black \
  --text="Hello 2024" -o "$E2E_TMP/hello.png"
e2e_start_pastebox

cat >"$E2E_TMP/script.js" <<JS
(async () => {
  const report = (o) => invoke('__e2e_report', o);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  try {
    await report({ step: 'ready' });
    let rows = [];
    // Looks once a second: each look is served on the program's main
    // thread, which also receives the copies being timed, and the bare
    // reader has no such load beside it.
    for (;;) {
      rows = await invoke('list_clipboard', {});
      if (rows.length && rows[0].text === 'START-OCR') break;
      await sleep(1000);
    }
    const image = rows.find((r) => r.kind === 'image');
    for (let i = 0; i < $ROUNDS; i++) {
      const t = performance.now();
      const text = await invoke('ocr_clip_image', { id: image.id });
      await report({ step: 'ocr', ms: performance.now() - t, text });
    }
    await report({ step: 'want-paste' });
    await sleep(1500);
    for (let i = 0; i < $ROUNDS; i++) {
      await invoke('open_clipboard', {});
      await sleep(400);
      const at = Date.now();
      await invoke('paste_clipboard', { id: rows[0].id });
      await report({ step: 'paste', at });
      await sleep(600);
    }
  } catch (e) {
    await report({ step: 'error', e: String(e) });
  }
  invoke('quit', {});
})();
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/script.js"
APP_OUT="$E2E_TMP/app.out"
APP_ERR="$E2E_TMP/app.err"
"$TAVIX_BIN" >"$APP_OUT" 2>"$APP_ERR" &
APP_PID=$!
E2E_PIDS+=("$APP_PID")
e2e_wait_line "$APP_OUT" 'E2E {"step":"ready"}' 30

rc=0
(python3 - "$E2E_TMP" "$cfg" "$PROBE" "$ROUNDS" "$APP_OUT" "$box" <<'PY'
import json, os, statistics, struct, subprocess, sys, time, zlib
tmp, cfg, probe, rounds, app_out, box = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
js = os.path.join(cfg, "clipboard.json")
missed = []

W, H = 1920, 1080
RAW = bytearray()
for y in range(H):
    RAW.append(0)
    RAW += bytes(b for x in range(W) for b in (x * 255 // W, y * 255 // H, (x * 7 + y * 3) & 0xFF, 255))

def png_1080p(seed):
    raw = bytearray(RAW)
    raw[1:5] = bytes((seed & 0xFF, seed >> 8 & 0xFF, 7, 255))  # each round a different picture
    ch = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + ch(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) +
            ch(b"IDAT", zlib.compress(bytes(raw), 6)) + ch(b"IEND", b""))

# The program's side ends when clipboard.json is replaced: the runner is
# woken by inotify on the folder (the rename, or any other change there,
# after which it looks again) and stamps then, where a poll of the file
# every half millisecond added its interval and the sleep's overshoot to
# the program's figure alone (the bare reader stamps its own end).
import ctypes, select
_libc = ctypes.CDLL("libc.so.6", use_errno=True)
IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x8, 0x80, 0x100
watch_fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
if watch_fd < 0 or _libc.inotify_add_watch(watch_fd, cfg.encode(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0:
    sys.exit("inotify on the configuration folder failed")

def wait_change(timeout):
    if select.select([watch_fd], [], [], timeout)[0]:
        try:
            while os.read(watch_fd, 65536):
                pass
        except BlockingIOError:
            pass

def stat():
    try:
        s = os.stat(js)
        return (s.st_ino, s.st_mtime_ns, s.st_size)
    except FileNotFoundError:
        return None

def prefs(enabled):
    open(os.path.join(cfg, "prefs.json"), "w").write(json.dumps({"lang": "en", "clipEnabled": enabled}))

def copy(path, target):
    args = ["xclip", "-selection", "clipboard", "-i", path] + (["-t", target] if target != "UTF8_STRING" else [])
    subprocess.run(args, check=True)
    return time.monotonic()

# xclip serves one reader at a time, so the two readers take turns on the
# same copies: the program's rounds with the bare reader stopped, then the
# bare reader's rounds with the program's capture switched off.
def phase(name, target, payloads):
    prefs(True)
    ours = []
    for i, path in enumerate(payloads):
        before = stat()
        t0 = copy(path, target)
        while stat() == before:
            if time.monotonic() - t0 > 20:
                sys.exit(f"{name}: clipboard.json was not replaced")
            wait_change(0.05)
        if i:  # the first round warms up
            ours.append((time.monotonic() - t0) * 1000)
        time.sleep(0.3)
    prefs(False)
    # The bare reader stores what it reads as the history does (the text's
    # file; the picture decoded into its bitmap file), so both sides do the
    # same work up to a stored file.
    store = os.path.join(tmp, "bare-store")
    os.makedirs(store, exist_ok=True)
    p = subprocess.Popen([probe, target, store], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().startswith("probe ready")
    bare = []
    for i, path in enumerate(payloads):
        t0 = copy(path, target)
        line = p.stdout.readline().split()
        if int(line[1]) <= 0:
            sys.exit(f"{name}: the bare reader did not store the copy")
        if i:
            bare.append((int(line[2]) / 1e6 - t0) * 1000)
        time.sleep(0.3)
    p.kill()
    p.wait()
    prefs(True)
    o, b = statistics.median(ours), statistics.median(bare)
    print(f"copy-to-stored {name:14s} program p50 {o:8.1f} ms   bare GTK p50 {b:8.1f} ms   ratio {o / max(b, 0.001):5.2f} (target <= 2)", flush=True)
    if o / max(b, 0.001) > 2:
        missed.append("copy-to-stored " + name)

texts = {}
for label, size in (("1 KB text", 1024), ("1 MiB text", 1 << 20)):
    files = []
    for i in range(rounds + 1):
        path = os.path.join(tmp, f"t{size}-{i}.txt")
        body = (f"round {i} " + "abcdefghij" * (size // 10 + 1))[:size]
        open(path, "w").write(body)
        files.append(path)
    phase(label, "UTF8_STRING", files)
pngs = []
for i in range(rounds + 1):
    path = os.path.join(tmp, f"p{i}.png")
    open(path, "wb").write(png_1080p(i))
    pngs.append(path)
phase("1920x1080 PNG", "image/png", pngs)

# Recognition: the command line tool's rounds, then the program's (the page
# starts when START-OCR is copied), so the two never share the machine.
subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", os.path.join(tmp, "hello.png")], check=True)
time.sleep(1.5)
def tesseract(env):
    times = []
    for i in range(rounds):
        t = time.monotonic()
        subprocess.run(["tesseract", os.path.join(tmp, "hello.png"), "-", "-l", "eng"], capture_output=True, env=env)
        times.append((time.monotonic() - t) * 1000)
    return statistics.median(times[1:])
cli = tesseract(os.environ)
# The program recognises on one thread; the tool's OpenMP team on a busy
# machine is slower and noisier, so the one-thread run is shown beside it.
cli1 = tesseract(dict(os.environ, OMP_THREAD_LIMIT="1"))
subprocess.run(["bash", "-c", "printf START-OCR | xclip -selection clipboard -i"], check=True)
def reports(step, n, secs):
    deadline = time.monotonic() + secs
    while True:
        got = [json.loads(l[4:]) for l in open(app_out) if l.startswith("E2E {") and f'"step":"{step}"' in l]
        if len(got) >= n or time.monotonic() > deadline:
            return got
        time.sleep(0.2)
ocr = reports("ocr", rounds, 300)
assert len(ocr) == rounds and ocr[-1].get("text") == "Hello 2024", ocr[-1:]
o = statistics.median(r["ms"] for r in ocr[1:])
# The program recognises on one thread: the one-thread command is the fair
# yardstick, the default one (an OpenMP team) is shown beside it.
print(f"recognition     program p50 {o:8.1f} ms   tesseract, one thread, p50 {cli1:8.1f} ms   ratio {o / cli1:5.2f} (target <= 1.1)")
print(f"                                      tesseract, default, p50 {cli:8.1f} ms   ratio {o / cli:5.2f}", flush=True)
if o / cli1 > 1.1:
    missed.append("recognition")

reports("want-paste", 1, 60)
subprocess.run(["xdotool", "windowactivate", box])
pastes = reports("paste", rounds, 120)
time.sleep(1)
got = [l.split(None, 2) for l in open(os.path.join(tmp, "pastebox.out")) if l.startswith("arrived ")]
assert len(got) == len(pastes) == rounds, (len(got), len(pastes))
assert all(g[2].strip() == "START-OCR" for g in got), got[:1]
lat = sorted(float(g[1]) - p["at"] for g, p in zip(got, pastes))
p95 = lat[min(len(lat) - 1, int(round(0.95 * (len(lat) - 1))))]
print(f"paste           request to text in the window p50 {statistics.median(lat):6.1f} ms   p95 {p95:6.1f} ms (target p95 < 150)")
if p95 >= 150:
    missed.append("paste")
print("targets missed: " + ", ".join(missed) if missed else "every target met", flush=True)
sys.exit(1 if missed else 0)
PY
) || rc=$?
e2e_wait_exit "$APP_PID" 60
exit "$rc"
