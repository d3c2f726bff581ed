#!/usr/bin/env bash
# The updater in the real program against the product server fixture
# (tests/product_server/product_server.py) on loopback, named to the program
# as its product site (TAVIX_PRODUCT_SITE). The fixture offers 9.9.9 with a
# small shell-script installer that writes a marker file.
#  - About 4 s after start the dock's strip shows "新版本" and "9.9.9"; a
#    click (xdotool) downloads ("下载 …%"), then the strip shows "重启安装";
#    a click runs the installer (the marker is written) and the program exits
#    with 0, agent.json removed.
#  - Other bytes of the same size: the settings page shows "校验失败（期望 …）"
#    and no marker is written.
#  - A Windows installer ("MZ") with its correct hash: the strip shows the
#    Windows-installer text, nothing runs, the program keeps running.
# The fixture records every request: the update request carries its three
# parameters, and nothing reaches any other server.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-200}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
E2E_EXPECT_SECS=40
E2E_APP_LIMIT=90

# ---- the fixture ------------------------------------------------------------
PS="$E2E_TMP/ps"
mkdir -p "$PS"
python3 "$E2E_ROOT/tests/product_server/product_server.py" "$PS" >"$E2E_TMP/ps.out" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_for 20 "the fixture's port" test -s "$PS/port"
SITE="http://127.0.0.1:$(cat "$PS/port")"
export TAVIX_PRODUCT_SITE=$SITE

MARKER="$E2E_TMP/installer-ran"
# The installer: writes the marker; padded so the download takes a few
# polls at the fixture's slow rate.
{
  printf '#!/bin/sh\necho ran > %s\n' "'$MARKER'"
  head -c 60000 /dev/zero | tr '\0' '#'
  printf '\n'
} >"$E2E_TMP/setup.sh"

# routes <installer file> <sha256 to announce> [served file]: the update
# answer offering 9.9.9 and the installer's route.
routes() {
  python3 - "$PS" "$SITE" "$1" "$2" "${3:-$1}" <<'PY'
import base64, json, os, sys
ps, site, announced, sha, served = sys.argv[1:]
size = os.path.getsize(announced)
body = open(served, "rb").read()
routes = {
    "GET /api/update": {"body": json.dumps({"update": {"version": "9.9.9", "notes": "e2e", "url": site + "/setup",
                                                        "size": size, "sha256": sha, "publishedAt": ""},
                                             "latest": "9.9.9"})},
    "GET /setup": {"body_b64": base64.b64encode(body).decode(), "type": "application/octet-stream", "rate": 30000},
}
open(ps + "/routes.json.tmp", "w").write(json.dumps(routes))
os.replace(ps + "/routes.json.tmp", ps + "/routes.json")
PY
}
sha() { sha256sum "$1" | cut -d' ' -f1; }

# ---- the pages --------------------------------------------------------------
# The dock page reports its update strip whenever it changes (label, second
# line, error line and where it is in the page). With the cue folder
# "/e2e-settings" in the preferences it opens the settings window first.
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, sleep } = e2ePage(1);
  try {
    if ((await invoke('get_prefs', {})).notebookDir === '/e2e-settings') await invoke('open_settings', {});
  } catch (e) {}
  let was = '';
  for (;;) {
    const s = document.getElementById('update-strip');
    if (s) {
      const r = s.getBoundingClientRect();
      const part = (c) => { const e = s.querySelector(c); return e && !e.hidden ? e.textContent : ''; };
      const now = { strip: s.hidden ? '' : part('.upd-label'), version: part('.upd-version'), error: part('.upd-error'),
        x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      const key = JSON.stringify(now);
      if (key !== was) {
        was = key;
        await report(now);
      }
    }
    await sleep(50);
  }
})();
JS
# The settings page reports its update row's result and error lines.
cat >"$E2E_TMP/panel.js" <<'JS'
if (location.pathname.endsWith('settings.html')) (async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  let was = '';
  for (;;) {
    const r = document.getElementById('upd-result');
    const e = document.getElementById('upd-error');
    if (r && e) {
      const now = JSON.stringify({ settings: r.textContent, settingsError: e.hidden ? '' : e.textContent });
      if (now !== was) {
        was = now;
        invoke('__e2e_report', JSON.parse(now));
      }
    }
    await pause(50);
  }
})();
JS

# run_program <case>: fresh data folders for the case, the program started.
run_program() {
  export TAVIX_CONFIG_DIR="$E2E_TMP/$1/config" TAVIX_LOCAL_DIR="$E2E_TMP/$1/local"
  mkdir -p "$TAVIX_CONFIG_DIR" "$TAVIX_LOCAL_DIR"
  export TAVIX_E2E_PANEL_SCRIPT="$E2E_TMP/panel.js"
  local prefs='{"lang": "zh", "agentEnabled": true}'
  [ $# -ge 2 ] && prefs=$2
  e2e_write_prefs "$prefs"
  START=$(date +%s.%N)
  e2e_start_app_script "$E2E_TMP/dock.js"
  APP_OUT_CASE=$APP_OUT
}
# click_strip: a real click on the strip where the page last reported it.
click_strip() {
  local line x y
  line=$(grep -F 'E2E {"strip":' "$APP_OUT" | tail -n 1)
  x=$(sed -n 's/.*"x":\([0-9]*\).*/\1/p' <<<"$line")
  y=$(sed -n 's/.*"y":\([0-9]*\).*/\1/p' <<<"$line")
  [ -n "$x" ] && [ -n "$y" ] || e2e_fail "no strip position in: $line"
  # The strip window's place, found before any tooltip of it (a window
  # named like it) is up.
  [ "${ORIGIN_OF:-}" = "$APP_PID" ] || { e2e_dock_origin; ORIGIN_OF=$APP_PID; }
  # From elsewhere, so the strip's tooltip left by the last click is gone
  # (it would take the click) and the new one has not come up yet.
  xdotool mousemove --sync 400 400 mousemove --sync $((WX + x)) $((WY + y)) click 1
}

# ---- 1: offered, downloaded, run ----------------------------------------------
routes "$E2E_TMP/setup.sh" "$(sha "$E2E_TMP/setup.sh")"
run_program good
e2e_expect '{"strip":"新版本","version":"9.9.9"'
ELAPSED=$(python3 -c "import time,sys; print(time.time() - float(sys.argv[1]))" "$START")
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 3.5 else 1)" "$ELAPSED" ||
  e2e_fail "the offer showed after ${ELAPSED}s, before the check's 4 s delay"
grep -q '"query": "current=[^"&]*&channel=stable&lang=zh"' "$PS/requests.jsonl" ||
  e2e_fail "the update request lacks its parameters: $(cat "$PS/requests.jsonl")"
e2e_wait_for 20 "agent.json" test -s "$TAVIX_LOCAL_DIR/agent.json"
click_strip
e2e_expect '{"strip":"下载 '
e2e_expect '{"strip":"重启安装"'
e2e_ok "offered about ${ELAPSED%.*} s after start, downloaded with progress"
[ -e "$MARKER" ] && e2e_fail "the installer ran before the second click"
click_strip
e2e_wait_exit "$APP_PID" 30
[ "$E2E_RC" = 0 ] || e2e_fail "the program exited with $E2E_RC after starting the installer"
e2e_wait_for 10 "the installer's marker" test -e "$MARKER"
[ -e "$TAVIX_LOCAL_DIR/agent.json" ] && e2e_fail "agent.json is left after the exit"
grep -qF "[upd] started installer $TAVIX_CONFIG_DIR/updates/TavixDock-9.9.9-setup; quitting" "$APP_ERR" ||
  e2e_fail "no start line for the installer"
e2e_ok "the installer ran, the program exited with 0, agent.json removed"
rm -f "$MARKER"

# ---- 2: other bytes of the same size ------------------------------------------
sed 's/^#/%/' "$E2E_TMP/setup.sh" >"$E2E_TMP/other.sh"
routes "$E2E_TMP/setup.sh" "$(sha "$E2E_TMP/setup.sh")" "$E2E_TMP/other.sh"
run_program mismatch '{"lang": "zh", "notebookDir": "/e2e-settings"}'
e2e_expect '{"strip":"新版本","version":"9.9.9"'
e2e_expect '{"settings":"发现新版本 9.9.9'
click_strip
e2e_wait_line "$APP_OUT" '"settingsError":"检查失败：校验失败（期望 '"$(sha "$E2E_TMP/setup.sh" | cut -c1-8)…" 40
[ -e "$MARKER" ] && e2e_fail "a file that failed its check ran"
[ -e "$TAVIX_CONFIG_DIR/updates/TavixDock-9.9.9-setup" ] && e2e_fail "a file that failed its check is kept"
kill -0 "$APP_PID" || e2e_fail "the program ended"
e2e_ok "other bytes of the same size: the checksum failure on the settings page, nothing ran"
kill "$APP_PID"
e2e_wait_exit "$APP_PID" 15

# ---- 3: a Windows installer with its correct hash -------------------------------
{ printf 'MZ'; head -c 4000 /dev/zero; } >"$E2E_TMP/setup.exe"
routes "$E2E_TMP/setup.exe" "$(sha "$E2E_TMP/setup.exe")"
run_program windows
e2e_expect '{"strip":"新版本","version":"9.9.9"'
click_strip
e2e_wait_line "$APP_OUT" '"error":"这个版本提供的是 Windows 安装包，Linux 上的更新请手动安装"' 40
[ -e "$TAVIX_CONFIG_DIR/updates/TavixDock-9.9.9-setup" ] && e2e_fail "the Windows installer is kept"
click_strip  # a second click downloads again and fails the same way; nothing runs
two_failures() { [ "$(e2e_count_lines "$APP_ERR" '[upd] download failed: ')" -ge 2 ]; }
e2e_wait_for 20 "a second failed download" two_failures
kill -0 "$APP_PID" || e2e_fail "the program ended"
e2e_ok "a Windows installer: its text on the strip, nothing ran, the program runs on"
kill "$APP_PID"
e2e_wait_exit "$APP_PID" 15

# Nothing but the fixture was asked.
grep -vq '"path": "/\(api/update\|setup\)"' "$PS/requests.jsonl" &&
  e2e_fail "unexpected requests: $(grep -v '"path": "/\(api/update\|setup\)"' "$PS/requests.jsonl")"
e2e_ok "done"
