#!/usr/bin/env bash
# The GTK shell's own tests (tests/shell/gui) need an X server and a window
# manager: window operations and events, the bridge and the custom schemes
# driven from a real page, keys typed through GTK's XIM module.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
TAVIX_BIN="$BUILD_DIR/tests/shell/shell_gui_test"
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
# Its data folder goes under the script's own, which the cleanup removes once
# the web processes it started have ended with it.
TMPDIR="$E2E_TMP" "$TAVIX_BIN" --gtest_brief=1 || e2e_fail "shell_gui_test failed"
e2e_ok "shell_gui_test passed"
