# Ending a window manager a script started (sourced by common.sh and by
# scripts/test.sh for the shared server's).

# e2e_stop_wm <pid...>: ends window managers this script started. openbox
# can hang in its own exit: when an extension's event arrives while it closes
# its display, libXext's hook asks the server about the extension under the
# display lock Xlib already holds, and the process waits on itself forever.
# One still there after three seconds is killed.
# Safe under `set -e`: a manager already gone, or ended by the signal, is no
# failure here.
e2e_stop_wm() {
  local p i left=""
  for p in "$@"; do kill "$p" 2>/dev/null || true; done
  for i in $(seq 30); do
    left=""
    for p in "$@"; do
      if e2e__running "$p"; then left="$left $p"; fi
    done
    [ -n "$left" ] || break
    sleep 0.1  # polls the condition above, three seconds at most
  done
  if [ -n "$left" ]; then kill -KILL $left 2>/dev/null || true; fi
  for p in "$@"; do wait "$p" 2>/dev/null || true; done
}

# Whether process <pid> runs (a zombie, ended but not yet waited for, does not).
e2e__running() {
  local state
  [ -n "$1" ] || return 1
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ]
}
