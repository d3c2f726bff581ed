#!/usr/bin/env bash
# The skill's command-line client against the real program: the program
# (agent API on, HOME a scratch folder with a ~/.claude) installs the skill
# for Claude Code through install_skill, as the agent tab's 安装 does; then
# the pytest suite tests/skill_client/ runs
# $HOME/.claude/skills/tavixdock/dock.cmd as an agent would, the discovery
# file found where the client looks by default ($XDG_DATA_HOME).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-300}
E2E_APP_LIMIT=280
e2e_enter_xvfb_openbox "$@"
e2e_setup
e2e_start_openbox
# The program's local folder is the default one, where the client looks.
unset TAVIX_LOCAL_DIR
export HOME="$E2E_TMP/home"
mkdir -p "$HOME/.claude"
AJ="$XDG_DATA_HOME/app.tavix.dock/agent.json"

e2e_write_prefs '{"agentEnabled": true}'
e2e_page_script "$E2E_TMP/dock.js" <<'JS'
(async () => {
  const { report, step } = e2ePage(6000);
  let installed;
  try {
    installed = { ok: await invoke('install_skill', { agentId: 'claude' }) };
  } catch (e) {
    installed = { error: String(e) };
  }
  await report({ installed });
  await step('quit');
  await invoke('quit', {});
})();
JS
e2e_start_app_script "$E2E_TMP/dock.js"
E2E_EXPECT_SECS=30
# The answer is in the program's language; the path is the same in both.
e2e_expect '{"installed":{"ok":"'
grep -qF "$HOME/.claude/skills/tavixdock\"}}" "$APP_OUT" || e2e_fail "install_skill did not answer with the skill folder"
for f in SKILL.md dock.py dock.cmd .tavixdock.json; do
  [ -f "$HOME/.claude/skills/tavixdock/$f" ] || e2e_fail "no $f in the skill folder"
done
e2e_wait_for 20 "agent.json" test -s "$AJ"
e2e_ok "install_skill wrote the skill for Claude Code"

# pytest's own temporary folders go under the run's, so nothing of them is
# left in /tmp once the script has removed that.
/usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp "$E2E_TMP/pytest" \
  "$E2E_ROOT/tests/skill_client" 2>&1 | tee "$E2E_TMP/pytest.out" ||
  e2e_fail "the client's pytest suite failed"
e2e_ok "the client's pytest suite passed"

e2e_go quit
e2e_wait_exit "$APP_PID" 20
