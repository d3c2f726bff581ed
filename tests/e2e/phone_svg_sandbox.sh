#!/usr/bin/env bash
# A picture that carries a script, fetched as the phone would open it: the
# phone server's files/raw in the real program answers an SVG holding a
# script, and Chromium opens that address as a page. The script must not run
# (the answer is sandboxed), while the same file served without the sandbox
# by a plain server runs it, so the check can tell the two apart. The
# page's DOM is read back with --dump-dom: the script marks the root element.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150}
e2e_enter_xvfb "$@"
e2e_setup

command -v chromium >/dev/null || e2e_fail "chromium is missing (scripts/install-deps.sh installs it)"
read -r PORT PLAIN < <(e2e_free_port 2)
e2e_write_prefs "{\"phoneEnabled\": true, \"phonePort\": $PORT}"
e2e_start_app

pics="$E2E_TMP/pics"
mkdir -p "$pics"
cat >"$pics/x.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>document.documentElement.setAttribute('data-ran', 'yes')</script><rect width="10" height="10" fill="green"/></svg>
SVG

# The DOM of an address opened as a page in a headless Chromium.
dom() {
  timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$E2E_TMP/chromium" \
    --dump-dom "$1" 2>/dev/null
}

python3 -m http.server "$PLAIN" --bind 127.0.0.1 --directory "$pics" >/dev/null 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_for 10 "the plain server" curl -sf -o /dev/null "http://127.0.0.1:$PLAIN/x.svg"
dom "http://127.0.0.1:$PLAIN/x.svg" | grep -q 'data-ran="yes"' ||
  e2e_fail "the script did not run even without the sandbox: the check proves nothing"
e2e_ok "served without the sandbox, the SVG's script runs in Chromium"

e2e_wait_for 30 "the phone server on port $PORT" curl -s -o /dev/null "http://127.0.0.1:$PORT/phone/hello"
TOKEN=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$TAVIX_LOCAL_DIR/phone.json")
url="http://127.0.0.1:$PORT/phone/files/raw?token=$TOKEN&path=$pics/x.svg"
head=$(curl -sf -D - -o /dev/null "$url")
grep -qi '^Content-Type: image/svg+xml' <<<"$head" || e2e_fail "files/raw answered: $head"
grep -qi '^Content-Security-Policy: sandbox' <<<"$head" || e2e_fail "no sandbox on files/raw: $head"
page=$(dom "$url")
grep -q '<rect' <<<"$page" || e2e_fail "Chromium did not show the SVG: $page"
if grep -q 'data-ran="yes"' <<<"$page"; then e2e_fail "the SVG's script ran in the phone server's origin: $page"; fi
e2e_ok "the phone's files/raw answers the SVG sandboxed: Chromium shows it and its script does not run"

kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 15
[ "$E2E_RC" = 0 ] || e2e_fail "termination ended the program with code $E2E_RC"
e2e_ok "the program ends with code 0"
