// The registered command rows against the full list of page commands: every
// row must be one of these names with the same kind, so the table only grows
// toward the list.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <set>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "support/test_program.h"

namespace tavix::kernel {
namespace {

using K = CommandKind;


// Commands that act on the calling window, and those that take the shared state.
const std::string_view kTakesWindow[] = {"clip_edit_layout", "close_note",           "ctx_copy_text",
                                         "drag_clip_files",  "get_note_target",      "note_resize",
                                         "set_clip_edit_layout", "notebook_paste_back"};
const std::string_view kTakesState[] = {"apply_sync_state", "get_clip_edit_target", "get_ctx_menu",
                                        "get_dock_menu",    "get_edit_target",      "get_editor_prefill",
                                        "get_editor_view",  "get_settings_view",    "get_sync_state",
                                        "list_items",       "open_clip_edit",       "open_editor",
                                        "open_settings"};

bool has_param(const CommandRow& row, ParamKind k) {
  for (const auto& p : row.params)
    if (p.kind == k) return true;
  return false;
}

TEST(CommandListTest, ListIsComplete) {
  std::set<std::string_view> names;
  size_t counts[3] = {0, 0, 0};
  for (const auto& c : kAllCommands) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    ++counts[static_cast<int>(c.kind)];
    EXPECT_GE(c.name.size(), 4u);
    EXPECT_LE(c.name.size(), 28u);
  }
  EXPECT_EQ(names.size(), 207u);
  // copy_phone_token is asynchronous here: the clipboard's writer waits
  // for the main thread, so the write runs on the blocking pool. vault_rows
  // too: a large vault is filtered on a worker, never on the main thread.
  EXPECT_EQ(counts[static_cast<int>(K::Sync)], 106u);
  EXPECT_EQ(counts[static_cast<int>(K::Async)], 91u);
  EXPECT_EQ(counts[static_cast<int>(K::Dispatcher)], 10u);
}

TEST(CommandListTest, RegisteredRowsAreInTheList) {
  ::unsetenv("TAVIX_E2E");
  tavix::testing::ProgramRig rig;
  const CommandTable& t = rig.program->table();
  EXPECT_GT(t.size(), 0u);
  for (const auto& row : t.rows()) {
    const NameKind* match = nullptr;
    for (const auto& c : kAllCommands)
      if (c.name == row.name) match = &c;
    ASSERT_NE(match, nullptr) << row.name << " is not a page command";
    EXPECT_EQ(kind_name(row.kind), kind_name(match->kind)) << row.name;
    bool window_cmd = std::find(std::begin(kTakesWindow), std::end(kTakesWindow), row.name) != std::end(kTakesWindow);
    bool state_cmd = std::find(std::begin(kTakesState), std::end(kTakesState), row.name) != std::end(kTakesState);
    EXPECT_EQ(has_param(row, ParamKind::Window), window_cmd) << row.name;
    EXPECT_EQ(has_param(row, ParamKind::St), state_cmd) << row.name;
    EXPECT_EQ(t.find(row.name), &row);
  }
}

TEST(CommandListTest, TestOnlyRowsOnlyWithTheE2eSwitch) {
  ::setenv("TAVIX_E2E", "1", 1);
  tavix::testing::ProgramRig with_rig;
  ::unsetenv("TAVIX_E2E");
  tavix::testing::ProgramRig without_rig;
  const CommandTable& with = with_rig.program->table();
  const CommandTable& without = without_rig.program->table();
  for (const char* name : {"__test_echo", "__test_echo_async", "__test_open_window", "__test_eval"}) {
    EXPECT_NE(with.find(name), nullptr) << name;
    EXPECT_EQ(without.find(name), nullptr) << name;
  }
}

TEST(CommandTableTest, FindsEveryNameOfAFullTable) {
  CommandTable t;
  for (const auto& c : kAllCommands)
    t.add(CommandRow{std::string(c.name), c.kind, {}, [](const CallContext&, const Args&) -> Result<nlohmann::json> {
                       return Error{"x"};
                     }, nullptr});
  t.freeze();
  for (const auto& c : kAllCommands) {
    const CommandRow* r = t.find(c.name);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->name, c.name);
  }
  for (std::string_view miss : {"", "q", "quit_", "Quit", "list_item", "list_itemss", "open_vault "})
    EXPECT_EQ(t.find(miss), nullptr) << miss;
}

TEST(CommandTableDeathTest, RepeatedNameAborts) {
  auto h = [](const CallContext&, const Args&) -> Result<nlohmann::json> { return Error{"x"}; };
  EXPECT_DEATH(
      {
        CommandTable t;
        t.add(sync_command("quit", {}, h));
        t.add(sync_command("quit", {}, h));
      },
      "repeated");
}

TEST(CommandTableDeathTest, TheProgramsTableTakesOnlyListedNamesAndKinds) {
  auto h = [](const CallContext&, const Args&) -> Result<nlohmann::json> { return Error{"x"}; };
  EXPECT_DEATH(
      {
        CommandTable t;
        t.add(sync_command("quit_now", {}, h));
      },
      "not a page command");
  EXPECT_DEATH(
      {
        CommandTable t;
        t.add(async_command("quit", {}, h));  // "quit" is a sync command
      },
      "not a page command");
  // A table for the mechanics' own tests takes any name.
  CommandTable any(CommandTable::Names::Any);
  any.add(sync_command("quit_now", {}, h));
  EXPECT_NE(any.find("quit_now"), nullptr);
}

}  // namespace
}  // namespace tavix::kernel
