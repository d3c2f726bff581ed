/*
 * Runs text field detection, selection reading, the focus cache and the background sampler against
 * a fake accessibility tree. The early tests call the plain functions on single nodes; the middle
 * ones open a session on the fake and carry one FocusCache from call to call; the last ones put a
 * TextFieldSampler with its own thread on top. The tests change the fake after the session is
 * open, and the session sees the change. The fake's `asked` counters show what an answer cost, so
 * they are zeroed between the call that fills the cache and the call being measured.
 */
#include "keys/sampler.h"

#include <gtest/gtest.h>

#include <functional>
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

// A yes needs one of five roles together with all three states. A role or a set of states that
// can't be read counts as no, so a failed lookup never passes for a text field.
TEST(TextField, RolesAndStatesAsATruthTable) {
  // The flags stand in the order enabled, sensitive, editable, as the rows that clear them one at
  // a time show.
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
    // Rows count from 0, so the plain drop-down reports as row 5.
    EXPECT_EQ(is_text_field(*fake_element(&n)), c.text_field) << "row " << i;
    ++i;
  }
}

// One space goes between the pieces that are left, so "a", "", "b" gives "a b" with no double
// space. The limit applies to each range and not to the joined text: with max 3, "abcdef" and
// "ghij" give "abc ghi", seven characters. When nothing is left the answer is nullopt, not an
// empty string.
TEST(SelectedText, RangesJoinedSkippingEmptyAndFailedAtMostEight) {
  struct Case {
    const char* name;
    // An empty outer optional is a node without text; an empty inner one is a single range that
    // failed to read.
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
  // The role alone decides here: the node has a readable selection and still gives nothing.
  FakeNode pw;
  pw.role = A11yRole::PasswordText;
  pw.selections = Sel{"secret"};
  EXPECT_EQ(selected_text(*fake_element(&pw), 256), std::nullopt) << "a password is never read";
}

// A chain under the point: the node at the point, then parents p1..p6.
struct Chain {
  FakeAccessibility a;
  std::vector<FakeNode*> nodes;  // [0] at the point
  // Builds from p6 down to the point, because a node needs its parent's address when it is added;
  // the reversed copy then puts the point at index 0. The addresses are kept as links, so they
  // must stay valid while later nodes are added. Passing -1 matches no level and leaves the whole
  // chain without a selection.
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
    // This node has no parent link to the chain, so its text can only come from the fallback to
    // the focus.
    FakeNode focus;
    focus.selections = Sel{"focused"};
    a.focused = &a.add(focus);
  }
};

// Level 5 is the last one reached: a selection on p5 is found, while one on p6 is passed over and
// the focused element answers.
TEST(Selection, AtAPointClimbsFiveParentsThenTakesTheFocus) {
  struct Case {
    int level;
    std::string text;
  } cases[] = {{0, "level 0"}, {3, "level 3"}, {5, "level 5"}, {6, "focused"}, {-1, "focused"}};
  for (const Case& c : cases) {
    Chain chain(c.level);
    auto s = chain.a.open();
    ASSERT_TRUE(s.ok());
    FocusCache cache;
    EXPECT_EQ(answer_selection(**s, cache, 1, 10, 20, 256), c.text) << c.level;
    // Same point and same cache as the line before, so the kind is the only difference between the
    // two answers.
    EXPECT_EQ(answer_selection(**s, cache, 0, 10, 20, 256), "focused") << "kind 0 asks the focus only";
  }
  FakeAccessibility empty;
  auto s = empty.open();
  FocusCache cache;
  EXPECT_EQ(answer_selection(**s, cache, 1, 1, 1, 256), std::nullopt);
}

// Two windows, A active with a1 focused and B behind with b1; a2 is
// another entry of A, c1 the entry of a window C that is not there yet.
struct Desk {
  FakeAccessibility a;
  FakeNode *a1, *a2, *b1, *c1;
  Desk() {
    // The id and the selected text are the same word, so a test can tell from either one which
    // element answered.
    auto entry = [&](const char* name) {
      FakeNode n;
      n.id = name;
      n.role = A11yRole::Entry;
      n.selections = Sel{name};
      return &a.add(n);
    };
    a1 = entry("a1");
    a2 = entry("a2");
    b1 = entry("b1");
    c1 = entry("c1");
    // c1 is in the tree but belongs to no window until a test adds C to the list.
    a.windows = {{"A", true, a1}, {"B", false, b1}};
  }
  // Sets the flag on the matching window and clears it on the others. An id that matches nothing,
  // such as "", leaves no window active, and C must be in the list before it can be activated.
  void activate(const char* id) {
    for (auto& w : a.windows) w.active = w.id == id;
  }
};

using Kind = platform::A11yEvent::Kind;
using Events = std::vector<platform::A11yEvent>;

// Each row fills the cache with a1, changes the desk, and checks both the answer and the number of
// questions it took. An unannounced focus move inside A costs {1, 1, 0, 0}: one check of a1, then
// one search in A. With the FocusOff and FocusOn events the check of a1 falls away, leaving {0, 1,
// 0, 0}. Events may only lower the cost; when they are absent or incomplete the answer must still
// be right.
TEST(FocusCache, AStaleMemoryNeverGivesAWrongElementAndAnnouncementsSaveQuestions) {
  struct Asked {
    int still_focused, focused_in, active, windows;
    bool operator==(const Asked&) const = default;
  };
  struct Case {
    const char* name;
    std::function<void(Desk&)> change;
    Events events;
    std::optional<std::string> focus;
    Asked asked;
  } cases[] = {
      {"nothing changed", [](Desk&) {}, {}, "a1", {1, 0, 0, 0}},
      {"focus moved in A, unannounced", [](Desk& d) { d.a.window("A")->focused = d.a2; }, {}, "a2", {1, 1, 0, 0}},
      {"focus moved in A, announced", [](Desk& d) { d.a.window("A")->focused = d.a2; },
       {{Kind::FocusOff, "a1"}, {Kind::FocusOn, "a2"}}, "a2", {0, 1, 0, 0}},
      {"B in front, unannounced", [](Desk& d) { d.activate("B"); }, {}, "b1", {1, 2, 1, 0}},
      {"B in front, announced by the windows", [](Desk& d) { d.activate("B"); },
       {{Kind::WindowDeactivated, "A"}, {Kind::WindowActivated, "B"}}, "b1", {0, 1, 0, 0}},
      {"B in front, announced by their states", [](Desk& d) { d.activate("B"); },
       {{Kind::ActiveOff, "A"}, {Kind::ActiveOn, "B"}}, "b1", {0, 1, 0, 0}},
      {"the deactivation of A came, B's activation not yet", [](Desk& d) { d.activate("B"); },
       {{Kind::WindowDeactivated, "A"}}, "b1", {0, 1, 1, 0}},
      {"a part of A turned active", [](Desk&) {}, {{Kind::ActiveOn, "a menu item"}}, "a1", {1, 0, 0, 0}},
      {"a new window C in front, unannounced",
       [](Desk& d) {
         // Pushed as inactive; activate then marks C and clears A and B, so that one window is
         // active.
         d.a.windows.push_back({"C", false, d.c1});
         d.activate("C");
       },
       {}, "c1", {1, 2, 2, 1}},
      {"a new window C in front, announced",
       [](Desk& d) {
         d.a.windows.push_back({"C", false, d.c1});
         d.activate("C");
       },
       {{Kind::WindowsChanged, ""}, {Kind::WindowActivated, "C"}}, "c1", {0, 1, 0, 0}},
      {"C's activation came before the list changed",
       [](Desk& d) {
         // No WindowsChanged comes with this row, yet the expected cost has no list question: C's
         // id in the activation event is enough to search it.
         d.a.windows.push_back({"C", false, d.c1});
         d.activate("C");
       },
       {{Kind::WindowActivated, "C"}}, "c1", {0, 1, 0, 0}},
      {"A closed, B in front, only the list change announced",
       [](Desk& d) {
         // Desk lists A first, so this removes A. The node a1 stays in the tree, and the cache
         // must not go on answering with it.
         d.a.windows.erase(d.a.windows.begin());
         d.activate("B");
       },
       {{Kind::WindowsChanged, ""}}, "b1", {1, 2, 1, 1}},
      {"no window active", [](Desk& d) { d.activate(""); }, {}, std::nullopt, {1, 1, 2, 1}},
      {"A active with nothing focused", [](Desk& d) { d.a.window("A")->focused = nullptr; }, {}, std::nullopt,
       {1, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    Desk d;
    auto s = d.a.open();
    FocusCache cache;
    auto first = cache.focused(**s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->id(), "a1");

    c.change(d);
    // Set after the first search, so that the events reach the second one.
    d.a.events = c.events;
    d.a.asked = {};
    auto got = cache.focused(**s);
    std::optional<std::string> focus;
    if (got) focus = got->id();
    EXPECT_EQ(focus, c.focus) << c.name;
    // A reference to the live counters, so they must be compared before the fresh search below,
    // which asks through the same fake and would raise them.
    const auto& n = d.a.asked;
    EXPECT_EQ((Asked{n.still_focused, n.focused_in, n.active, n.windows}), c.asked) << c.name;

    // The same answer as a search with nothing remembered.
    FocusCache fresh;
    auto truth = fresh.focused(**s);
    EXPECT_EQ(truth ? std::optional(truth->id()) : std::nullopt, c.focus) << c.name;
  }
}

TEST(FocusCache, AnswersFromMemoryAfterTheFirstSearchAndThroughTheSampler) {
  Desk d;
  auto s = d.a.open();
  FocusCache cache;
  EXPECT_EQ(answer_selection(**s, cache, 0, 0, 0, 256), "a1");
  EXPECT_EQ(d.a.asked.windows, 1);
  d.a.asked = {};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answer_selection(**s, cache, 0, 0, 0, 256), "a1");
  EXPECT_TRUE(sample_focus(**s, cache));
  // Three repeated selection questions and one sample_focus make four checks of the remembered
  // element, with no search at all.
  EXPECT_EQ(d.a.asked.still_focused, 4);
  EXPECT_EQ(d.a.asked.focused_in + d.a.asked.active + d.a.asked.windows, 0);

  // A password field taking the focus in the remembered window: never read.
  FakeNode pw;
  pw.id = "pw";
  pw.role = A11yRole::PasswordText;
  pw.selections = Sel{"secret"};
  d.a.window("A")->focused = &d.a.add(pw);
  d.a.events = {{Kind::FocusOn, "pw"}};
  // None, and not "a1" either: the cache follows the focus to the password field, and the reading
  // then refuses it.
  EXPECT_EQ(answer_selection(**s, cache, 0, 0, 0, 256), std::nullopt);
}

// A question at a point needs the window list to find the element, and the fallback to the focus
// may need it too. One list has to serve both, even if the front window changed since the last
// question.
TEST(Selection, AQuestionAtAPointAsksForTheWindowsOnceForThePointAndTheFocus) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> change;
    std::optional<std::string> text;
    int windows;  // lists asked by the second question
  } cases[] = {
      {"nothing changed", [](Desk&) {}, "a1", 1},
      {"a new window C in front, unannounced",
       [](Desk& d) {
         d.a.windows.push_back({"C", false, d.c1});
         d.activate("C");
       },
       "c1", 1},
      {"no window active", [](Desk& d) { d.activate(""); }, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    Desk d;
    FakeNode plain;  // under the point, no selection up the chain
    d.a.points[{5, 5}] = &d.a.add(plain);
    auto s = d.a.open();
    FocusCache cache;
    EXPECT_EQ(answer_selection(**s, cache, 1, 5, 5, 256), "a1") << c.name;
    EXPECT_EQ(d.a.asked.windows, 1) << c.name << ": the focus searched in the point's list";

    c.change(d);
    d.a.asked = {};
    EXPECT_EQ(answer_selection(**s, cache, 1, 5, 5, 256), c.text) << c.name;
    EXPECT_EQ(d.a.asked.windows, c.windows) << c.name;
  }
  // The point's element is looked for among the listed windows only.
  FakeAccessibility none;
  FakeNode lone;
  lone.selections = Sel{"x"};
  none.points[{1, 1}] = &none.add(lone);
  auto s = none.open();
  ASSERT_TRUE(s.ok());
  // The fake has an element at this point, but an empty window list hides it; the list passed in
  // decides, as `none` has no windows set.
  EXPECT_EQ((*s)->at_point({}, 1, 1), nullptr);
  EXPECT_NE((*s)->at_point({"window"}, 1, 1), nullptr);
}

TEST(Sampler, QueriesBeforeStartAreNoneAndAnsweredOnTheThreadAfter) {
  Chain chain(2);
  // Declared before the sampler, like the chain, so both are destroyed after it.
  TextFieldFlags flags;
  TextFieldSampler sampler(&chain.a, flags);
  EXPECT_FALSE(sampler.query(0, 0, 0, 4000).has_value());
  sampler.start();
  auto r = sampler.query(1, 10, 20, 256);
  ASSERT_TRUE(r.has_value());
  // The limit turns a lost answer into a failure instead of a hang in get().
  ASSERT_EQ(r->wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(r->get(), "level 2");
  // An asker that gave up loses nothing: the next one is still answered.
  (void)sampler.query(0, 0, 0, 10);
  // The future of the query before was dropped unread, which must not block or end the sampler's
  // thread.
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
  // Gives the running thread time to write the flag wrongly; a text field has the focus, so a
  // sample taken now would set it.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(flags.result.load()) << "not written while nobody asks";
  flags.query.store(true);
  // Polls for up to 200 times 10 ms, about two seconds, and leaves early once the answer is
  // written.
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
  // Until the thread has ended a query may still hand out a future, so this asks again for about a
  // second until it gets none.
  for (int i = 0; i < 200; ++i) {
    r = sampler.query(0, 0, 0, 10);
    if (!r) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The sink holds a reference to `logs`, so it is taken out before that vector goes away. The
  // comparison below is of the whole list, so a second log line would fail it.
  set_log_sink(nullptr);
  EXPECT_FALSE(r.has_value()) << "after the thread ended, queries give none at once";
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "[uia] CUIAutomation 创建失败（Could not connect: No such file or directory）：别的程序里的输入框不会被识别"}));
}

}  // namespace
}  // namespace tavix::keys
