#!/usr/bin/env bash
# The program's three servers (the agent API, the phone server, the media web
# app) on the real program, tried as a hostile LAN tries them: many source
# addresses (127.x), slow bodies, clients that never read, thousands of idle
# connections, login storms, bodies held in memory, doubled Host lines, and
# another local user reading the secret files. The clients are
# tests/e2e/lib/hostile.py; its header says what each scenario does.
#
# The program starts with all three on (the phone server and the media web
# app switched on and given a password from the dock page, so the program
# writes phone.json, mediaweb.json and prefs.json itself; the media root holds
# a 50 MB file). Then, for each server, while a normal client on 127.0.0.200
# asks every 0.2 s and must be answered within 1 s every time:
#   quiet    no attack (the test's own check that the normal client is answered)
#   trickle  4 addresses x 32 connections trickling a 1,000,000-byte body
#   noread   128 clients with valid credentials asking for the 50 MB file
#            (the agent: its largest answer) and never reading
#   many     2,000 idle or half-head connections from 100 addresses
#   bodies   128 unauthenticated connections each sending most of a 1 MB
#            body, held open: growth < 100 MB
#   storm    media: 48 wrong logins in flight from 250 addresses; the owner's
#            login from a fresh address answers within 2 s; growth < 100 MB
#   storm1   media: the same with 32 wrong logins from one address
#   host     two Host lines, and HTTP/1.1 without Host: 400
# and once: prefs.json, agent.json, phone.json, mediaweb.json (and vault.json
# when there is one) are 0600, the config and local folders 0700, and another
# local user (made with useradd when the script runs as root; skipped
# otherwise) reads none of them.
#
# Every scenario runs, and the script ends listing those that failed.
#   HOSTILE_SECS=6             each scenario's load window in seconds (20 shows
#                              the same faults as 6, only later)
#   HOSTILE_SERVERS="agent phone media"   HOSTILE_ONLY="quiet trickle ..."
# The memory bounds need the allocator the program ships with: on a
# sanitizer build the quarantine of freed blocks is kept small (8 MB), else
# it alone would hold 256 MB of freed bodies.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
HOSTILE_SECS=${HOSTILE_SECS:-6}
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-$(( 300 + 30 * HOSTILE_SECS ))}
E2E_APP_LIMIT=${E2E_APP_LIMIT:-$E2E_TIME_LIMIT}
e2e_enter_xvfb_openbox "$@"
e2e_setup
export HOSTILE_SECS
SERVERS=${HOSTILE_SERVERS:-agent phone media}
ONLY=${HOSTILE_ONLY:-quiet trickle noread many storm storm1 bodies host modes}
wanted() { [[ " $ONLY " == *" $1 "* ]]; }

# (Not ldd | grep -q: under pipefail, grep's early exit can fail ldd.)
if [[ "$(ldd "$TAVIX_BIN" 2>/dev/null)" == *libasan* ]]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=8"
  echo "(a sanitizer build: memory figures are its allocator's, quarantine 8 MB)"
fi

read -r PPORT MPORT < <(e2e_free_port 2)
ROOT="$E2E_TMP/media/root"
mkdir -p "$ROOT"
head -c 52428800 /dev/urandom >"$ROOT/big.mp4"
OWNER='owner pass 1234'
e2e_write_prefs "{\"agentEnabled\": true, \"phoneEnabled\": false, \"phonePort\": $PPORT,
  \"mediaWebEnabled\": true, \"mediaWebPort\": $MPORT, \"mediaRoots\": [{\"name\": \"R\", \"path\": \"$ROOT\"}]}"

# The page switches the phone server on and sets the media password, so the
# program itself writes prefs.json, phone.json and mediaweb.json.
e2e_page_script "$E2E_TMP/dock.js" <<JS
(async () => {
  const { report } = e2ePage(1);
  try { await invoke('set_phone_enabled', { on: true }); await report({ phone: 'on' }); }
  catch (e) { await report({ phone: 'failed ' + e }); }
  try { await invoke('set_media_password', { password: '$OWNER' }); await report({ media: 'set' }); }
  catch (e) { await report({ media: 'failed ' + e }); }
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"
E2E_EXPECT_SECS=90
e2e_expect '{"phone":"on"}'
e2e_expect '{"media":"set"}'
AJ="$TAVIX_LOCAL_DIR/agent.json"
PJ="$TAVIX_LOCAL_DIR/phone.json"
e2e_wait_for 60 "agent.json" test -s "$AJ"
read -r AURL ATOKEN < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["url"], d["token"])' "$AJ")
APORT=${AURL##*:}
e2e_wait_for 60 "the phone server on port $PPORT" curl -s -o /dev/null "http://127.0.0.1:$PPORT/phone/hello"
PTOKEN=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$PJ")
[[ "$PTOKEN" =~ ^[0-9a-f]{64}$ ]] || e2e_fail "phone.json holds no token: $(cat "$PJ")"
e2e_wait_for 60 "the media web app on port $MPORT" curl -sf -o /dev/null "http://127.0.0.1:$MPORT/login"
COOKIE=$(curl -s -o /dev/null -D - --data-urlencode "password=$OWNER" "http://127.0.0.1:$MPORT/login" | tr -d '\r' |
  sed -n 's/^Set-Cookie: \(tavix_media=[0-9a-f]*\);.*/\1/p')
[ -n "$COOKIE" ] || e2e_fail "the owner's login gave no session"
PID=$(pgrep -P "$APP_PID" | head -n 1)
[ -n "$PID" ] && [ -r "/proc/$PID/status" ] || e2e_fail "no program process under $APP_PID"

CFG="$E2E_TMP/hostile.json"
python3 - "$CFG" "$PID" "$APORT" "$ATOKEN" "$PPORT" "$PTOKEN" "$ROOT/big.mp4" "$MPORT" "$COOKIE" "$OWNER" <<'PY'
import json, sys
a = sys.argv[1:]
json.dump({"pid": int(a[1]),
           "agent": {"port": int(a[2]), "token": a[3]},
           "phone": {"port": int(a[4]), "token": a[5], "file": a[6]},
           "media": {"port": int(a[7]), "cookie": a[8], "password": a[9], "file": "/m/0/big.mp4"}},
          open(a[0], "w"))
PY
e2e_ok "the three servers run: agent $APORT, phone $PPORT, media $MPORT (program $PID)"

FAILED=()
failed() { FAILED+=("$1"); echo "FAILED: $1"; }

# The secret files and their folders.
if wanted modes; then
  bad=""
  for f in "$TAVIX_CONFIG_DIR/prefs.json" "$AJ" "$PJ" "$TAVIX_LOCAL_DIR/mediaweb.json" \
    "$TAVIX_CONFIG_DIR/vault.json" "$TAVIX_LOCAL_DIR/vault.json"; do
    case "$f" in */vault.json) [ -e "$f" ] || continue ;; esac
    [ -e "$f" ] || e2e_fail "the program wrote no $f"
    m=$(stat -c %a "$f")
    echo "  $(basename "$f") $m"
    [ "$m" = 600 ] || bad+=" $(basename "$f") is $m;"
  done
  for d in "$TAVIX_CONFIG_DIR" "$TAVIX_LOCAL_DIR"; do
    m=$(stat -c %a "$d")
    echo "  $(basename "$d")/ $m"
    [ "$m" = 700 ] || bad+=" $(basename "$d")/ is $m;"
  done
  if [ -z "$bad" ]; then e2e_ok "modes: the secret files 0600, the folders 0700"; else failed "modes:${bad%;}"; fi

  if [ "$(id -u)" = 0 ] && command -v useradd >/dev/null; then
    OTHER=tavixe2eother
    if ! id -u "$OTHER" >/dev/null 2>&1; then
      useradd -M -r -s /usr/sbin/nologin "$OTHER"
      MADE_OTHER=1
      trap 'rc=$?; userdel "$OTHER" 2>/dev/null; (exit $rc); e2e_cleanup' EXIT
    fi
    as_other() { setpriv --reuid="$(id -u "$OTHER")" --regid="$(id -g "$OTHER")" --clear-groups "$@"; }
    # The scratch folder opened as a home folder is (mktemp makes it 0700,
    # which alone would keep everyone out), and a file there the other user
    # must be able to read, so a refusal below is the secret file's own.
    chmod 755 "$E2E_TMP"
    printf 'open' >"$E2E_TMP/open.txt"
    chmod 644 "$E2E_TMP/open.txt"
    [ "$(as_other cat "$E2E_TMP/open.txt" 2>/dev/null)" = open ] || e2e_fail "the other user cannot read even an open file"
    read_by=""
    for f in "$TAVIX_CONFIG_DIR/prefs.json" "$AJ" "$PJ" "$TAVIX_LOCAL_DIR/mediaweb.json" \
      "$TAVIX_CONFIG_DIR/vault.json" "$TAVIX_LOCAL_DIR/vault.json"; do
      [ -e "$f" ] || continue
      if as_other cat "$f" >/dev/null 2>&1; then read_by+=" $(basename "$f")"; fi
    done
    chmod 700 "$E2E_TMP"
    if [ "${MADE_OTHER:-}" = 1 ]; then userdel "$OTHER" 2>/dev/null || true; trap e2e_cleanup EXIT; fi
    if [ -z "$read_by" ]; then e2e_ok "another local user reads none of the secret files"
    else failed "modes: another local user read$read_by"; fi
  else
    echo "skipped: another local user's read (needs root to make one with useradd)"
  fi
fi

alive() {
  kill -0 "$PID" 2>/dev/null || e2e_fail "the program ended (during or before $1)"
}

# run <scenario> <server>: prints hostile.py's lines; a failure is recorded,
# a scenario the test could not run ends the script.
run() {
  local rc=0 t0
  alive "$1, $2"
  t0=$(date +%s)
  python3 "$E2E_ROOT/tests/e2e/lib/hostile.py" "$CFG" "$1" "$2" || rc=$?
  echo "  ($1, $2: $(( $(date +%s) - t0 )) s)"
  case "$rc" in
    0) ;;
    1) failed "$1, $2" ;;
    *) e2e_fail "the scenario $1 on $2 could not be run (exit $rc)" ;;
  esac
}

for server in $SERVERS; do
  # The bodies before the storms: a storm's freed memory, kept by the
  # allocator, would take the bodies in and hide their growth.
  for s in quiet trickle noread many bodies storm storm1 host; do
    wanted "$s" || continue
    case "$s" in storm | storm1) [ "$server" = media ] || continue ;; esac
    run "$s" "$server"
  done
done
alive "the last scenario"
grep -q 'ERROR: AddressSanitizer\|runtime error:' "$APP_ERR" && e2e_fail "the sanitizers reported an error"

if [ "${#FAILED[@]}" -gt 0 ]; then
  list=$(printf '%s; ' "${FAILED[@]}")
  e2e_fail "${#FAILED[@]} scenario(s) failed: ${list%; }"
fi
e2e_ok "every scenario held"
