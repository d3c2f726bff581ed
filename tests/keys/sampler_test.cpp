#include "keys/sampler.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "platform/fake_accessibility.h"

namespace tavix::keys {
namespace {

using platform::A11yRole;
using platform::A11yStates;
using platform::FakeAccessibility;
using platform::FakeNode;
using platform::fake_element;
using Sel = std::vector<std::optional<std::string>>;

TEST(TextField, RolesAndStatesAsATruthTable) {
  const A11yStates on{true, true, true};
  struct Case {
    std::optional<A11yRole> role;
    std::optional<A11yStates> states;
    bool text_field;
  } cases[] = {
      {A11yRole::Entry, on, true},
      {A11yRole::Text, on, true},
      {A11yRole::PasswordText, on, true},
      {A11yRole::SpinButton, on, true},
      {A11yRole::ComboBox, on, true},          // an editable combo box
      {A11yRole::ComboBox, A11yStates{true, true, false}, false},  // a plain drop-down
      {A11yRole::DocumentText, on, false},     // documents are not text fields
      {A11yRole::DocumentWeb, on, false},
      {A11yRole::DocumentFrame, on, false},
      {A11yRole::Other, on, false},
      {A11yRole::Entry, A11yStates{false, true, true}, false},   // not enabled
      {A11yRole::Entry, A11yStates{true, false, true}, false},   // not sensitive
      {A11yRole::Entry, A11yStates{true, true, false}, false},   // read-only
      {std::nullopt, on, false},               // role unreadable
      {A11yRole::Entry, std::nullopt, false},  // states unreadable
  };
  int i = 0;
  for (const Case& c : cases) {
    FakeNode n;
    n.role = c.role;
    n.states = c.states;
    EXPECT_EQ(is_text_field(*fake_element(&n)), c.text_field) << "row " << i;
    ++i;
  }
}

TEST(SelectedText, RangesJoinedSkippingEmptyAndFailedAtMostEight) {
  struct Case {
    const char* name;
    std::optional<Sel> sel;
    int max;
    std::optional<std::string> text;
  } cases[] = {
      {"a, empty, b", Sel{"a", "", "b"}, 256, "a b"},
      {"a failed range", Sel{"a", std::nullopt, "c"}, 256, "a c"},
      {"eight of ten", Sel{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 256, "1 2 3 4 5 6 7 8"},
      {"each range cut to max", Sel{"abcdef", "ghij"}, 3, "abc ghi"},
      {"not trimmed", Sel{" x "}, 256, " x "},
      {"only empty", Sel{"", ""}, 256, std::nullopt},
      {"no ranges", Sel{}, 256, std::nullopt},
      {"no text", std::nullopt, 256, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeNode n;
    n.selections = c.sel;
    EXPECT_EQ(selected_text(*fake_element(&n), c.max), c.text) << c.name;
  }
  FakeNode pw;
  pw.role = A11yRole::PasswordText;
  pw.selections = Sel{"secret"};
  EXPECT_EQ(selected_text(*fake_element(&pw), 256), std::nullopt) << "a password is never read";
}

// A chain under the point: the node at the point, then parents p1..p6.
struct Chain {
  FakeAccessibility a;
  std::vector<FakeNode*> nodes;  // [0] at the point
  explicit Chain(int with_selection_at) {
    FakeNode* parent = nullptr;
    std::vector<FakeNode*> rev;
    for (int i = 6; i >= 0; --i) {
      FakeNode n;
      n.parent = parent;
      if (i == with_selection_at) n.selections = Sel{"level " + std::to_string(i)};
      parent = &a.add(n);
      rev.push_back(parent);
    }
    nodes.assign(rev.rbegin(), rev.rend());
    a.points[{10, 20}] = nodes[0];
    FakeNode focus;
    focus.selections = Sel{"focused"};
    a.focused = &a.add(focus);
  }
};

TEST(Selection, AtAPointClimbsFiveParentsThenTakesTheFocus) {
  struct Case {
    int level;
    std::string text;
  } cases[] = {{0, "level 0"}, {3, "level 3"}, {5, "level 5"}, {6, "focused"}, {-1, "focused"}};
  for (const Case& c : cases) {
    Chain chain(c.level);
    auto s = chain.a.open();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(answer_selection(**s, 1, 10, 20, 256), c.text) << c.level;
    EXPECT_EQ(answer_selection(**s, 0, 10, 20, 256), "focused") << "kind 0 asks the focus only";
  }
  FakeAccessibility empty;
  auto s = empty.open();
  EXPECT_EQ(answer_selection(**s, 1, 1, 1, 256), std::nullopt);
}

TEST(Sampler, QueriesBeforeStartAreNoneAndAnsweredOnTheThreadAfter) {
  Chain chain(2);
  TextFieldFlags flags;
  TextFieldSampler sampler(&chain.a, flags);
  EXPECT_FALSE(sampler.query(0, 0, 0, 4000).has_value());
  sampler.start();
  auto r = sampler.query(1, 10, 20, 256);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(r->get(), "level 2");
  // An asker that gave up loses nothing: the next one is still answered.
  (void)sampler.query(0, 0, 0, 10);
  auto again = sampler.query(0, 0, 0, 4000);
  ASSERT_EQ(again->wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(again->get(), "focused");
}

TEST(Sampler, SamplesTheFocusOnlyWhileAskedAndWritesTheAnswer) {
  FakeAccessibility a;
  FakeNode edit;
  edit.role = A11yRole::Entry;
  a.focused = &a.add(edit);
  TextFieldFlags flags;
  TextFieldSampler sampler(&a, flags);
  sampler.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(flags.result.load()) << "not written while nobody asks";
  flags.query.store(true);
  for (int i = 0; i < 200 && !flags.result.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(flags.result.load());
}

TEST(Sampler, AnUnreachableTreeLogsAndEndsTheThread) {
  std::vector<std::string> logs;
  set_log_sink([&](std::string_view l) { logs.emplace_back(l); });
  FakeAccessibility a;
  a.open_error = "Could not connect: No such file or directory";
  TextFieldFlags flags;
  TextFieldSampler sampler(&a, flags);
  sampler.start();
  std::optional<SelectionReply> r;
  for (int i = 0; i < 200; ++i) {
    r = sampler.query(0, 0, 0, 10);
    if (!r) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  set_log_sink(nullptr);
  EXPECT_FALSE(r.has_value()) << "after the thread ended, queries give none at once";
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "[uia] CUIAutomation 创建失败（Could not connect: No such file or directory）：别的程序里的输入框不会被识别"}));
}

}  // namespace
}  // namespace tavix::keys
