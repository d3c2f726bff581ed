#!/usr/bin/env bash
# The media library's web app in the real program, driven by Chromium
# (playwright-core) over 127.0.0.1: root A holds 130 generated JPEGs, root B a
# WebM of over 8 MiB (ffmpeg, libvpx). The login page shows its error line for
# /login?e=1 and after a wrong password; the right one shows 120 tiles, then
# "共 131 项" once scrolled; two quick chip clicks show root B only; the
# viewer's next crosses the page boundary; the WebM plays in the viewer and a
# seek near its end plays on, every answer a 206 of at most 8 MiB; a video
# tile whose thumbnail fails shows its first frame; an en-US browser gets
# English, zh-TW Chinese; a refresh after a new file redraws the chips' counts,
# and on a phone a long caption under a tall picture ends on the screen; after
# a new password (set_media_password from the dock page) the next request
# lands on /login; logout.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-240}
E2E_APP_LIMIT=${E2E_APP_LIMIT:-220}
e2e_enter_xvfb_openbox "$@"
e2e_setup
E2E_EXPECT_SECS=60

command -v ffmpeg >/dev/null || e2e_fail "ffmpeg is missing (scripts/install-deps.sh installs it)"
A="$E2E_TMP/media/A"
B="$E2E_TMP/media/B"
mkdir -p "$A" "$B"
ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=1 -frames:v 130 "$A/img%03d.jpg"
# Newest first: img001 is the newest.
now=$(date +%s)
for i in $(seq 1 130); do touch -d "@$((now - 100 - i))" "$A/$(printf 'img%03d.jpg' "$i")"; done
ffmpeg -loglevel error -f lavfi -i "nullsrc=s=320x240:r=25,geq=lum='random(1)*255':cb=128:cr=128" -t 2 \
  -c:v libvpx -deadline realtime -cpu-used 8 -qmin 0 -qmax 2 -b:v 50M "$E2E_TMP/part.webm"
ffmpeg -loglevel error -stream_loop 3 -i "$E2E_TMP/part.webm" -c copy "$B/clip.webm"
size=$(stat -c %s "$B/clip.webm")
[ "$size" -gt 8388608 ] || e2e_fail "the WebM is only $size bytes"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])')
e2e_write_prefs "{\"mediaWebEnabled\": true, \"mediaWebPort\": $PORT, \"mediaRoots\": [{\"name\": \"A\", \"path\": \"$A\"}, {\"name\": \"B\", \"path\": \"$B\"}]}"
# The first password's record, made by the argon2 tool with the program's parameters.
SALT=0123456789abcdef
HASH=$(printf '%s' 'first pass' | argon2 "$SALT" -id -t 2 -k 19456 -p 1 -l 32 -r)
mkdir -p "$TAVIX_LOCAL_DIR"
python3 - "$TAVIX_LOCAL_DIR/mediaweb.json" "$SALT" "$HASH" <<'PY'
import base64, json, sys
json.dump({"salt": base64.b64encode(sys.argv[2].encode()).decode(),
           "hash": base64.b64encode(bytes.fromhex(sys.argv[3])).decode()}, open(sys.argv[1], "w"))
PY

# The dock page sets a new password when the test says so.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep } = e2ePage(1);
  await report({ step: 'ready' });
  for (;;) {
    let m = {};
    try { m = await invoke('get_sync_meta', {}); } catch (e) {}
    if (m.status === 'go-newpw') {
      try { await invoke('set_media_password', { password: 'second pass' }); await report({ step: 'newpw-done' }); }
      catch (e) { await report({ step: 'newpw-failed ' + e }); }
      return;
    }
    await sleep(100);
  }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"
e2e_wait_line "$APP_OUT" '"step":"ready"' 60
e2e_wait_for 30 "the web app on port $PORT" curl -sf -o /dev/null "http://127.0.0.1:$PORT/login"

# A picture taller than a phone's screen, for the caption under it.
ffmpeg -loglevel error -f lavfi -i testsrc=size=60x1800 -frames:v 1 "$E2E_TMP/tall.jpg"
E2E_APP_OUT="$APP_OUT" node "$E2E_ROOT/tests/e2e/lib/mediaweb_browser.mjs" "http://127.0.0.1:$PORT" "$TAVIX_CONFIG_DIR" "$A" "$E2E_TMP/tall.jpg" \
  >"$E2E_TMP/browser.out" 2>&1 || { cat "$E2E_TMP/browser.out" >&2; e2e_fail "the browser steps failed"; }
cat "$E2E_TMP/browser.out"
e2e_ok "login, tiles, chips, viewer, video ranges, fallbacks, languages, a new password, logout"
