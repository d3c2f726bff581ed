#!/bin/sh
# TavixDock's launcher for dock.py. It runs the first Python 3 that really
# answers the client's probe: a program named python3 that prints nothing
# and exits 0 is not an interpreter. The probe's output is taken in here,
# so no scratch file is left behind and nothing an interpreter prints on
# the probe reaches the terminal.
# Only the shell's own words below: the launcher must work on a PATH that
# holds nothing but an interpreter.
case "$0" in
  */*) HERE=${0%/*} ;;
  *) HERE=. ;;
esac
for PY in python3 python; do
  OUT=$("$PY" "$HERE/dock.py" --probe 2>/dev/null) || continue
  case "$OUT" in
    *tavixdock-probe-ok*) exec "$PY" "$HERE/dock.py" "$@" ;;
  esac
done
echo "TavixDock: 这台机器上没找到可用的 Python 3。请安装 Python（https://www.python.org/downloads/），" >&2
echo "或者改用裸 HTTP 方式直接调接口 —— 见 SKILL.md 的附录。" >&2
exit 1
