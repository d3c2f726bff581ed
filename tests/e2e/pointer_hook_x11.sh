#!/usr/bin/env bash
# The pointer hook's X layer (tests/ctxmenu/x11) against a real X server: the
# button grab, grabbed and watched presses, XTest clicks, window facts.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
TAVIX_BIN="$BUILD_DIR/tests/ctxmenu/pointer_hook_x11_test"
e2e_enter_xvfb "$@"
e2e_setup
"$TAVIX_BIN" --gtest_brief=1 || e2e_fail "pointer_hook_x11_test failed"
e2e_ok "pointer_hook_x11_test passed"
