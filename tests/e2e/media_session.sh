#!/usr/bin/env bash
# The media session on the script's own session bus (e2e_setup): mpv (with its MPRIS plugin)
# playing a generated tone under a forced title shows in media_now as
# playing with that title; media_command {idx: 1} pauses it (playerctl says
# Paused, media_now state 2); with no player, the empty state.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-90}
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox

cat >"$E2E_TMP/dock.js" <<'JS'
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const report = (phase, value) => invoke('__e2e_report', { phase, value: JSON.stringify(value) });
  // media_now until it is in the state wanted, for at most 30 s.
  const until = async (state) => {
    let now;
    for (let i = 0; i < 300; i++) {
      now = await invoke('media_now', {});
      if (now.state === state) break;
      await pause(100);
    }
    return now;
  };
  await report('empty', await invoke('media_now', {}));
  await report('playing', await until(1));
  await report('command', await invoke('media_command', { idx: 1 }));
  await report('paused', await until(2));
}));
JS
export TAVIX_E2E_SCRIPT="$E2E_TMP/dock.js"
e2e_start_app
e2e_wait_line "$APP_OUT" '"phase":"empty"' 30
grep -F '"phase":"empty"' "$APP_OUT" | grep -qF '{\"state\":0,\"title\":\"\",\"artist\":\"\",\"album\":\"\",\"source\":\"\",\"positionMs\":0,\"durationMs\":0,\"atEpochMs\":0,\"artRev\":0}' \
  || e2e_fail "with no player: $(grep -F '"phase":"empty"' "$APP_OUT")"
e2e_ok "with no player media_now is the empty state"

mpv --no-video --ao=null --no-config --script=/usr/lib/mpv-mpris/mpris.so --loop=inf \
  --force-media-title="e2e tone" "av://lavfi:sine=frequency=440:duration=30" >"$E2E_TMP/mpv.log" 2>&1 &
E2E_PIDS+=("$!")
e2e_wait_line "$APP_OUT" '"phase":"playing"' 30
grep -F '"phase":"playing"' "$APP_OUT" | grep -qF '\"state\":1,\"title\":\"e2e tone\"' \
  || e2e_fail "while mpv plays: $(grep -F '"phase":"playing"' "$APP_OUT")"
e2e_ok "media_now shows mpv playing the tone's title"

e2e_wait_line "$APP_OUT" '"phase":"paused"' 30
e2e_wait_for 20 "playerctl to say Paused" eval '[ "$(playerctl -p mpv status 2>/dev/null)" = Paused ]'
grep -F '"phase":"paused"' "$APP_OUT" | grep -qF '\"state\":2' \
  || e2e_fail "after media_command: $(grep -F '"phase":"paused"' "$APP_OUT")"
e2e_ok "media_command {idx: 1} pauses mpv and media_now says state 2"
