#!/usr/bin/env bash
# The clipboard's X layer (tests/clipcapture/x11) against a real X server:
# the program's own writes, copies made in its own windows after them, a
# write landing while a capture reads, and the older X text types its writes
# are served in.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
TAVIX_BIN="$BUILD_DIR/tests/clipcapture/clipboard_x11_test"
e2e_enter_xvfb "$@"
e2e_setup
"$TAVIX_BIN" --gtest_brief=1 || e2e_fail "clipboard_x11_test failed"
e2e_ok "clipboard_x11_test passed"
