# Shared parts of the end-to-end scripts (sourced, not run on its own).
# Each script runs the real program under an X server with a time limit, so a
# test can never hang: the whole script is re-run inside an Xvfb of its own (or a
# two-monitor Xorg, or the server of its lane in scripts/e2e.sh) and every wait has
# a deadline.

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$E2E_ROOT/$BUILD_DIR" ;; esac
TAVIX_BIN=${TAVIX_BIN:-$BUILD_DIR/tavixdock}
# The X server's folder is removed when the script ends: only one this shell
# names (e2e__start_server) counts, never one from the environment.
unset E2E_XSERVER_DIR
source "$E2E_ROOT/tests/e2e/lib/stop_wm.sh"

# Two X tools as the scripts use them, made safe for a machine where windows
# come and go. This xdotool's window search gives up outright, with "X Error
# of failed request: BadWindow", when a window goes away while it looks
# (tooltips, menus and the web engine's windows do all the time), and prints
# nothing: a search that ends so is made again. And xwininfo given an empty
# id asks the user to click a window and waits for that click for ever: an
# empty id (from a search that found nothing) fails instead.
xdotool() {
  [ "${1:-}" = search ] || { command xdotool "$@"; return; }
  local out err rc i f="${TMPDIR:-/tmp}/e2e-xdotool.$BASHPID"
  for i in 1 2 3 4 5; do
    rc=0
    out=$(command xdotool "$@" 2>"$f") || rc=$?
    err=$(cat "$f" 2>/dev/null)
    case "$err" in *"X Error of failed request"*) ;; *) break ;; esac
  done
  rm -f "$f"
  [ -n "$err" ] && printf '%s\n' "$err" >&2
  [ -n "$out" ] && printf '%s\n' "$out"
  return "$rc"
}
xwininfo() {
  if [ "${1:-}" = -id ] && [ -z "${2:-}" ]; then
    echo "xwininfo: no window id given" >&2
    return 1
  fi
  command xwininfo "$@"
}

# e2e__run_script <display> <limit> [args...]: runs the calling script again
# on that display under its time limit and says so when the limit ended it
# (timeout's 124, or 137 after its KILL), so no run ends non-zero in silence.
e2e__run_script() {
  local disp=$1 limit=$2 rc=0
  shift 2
  timeout -k 5 "$limit" env DISPLAY="$disp" E2E_INSIDE_XVFB=1 BUILD_DIR="$BUILD_DIR" TAVIX_BIN="$TAVIX_BIN" \
    "${E2E_RUN_ENV[@]}" bash "$0" "$@" || rc=$?
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    echo "FAIL [$(basename "$0" .sh)]: ran past its time limit of $limit s" >&2
  fi
  return "$rc"
}

# e2e__start_server <what> <command...>: starts an X server that writes its
# display number to fd 3 once it accepts clients (-displayfd 3), waits for it,
# and sets E2E_XSERVER_DISPLAY; the server ends with this shell, and its
# folder E2E_XSERVER_DIR (made here unless the caller made it, to name files
# in the command) goes with it. Our own start
# rather than xvfb-run: its exit path can turn a passed run into a failure
# with no message (its cleanup runs under `set -e`), and the -displayfd number
# is the server's own choice, free of the lock-file race between scripts.
e2e__start_server() {
  local what=$1 dir i disp=""
  shift
  dir=${E2E_XSERVER_DIR:-$(mktemp -d /tmp/tavix-e2e-x.XXXXXX)}
  "$@" 3>"$dir/display" >"$dir/server.log" 2>&1 &
  E2E_XSERVER_PID=$!
  E2E_XSERVER_DIR=$dir
  trap 'kill "$E2E_XSERVER_PID" 2>/dev/null; wait "$E2E_XSERVER_PID" 2>/dev/null; rm -rf "$E2E_XSERVER_DIR"' EXIT
  for i in $(seq 300); do
    disp=$(head -n 1 "$dir/display" 2>/dev/null || true)
    [ -n "$disp" ] && break
    kill -0 "$E2E_XSERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$disp" ]; then
    echo "$what did not start; its log:" >&2
    tail -n 30 "$dir"/*.log "$dir/server.log" >&2 2>/dev/null || true
    exit 1
  fi
  E2E_XSERVER_DISPLAY=":$disp"
}

e2e__need_program() {
  if [ ! -x "$TAVIX_BIN" ]; then
    echo "missing program: $TAVIX_BIN (build it first)" >&2
    exit 1
  fi
}

E2E_RUN_ENV=()

# Re-runs the calling script inside a fresh X server (1920x1080x24).
e2e_enter_xvfb() {
  if [ -n "${E2E_INSIDE_XVFB:-}" ]; then return 0; fi
  e2e__need_program
  local limit=${E2E_TIME_LIMIT:-90} rc=0
  # The server's own limit outlives the script's; the trap ends it sooner.
  # -noreset: an X server resets when its last client leaves, and refuses
  # whoever connects meanwhile; a test's clients come and go.
  e2e__start_server Xvfb timeout -k 3 $((limit + 15)) Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset
  e2e__run_script "$E2E_XSERVER_DISPLAY" "$limit" "$@" || rc=$?
  exit "$rc"
}

# Re-runs the calling script on a 1920x1080x24 X server where openbox is (or
# is about to be, by e2e_start_openbox) the window manager. scripts/e2e.sh
# starts one such server with openbox for each lane of scripts and names it in
# E2E_SHARED_DISPLAY, saving each script a server and a window manager of its
# own; without it (a script run on its own) this is e2e_enter_xvfb. Only
# scripts that leave nothing behind on the server once their processes end
# (no selection owner outliving them, no change to the server's settings)
# may share it.
e2e_enter_xvfb_openbox() {
  if [ -n "${E2E_INSIDE_XVFB:-}" ] || [ -z "${E2E_SHARED_DISPLAY:-}" ]; then
    e2e_enter_xvfb "$@"
    return 0
  fi
  e2e__need_program
  local rc=0
  E2E_RUN_ENV=(E2E_ON_SHARED=1)
  e2e__run_script "$E2E_SHARED_DISPLAY" "${E2E_TIME_LIMIT:-90}" "$@" || rc=$?
  exit "$rc"
}

# Re-runs the calling script on an X server with two 1920x1080 monitors side
# by side (lib/xorg-two-monitors.conf: the left at 0,0, the right at 1920,0).
# GTK 3 takes monitors from RandR outputs only, and Xvfb has one output however
# many screens it is given, so this is Xorg with the dummy driver; it reads a
# config file outside /etc only when run as root.
e2e_enter_two_monitors() {
  if [ -n "${E2E_INSIDE_XVFB:-}" ]; then return 0; fi
  e2e__need_program
  if [ "$(id -u)" != 0 ]; then
    echo "two monitors need Xorg with the dummy driver, which this test starts as root only" >&2
    exit 1
  fi
  local limit=${E2E_TIME_LIMIT:-90} rc=0
  # The log goes in the server's folder under a name nothing holds yet: Xorg
  # keeps a file already at the log's name as "<name>.old".
  E2E_XSERVER_DIR=$(mktemp -d /tmp/tavix-e2e-x.XXXXXX)
  e2e__start_server Xorg timeout -k 3 $((limit + 15)) Xorg -config "$E2E_ROOT/tests/e2e/lib/xorg-two-monitors.conf" \
    -noreset -nolisten tcp -novtswitch -sharevts -logfile "$E2E_XSERVER_DIR/xorg.log" -displayfd 3
  e2e__run_script "$E2E_XSERVER_DISPLAY" "$limit" "$@" || rc=$?
  exit "$rc"
}

# e2e_free_port [n]: n (default 1) distinct loopback TCP ports nothing listens
# on now, on one line, so scripts run side by side (and other programs on the
# machine) never fight over a fixed one. They come from below the range the
# system takes outgoing connections' ports from (a port picked there can be
# taken by another script's connection before its server binds it), at
# random, each bound until all are chosen so that two are never the same.
e2e_free_port() {
  /usr/bin/python3 - "${1:-1}" <<'PY'
import random, socket, sys
try:
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
except (OSError, ValueError, IndexError):
    low = 32768
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    for _ in range(200 if low > 12000 else 0):
        try:
            s.bind(("", random.randrange(10000, low)))
            break
        except OSError:
            pass
    else:
        s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}

# A scratch folder, fresh data folders, test hooks on, leak reports off (the
# toolkit keeps its caches until exit), cleanup on every exit path.
e2e_setup() {
  E2E_NAME=$(basename "$0" .sh)
  E2E_TMP=$(mktemp -d "/tmp/tavix-e2e-$E2E_NAME.XXXXXX")
  E2E_OUT="$BUILD_DIR/e2e"
  mkdir -p "$E2E_OUT"
  export TAVIX_CONFIG_DIR="$E2E_TMP/config" TAVIX_LOCAL_DIR="$E2E_TMP/local"
  export XDG_CONFIG_HOME="$E2E_TMP/xdg-config" XDG_DATA_HOME="$E2E_TMP/xdg-data" XDG_CACHE_HOME="$E2E_TMP/xdg-cache"
  export TAVIX_E2E=1
  # The program's own web site (update checks, the market, phone pairing) is a
  # closed loopback port unless the script serves one: a test never reaches the
  # real site, and a run needs no network.
  export TAVIX_PRODUCT_SITE="${TAVIX_PRODUCT_SITE-http://127.0.0.1:9}"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$E2E_ROOT/tests/sanitizers/ubsan.supp}"
  export NO_AT_BRIDGE=1
  # Without a runtime folder the sound library makes one under /tmp for each
  # fresh configuration folder, which is every script's; this one goes with
  # the script's folder (e2e_start_pulse names its own server's).
  export PULSE_RUNTIME_PATH="$E2E_TMP/pulse-run"
  # Debian's Python 3 as python3, ahead of any version manager's shim on PATH
  # (a pyenv shim costs most of a second a start, and the client's tests
  # start it twice a command).
  if [ -x /usr/bin/python3 ]; then
    mkdir -p "$E2E_TMP/bin"
    ln -s /usr/bin/python3 "$E2E_TMP/bin/python3"
    export PATH="$E2E_TMP/bin:$PATH"
  fi
  E2E_PIDS=()
  E2E_WM_PIDS=()
  E2E_BUS_PID=""
  trap e2e_cleanup EXIT
  trap 'e2e__stopped "$BASH_COMMAND"' TERM
  e2e_start_session_bus
}

# The time limit ends a script with TERM to its whole process group: the
# command it was waiting on ends, and the script says what that command was,
# where it was called from, and what the program printed, where a bare
# "ran past its time limit" would leave a hang with no trace.
e2e__stopped() {
  # (Bash keeps no line for the command a trap interrupts: the innermost
  # function, or the script itself, is named without one.)
  local i n=${#FUNCNAME[@]} where=""
  [ "$n" -gt 2 ] && where=" in ${FUNCNAME[1]}"
  for ((i = 2; i < n - 1; i++)); do
    where+=" < ${FUNCNAME[i]} (${BASH_SOURCE[i]##*/} line ${BASH_LINENO[i - 1]})"
  done
  [ "$n" -gt 2 ] && where+=" < ${BASH_SOURCE[n - 1]##*/} line ${BASH_LINENO[n - 2]}"
  e2e_fail "stopped at the time limit while running: $1$where"
}

# A session bus of the script's own at a socket in its scratch folder, so the
# program starts no bus of its own (GDBus would launch one that outlives the
# run) and whatever the bus starts for it (the accessibility bus launcher, its
# bus and registry) can be found again at the end: each of them carries this
# bus's address in its environment.
e2e_start_session_bus() {
  E2E_BUS_ADDRESS="unix:path=$E2E_TMP/session.bus"
  export DBUS_SESSION_BUS_ADDRESS=$E2E_BUS_ADDRESS
  unset DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
  dbus-daemon --session --nofork --nopidfile --address="$E2E_BUS_ADDRESS" --print-address=1 \
    >"$E2E_TMP/session.bus.out" 2>&1 </dev/null &
  E2E_BUS_PID=$!
  e2e_wait_line "$E2E_TMP/session.bus.out" "$E2E_BUS_ADDRESS" 30
}

# The processes that carry the script's bus address in their environment
# (the bus, what it started, anything the run started that outlived its
# process group), the script's own shell and this function's left out. Only
# builtins here: a helper process would carry the address too.
e2e_bus_pids() {
  [ -n "${E2E_BUS_ADDRESS:-}" ] || return 0
  local f p v want="DBUS_SESSION_BUS_ADDRESS=$E2E_BUS_ADDRESS" vars
  for f in /proc/[0-9]*/environ; do
    p=${f#/proc/}; p=${p%/environ}
    [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ] && continue
    mapfile -d '' -t vars 2>/dev/null <"$f" || continue
    for v in "${vars[@]}"; do
      [ "$v" = "$want" ] && { echo "$p"; break; }
    done
  done
}

e2e_cleanup() {
  local rc=$? p left i
  set +e  # a process that already ended must not stop the cleanup
  for p in "${E2E_PIDS[@]:-}"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null
  done
  # Three seconds to end, then told, with what they started (the program
  # under its timeout): the next script on a shared server must not meet
  # them, and the script's own limit leaves the cleanup only a few seconds.
  for i in $(seq 30); do
    left=""
    for p in "${E2E_PIDS[@]:-}"; do
      [ -n "$p" ] && kill -0 "$p" 2>/dev/null && left+=" $p"
    done
    [ -n "$left" ] || break
    sleep 0.1
  done
  for p in $left; do
    pkill -KILL -P "$p" 2>/dev/null
    kill -KILL "$p" 2>/dev/null
  done
  wait "${E2E_PIDS[@]:-}" 2>/dev/null
  e2e_stop_wm "${E2E_WM_PIDS[@]:-}"
  # Then the bus and what it started, asked first and then told.
  for i in $(seq 30); do
    left=$(e2e_bus_pids)
    [ -n "$left" ] || break
    [ "$i" = 1 ] && kill $left 2>/dev/null
    [ "$i" = 20 ] && kill -KILL $left 2>/dev/null
    sleep 0.1
  done
  wait 2>/dev/null
  if [ "${E2E_KEEP:-0}" != 1 ]; then rm -rf "$E2E_TMP"; fi
  exit "$rc"
}

e2e_fail() {
  echo "FAIL [$E2E_NAME]: $*" >&2
  if [ -n "${APP_OUT:-}" ] && [ -f "$APP_OUT" ]; then
    echo "--- program stdout" >&2; tail -n 40 "$APP_OUT" >&2
  fi
  if [ -n "${APP_ERR:-}" ] && [ -f "$APP_ERR" ]; then
    echo "--- program stderr" >&2; tail -n 40 "$APP_ERR" >&2
  fi
  exit 1
}

e2e_ok() { echo "ok [$E2E_NAME]: $*"; }

# Starts the program in the background: APP_PID, APP_OUT, APP_ERR.
e2e_start_app() {
  APP_OUT="$E2E_TMP/app.out"
  APP_ERR="$E2E_TMP/app.err"
  # The program's own limit is the script's unless the script sets one: a
  # shorter one would end it mid-test on a slow machine, where the script's
  # waits still had time.
  # timeout's -k runs from any signal it passes on, not only from its own
  # limit: a script's `kill -TERM "$APP_PID"` gives the program that long to
  # end, so it is as long as the longest wait a script gives it (30 s; an
  # exit with sanitizers after a large state took over 3 s on a loaded
  # machine and was killed). The cleanup bounds its own wait.
  timeout -k 40 "${E2E_APP_LIMIT:-${E2E_TIME_LIMIT:-60}}" "$TAVIX_BIN" >"$APP_OUT" 2>"$APP_ERR" &
  APP_PID=$!
  E2E_PIDS+=("$APP_PID")
}

# e2e_start_pastebox: the small window that takes pastes (tests/e2e/lib/pastebox.py);
# sets `box` to its window id. Its lines go to $E2E_TMP/pastebox.out.
e2e_start_pastebox() {
  /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/pastebox.py" >"$E2E_TMP/pastebox.out" 2>&1 &
  E2E_PIDS+=("$!")
  e2e_wait_line "$E2E_TMP/pastebox.out" "pastebox " 20
  box=$(sed -n 's/^pastebox //p' "$E2E_TMP/pastebox.out")
}

# e2e_wait_line <file> <fixed text> [seconds]: waits until a line of the file
# contains the text; fails the test when the deadline passes.
e2e_wait_line() {
  local file=$1 text=$2 secs=${3:-30}
  local deadline=$(( $(date +%s) + secs ))
  while ! grep -qF -- "$text" "$file" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$deadline" ]; then e2e_fail "no line containing: $text"; fi
    if [ -n "${APP_PID:-}" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
      grep -qF -- "$text" "$file" 2>/dev/null && return 0
      e2e_fail "program ended before printing: $text"
    fi
    sleep 0.1
  done
}

# e2e_wait_exit <pid> [seconds]: sets E2E_RC to the exit code, or fails.
# (Not in a $(...) subshell: only this shell can wait for its children.)
e2e_wait_exit() {
  local pid=$1 secs=${2:-15}
  local deadline=$(( $(date +%s) + secs ))
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$deadline" ]; then e2e_fail "program did not exit within ${secs}s"; fi
    sleep 0.1
  done
  E2E_RC=0
  wait "$pid" || E2E_RC=$?
}

# A window manager, for tests that want one. On the shared server openbox
# runs already (and outlives the test); it is only waited for.
e2e_start_openbox() {
  if [ -n "${E2E_ON_SHARED:-}" ]; then
    e2e_wait_for 30 "the shared server's openbox" e2e_has_wm
    return 0
  fi
  openbox --sm-disable >/dev/null 2>&1 &
  local pid=$! i tries=1
  E2E_WM_PIDS+=("$pid")
  for i in $(seq 300); do  # a loaded machine can take seconds
    e2e_has_wm && return 0
    # An openbox that lost its start (the server still settling) is started
    # once more rather than waited for in vain.
    if ! kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 3 ]; then
      openbox --sm-disable >/dev/null 2>&1 &
      pid=$!; tries=$((tries + 1))
      E2E_WM_PIDS+=("$pid")
    fi
    sleep 0.1
  done
  e2e_fail "openbox did not start"
}

# Whether a window manager that follows the EWMH runs on the display.
e2e_has_wm() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

# e2e_pixel <png> <x> <y>: "r g b" of one pixel.
e2e_pixel() {
  convert "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)] %[fx:int(255*p{'"$2"','"$3"'}.g)] %[fx:int(255*p{'"$2"','"$3"'}.b)]' info:
}

# e2e_pixel_near <png> <x> <y> <r> <g> <b> [tolerance]
e2e_pixel_near() {
  local got r g b tol=${7:-12}
  got=$(e2e_pixel "$1" "$2" "$3")
  read -r r g b <<<"$got"
  local dr=$(( r - $4 )) dg=$(( g - $5 )) db=$(( b - $6 ))
  [ ${dr#-} -le "$tol" ] && [ ${dg#-} -le "$tol" ] && [ ${db#-} -le "$tol" ] && return 0
  echo "pixel ($2,$3) is ($got), expected about ($4 $5 $6)" >&2
  return 1
}

# X11 helpers in Debian's python (tests/e2e/lib/xtool.py): panels, shapes.
e2e_xtool() { /usr/bin/python3 "$E2E_ROOT/tests/e2e/lib/xtool.py" "$@"; }

# The dock strip's window: the visible one of dock type. GTK gives its hidden
# leader window the same name, and a window without a title of its own, such
# as a tile's tooltip, takes the program's name, which the search's
# case-blind pattern matches as well.
e2e_dock_wid() {
  local w
  for w in $(xdotool search --onlyvisible --name '^TavixDock$' 2>/dev/null || true); do
    if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DOCK; then
      echo "$w"
      return 0
    fi
  done
}

# e2e_dock_origin: waits (bounded) for the visible strip window and sets WX,
# WY to its upper-left corner on screen (undecorated: the page's origin).
e2e_dock_origin() {
  local wid="" geo
  for _ in $(seq 50); do
    wid=$(e2e_dock_wid)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || e2e_fail "the strip window is not visible"
  geo=$(xwininfo -id "$wid")
  WX=$(sed -n 's/.*Absolute upper-left X: *\([-0-9]*\).*/\1/p' <<<"$geo")
  WY=$(sed -n 's/.*Absolute upper-left Y: *\([-0-9]*\).*/\1/p' <<<"$geo")
  [ -n "$WX" ] && [ -n "$WY" ] || e2e_fail "no window position from xwininfo"
}

# The first four numbers of _NET_WORKAREA: x,y,w,h.
e2e_workarea() { xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f1-4 | tr -d ' '; }

# The panels' window titles, in either language of the program.
declare -A E2E_PANEL_TITLE=([search]='搜索|Search' [clipboard]='剪贴板|Clipboard' [filesearch]='文件搜索|File search'
                            [notebook]='笔记本|Notebook' [vault]='密码|Passwords' [media]='媒体|Media')

# Another program's window, activated (a focus loss for whatever had the focus).
e2e_activate_other() {
  xmessage -name e2eother -geometry 200x100+100+100 "other" 2>/dev/null &
  E2E_PIDS+=("$!")
  local w="" i
  for i in $(seq 100); do w=$(xdotool search --classname '^e2eother$' 2>/dev/null | head -n 1 || true); [ -n "$w" ] && break; sleep 0.1; done
  [ -n "$w" ] || e2e_fail "test window did not appear"
  xdotool windowactivate "$w" 2>/dev/null || true
}

# e2e_write_prefs <json>: the preferences the program starts with.
e2e_write_prefs() {
  mkdir -p "$TAVIX_CONFIG_DIR"
  printf '%s' "$1" >"$TAVIX_CONFIG_DIR/prefs.json"
}

# e2e_start_app_script <file>: starts the program with a script that the
# test hooks run in its dock page.
e2e_start_app_script() {
  export TAVIX_E2E_SCRIPT=$1
  e2e_start_app
}

# e2e_expect <text>: waits for the page's report "E2E <text>", for
# E2E_EXPECT_SECS seconds (30 unless the script sets it).
e2e_expect() { e2e_wait_line "$APP_OUT" "E2E $1" "${E2E_EXPECT_SECS:-30}"; }

# e2e_go <step>: lets a page that waits after its step go on, and returns
# once the page has reported that it went on ({"went":"<step>"} on APP_OUT,
# from step() in lib/page_steps.js). The page polls get_sync_meta, which
# reads sync.json afresh, for the status "go-<step>"; the file is replaced
# whole so the page never reads half of it. The dock page's own sync client
# also writes its status into sync.json (when it starts and after every
# preferences broadcast), which takes a go away before the page saw it: so
# the go is written again whenever the file no longer holds it, until the
# page answers, for E2E_GO_SECS seconds (60 unless the script sets it).
# A script with two programs points APP_OUT (and APP_PID) at the one it
# lets go on.
e2e_go() {
  local want="{\"status\":\"go-$1\"}" went="E2E {\"went\":\"$1\"}" file="$TAVIX_CONFIG_DIR/sync.json"
  local secs=${E2E_GO_SECS:-60} before deadline
  before=$(e2e_count_lines "$APP_OUT" "$went")
  deadline=$(( $(date +%s) + secs ))
  until [ "$(e2e_count_lines "$APP_OUT" "$went")" -gt "$before" ]; do
    if [ -n "${APP_PID:-}" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
      [ "$(e2e_count_lines "$APP_OUT" "$went")" -gt "$before" ] && return 0
      e2e_fail "the program ended before its page went on from the step $1"
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      e2e_fail "the page did not go on from the step $1 within $secs s (no report $went)"
    fi
    if [ "$(cat "$file" 2>/dev/null)" != "$want" ]; then
      printf '%s' "$want" >"$file.tmp"
      mv "$file.tmp" "$file"
    fi
    sleep 0.1
  done
}
# Scripts that run two or more programs on the same folders name each by a
# tag: e2e_start_instance <tag> <seconds> starts one with the page script
# $E2E_TMP/<tag>.js, its output in <tag>.out and <tag>.err, ended after the
# seconds at the latest; its pid is ${E2E_PIDS[-1]}.
e2e_start_instance() {
  TAVIX_E2E_SCRIPT="$E2E_TMP/$1.js" timeout -k 3 "$2" "$TAVIX_BIN" >"$E2E_TMP/$1.out" 2>"$E2E_TMP/$1.err" &
  E2E_PIDS+=("$!")
}
# e2e_wait_instance <tag> <pid> <line> <secs>: e2e_wait_line on that program.
e2e_wait_instance() {
  APP_OUT="$E2E_TMP/$1.out" APP_ERR="$E2E_TMP/$1.err" APP_PID=$2 e2e_wait_line "$E2E_TMP/$1.out" "$3" "$4"
}
# e2e_go_instance <tag> <pid> <step>: e2e_go on that program.
e2e_go_instance() {
  APP_OUT="$E2E_TMP/$1.out" APP_PID=$2 e2e_go "$3"
}
# e2e_count_lines <file> <text>: how many lines of the file hold the text.
e2e_count_lines() {
  local n
  n=$(grep -cF -- "$2" "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

# e2e_go_clear: takes back the last go, so a program started next does not
# find it in sync.json and go on before its own step.
e2e_go_clear() {
  printf '{"status":""}' >"$TAVIX_CONFIG_DIR/sync.json.tmp"
  mv "$TAVIX_CONFIG_DIR/sync.json.tmp" "$TAVIX_CONFIG_DIR/sync.json"
}

# e2e_cue <n>: the page's next cue, a folder name in prefs.json that the page
# polls with get_prefs ("/cue-<n>"), written whole; E2E_CUE_PREFS holds the
# script's other preferences (JSON members, without braces).
e2e_cue() {
  printf '{%s"notebookDir": "/cue-%s"}' "${E2E_CUE_PREFS:+$E2E_CUE_PREFS, }" "$1" >"$TAVIX_CONFIG_DIR/prefs.json.cue"
  mv "$TAVIX_CONFIG_DIR/prefs.json.cue" "$TAVIX_CONFIG_DIR/prefs.json"
}

# e2e_wait_for <seconds> <what> <command...>: runs the command until it
# succeeds; fails the test when the deadline passes. A script may define
# e2e_wait_detail to add what it knows to the failure.
e2e_wait_for() {
  local secs=$1 what=$2; shift 2
  local deadline=$(( $(date +%s) + secs )) detail=""
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      if declare -F e2e_wait_detail >/dev/null; then detail=$(e2e_wait_detail); fi
      e2e_fail "timed out waiting: $what$detail"
    fi
    sleep 0.1
  done
}

# e2e_start_pulse: a private PulseAudio in the test's folder with one null
# sink "e2e" as the default at 50 %, so volume tests touch no real sound
# server. PULSE_PID is the server; calling it again (after killing it)
# starts the same server anew.
e2e_start_pulse() {
  export XDG_RUNTIME_DIR="$E2E_TMP/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse" PULSE_STATE_PATH="$E2E_TMP/pulse-state"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm \
    -L "module-native-protocol-unix" -L "module-null-sink sink_name=e2e" >>"$E2E_TMP/pulse.log" 2>&1 &
  PULSE_PID=$!
  E2E_PIDS+=("$PULSE_PID")
  e2e_wait_for 20 "the private sound server" eval "pactl info >/dev/null 2>&1"
  pactl set-default-sink e2e
  pactl set-sink-volume e2e 50%
}

# A window's state as the window manager keeps it.
e2e_iconic() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
e2e_normal() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; }
e2e_skips_taskbar() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_SKIP_TASKBAR'; }

# e2e_page_script <file>: writes the page script read from stdin to the file,
# after lib/page_steps.js (the page side of e2e_go).
e2e_page_script() { cat "$E2E_ROOT/tests/e2e/lib/page_steps.js" - >"$1"; }

# e2e_ink <png> <x> <y> <w> <h>: how many pixels of the box are ink (darker
# than mid grey): typed text and row texts on the light theme's fields and
# cards, not their borders, placeholders or focus rings.
e2e_ink() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace Gray -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

# e2e_make_locale <locale> (e.g. zh_CN.UTF-8): compiles the locale into the
# scratch folder and points LOCPATH at it, so a test runs in a language the
# machine has not generated, without touching the system.
e2e_make_locale() {
  local name=$1
  mkdir -p "$E2E_TMP/locale"
  localedef -i "${name%%.*}" -f "${name#*.}" "$E2E_TMP/locale/$name" >/dev/null 2>&1 ||
    [ -f "$E2E_TMP/locale/$name/LC_CTYPE" ] || e2e_fail "localedef could not build $name"
  export LOCPATH="$E2E_TMP/locale"
}

# e2e_record_handler <MIME type>...: the desktop's default application for
# each type (a desktop entry in XDG_DATA_HOME, named in XDG_CONFIG_HOME's
# mimeapps.list), which writes each argument it is started with on a line of
# its own to $E2E_TMP/opened.log. A script may append more defaults to the
# list ("type=entry.desktop" lines).
e2e_record_handler() {
  local types
  types=$(printf '%s;' "$@")
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  cat >"$E2E_TMP/record.sh" <<SH
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a" >>'$E2E_TMP/opened.log'; done
SH
  chmod +x "$E2E_TMP/record.sh"
  cat >"$XDG_DATA_HOME/applications/tavix-record.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Record
Exec=$E2E_TMP/record.sh %f
MimeType=$types
NoDisplay=true
DESKTOP
  printf '[Default Applications]\n' >"$XDG_CONFIG_HOME/mimeapps.list"
  printf '%s=tavix-record.desktop\n' "$@" >>"$XDG_CONFIG_HOME/mimeapps.list"
}
