// The GTK shell against a real X server (run by tests/e2e/shell_gui.sh under
// Xvfb with openbox): window operations and their events, the page bridge
// and custom schemes driven from a real page, and keys typed through an
// input module, with the program side replaced by hooks that each test sets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/gtk/assets.h"
#include "platform/gtk/desktop_x11.h"
#include "platform/gtk/gtk_shell.h"

#include <gdk/gdkx.h>  // last: Xlib's macros
#undef Status
#undef None

namespace tavix::platform::gtk {
namespace {

using nlohmann::json;

// The one shell that the tests share. main() sets it before the tests run and it points at a local
// there, so each test has to leave it without windows for the next one.
GtkShell* g_shell = nullptr;

// Runs the GTK main loop on the calling thread until done() holds. The condition is tested before
// the clock, so one that already holds returns true at once. The time limit is looked at only
// between rounds: a done() that pumps by itself, as the one in open_page does, can run past ms.
bool pump_until(const std::function<bool()>& done, int ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE means do not block: this drains what is pending and returns. The short sleep after it
    // keeps the wait from spinning while the X server or a web process works.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The condition never holds, so this always lasts the full time. The tests use it to let queued
// work finish, and to give something unwanted the chance to show itself.
void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// What the program side saw during one test. The fixture, the client and the log sink each hold it
// through a shared_ptr, so it lives as long as the last of them.
struct Recorder {
  std::vector<WindowEvent> events;
  std::vector<platform::CommandCall> calls;   // every call the hooks saw
  std::vector<json> results;             // payloads of the page's "result" calls
  std::vector<std::string> logs;
  // Returns whether the test took the call. On false the shell answers the page with its "Command
  // ... not found" text, unless the call was answered already.
  std::function<bool(platform::CommandCall&)> on_call;  // a test's own commands
  std::function<void(platform::SchemeRequest, platform::SchemeResponder)> on_scheme;

  bool saw(const std::string& label, WindowEventKind kind) const {
    for (const auto& e : events)
      if (e.label == label && e.kind == kind) return true;
    return false;
  }
};

// The program side of the shell: records what reaches it.
class RecordingClient : public platform::ShellClient {
 public:
  explicit RecordingClient(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  bool invoke(platform::CommandCall call) override {
    // The tests use "result" as their own way back from the page. It is kept out of calls, so a
    // test that looks through calls sees only the others, and it is answered so that the page's
    // promise settles.
    if (call.name == "result") {
      rec_->results.push_back(json::parse(call.payload));
      call.respond(true, "null");
      return true;
    }
    // With no on_call set every other command counts as unknown. The call is recorded either way,
    // after the hook has run.
    bool routed = rec_->on_call && rec_->on_call(call);
    rec_->calls.push_back(call);
    return routed;
  }
  void serve_scheme(platform::SchemeRequest req, platform::SchemeResponder respond) override {
    // Without a hook the responder is destroyed unanswered when this returns; the request then
    // fails in the page instead of hanging, as the /drop case below shows.
    if (rec_->on_scheme) rec_->on_scheme(std::move(req), std::move(respond));
  }
  void on_exit_requested() override {}
  void on_window_event(const WindowEvent& e) override { rec_->events.push_back(e); }

 private:
  std::shared_ptr<Recorder> rec_;
};

class ShellGui : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = std::make_shared<Recorder>();
    // A local copy, so that the log sink captures the shared pointer itself and not the fixture.
    auto rec = rec_;
    client_ = std::make_unique<RecordingClient>(rec);
    g_shell->set_client(client_.get());
    set_log_sink([rec](std::string_view line) { rec->logs.emplace_back(line); });
  }

  // Closing finishes only as the main loop runs, so the loop is pumped until no label is left. The
  // client stays attached during that time because the closing events still go to it; it is
  // detached before the fixture destroys it.
  void TearDown() override {
    for (const auto& label : g_shell->window_labels()) (void)g_shell->close(label);
    pump_until([] { return g_shell->window_labels().empty(); });
    g_shell->set_client(nullptr);
    set_log_sink(nullptr);
  }

  // Without a frame the outer rectangle equals the one asked for, which is why tests can compare
  // outer_rect with exactly {100, 120, 300, 200}.
  static WindowOptions plain(const std::string& label, bool visible = true) {
    WindowOptions o;
    o.label = label;
    o.page = "index.html";
    o.width = 300;
    o.height = 200;
    o.x = 100;
    o.y = 120;
    o.decorations = false;
    o.visible = visible;
    return o;
  }

  // A program page whose bridge answers: evaluates `invoke('ready')` until it arrives.
  void open_page(const std::string& label) { open_page(plain(label)); }
  void open_page(const WindowOptions& o) {
    const std::string& label = o.label;
    ASSERT_TRUE(g_shell->create_window(o).ok());
    // The probe is sent again until a page answers; on a slow machine several
    // are queued by then, and only the first may answer: a later answer would
    // be taken for the next result the test waits on.
    bool ready = pump_until([&] {
      (void)g_shell->eval(label, "window.invoke && !window.__ready && (window.__ready = true, invoke('result', {ready: true}))");
      // Each round gives the page 50 ms to answer before the probe is sent again. A script sent
      // before the bridge exists does nothing, because window.invoke is tested first.
      pump_for(50);
      return !rec_->results.empty();
    });
    ASSERT_TRUE(ready) << "page never reached the bridge";
    // Removes the ready answer, so the test starts with an empty list of results.
    rec_->results.clear();
  }

  // Runs a page script that ends in invoke('result', …) and gives that payload.
  std::optional<json> page_result(const std::string& label, const std::string& script) {
    // The count is taken before the script is sent, so the payload at that index is the first to
    // arrive afterwards. Only one script may be under way at a time, since results carry no mark
    // of which script sent them. A refused eval or 10 s without an answer gives nullopt.
    size_t before = rec_->results.size();
    if (!g_shell->eval(label, script).ok()) return std::nullopt;
    if (!pump_until([&] { return rec_->results.size() > before; })) return std::nullopt;
    return rec_->results[before];
  }

  std::shared_ptr<Recorder> rec_;
  std::unique_ptr<RecordingClient> client_;
};

TEST_F(ShellGui, WindowOperationsAndTheirEvents) {
  ASSERT_TRUE(g_shell->create_window(plain("w1", /*visible=*/false)).ok());
  EXPECT_FALSE(g_shell->native_window("w1") == nullptr);
  EXPECT_TRUE(g_shell->has_window("w1"));
  EXPECT_EQ(g_shell->window_labels(), std::vector<std::string>{"w1"});
  EXPECT_FALSE(g_shell->is_visible("w1"));

  ASSERT_TRUE(g_shell->show("w1").ok());
  EXPECT_TRUE(g_shell->is_visible("w1"));
  // The window manager places the window in its own time, so geometry is waited for, while
  // visibility above must be right as soon as show() returns.
  EXPECT_TRUE(pump_until([] { return g_shell->outer_rect("w1") == Rect{100, 120, 300, 200}; }))
      << g_shell->outer_rect("w1")->x << "," << g_shell->outer_rect("w1")->y;

  ASSERT_TRUE(g_shell->set_position("w1", 400, 300).ok());
  EXPECT_TRUE(pump_until([] { return g_shell->outer_rect("w1")->x == 400 && g_shell->outer_rect("w1")->y == 300; }));
  EXPECT_TRUE(pump_until([&] { return rec_->saw("w1", WindowEventKind::Moved); }));

  ASSERT_TRUE(g_shell->set_size("w1", 320, 240).ok());
  EXPECT_TRUE(pump_until([] { return g_shell->outer_rect("w1")->width == 320 && g_shell->outer_rect("w1")->height == 240; }));
  EXPECT_TRUE(pump_until([&] { return rec_->saw("w1", WindowEventKind::Resized); }));
  EXPECT_EQ(g_shell->scale_factor("w1"), 1.0);

  ASSERT_TRUE(g_shell->focus("w1").ok());
  EXPECT_TRUE(pump_until([&] { return rec_->saw("w1", WindowEventKind::Focused); }));

  ASSERT_TRUE(g_shell->minimize("w1").ok());
  // Nothing is pumped between the call and this check: the shell has to know the new state at
  // once, without waiting for the window manager.
  EXPECT_TRUE(g_shell->is_minimized("w1"));
  ASSERT_TRUE(g_shell->unminimize("w1").ok());
  EXPECT_FALSE(g_shell->is_minimized("w1"));

  ASSERT_TRUE(g_shell->hide("w1").ok());
  EXPECT_FALSE(g_shell->is_visible("w1"));

  // Drops the events of the steps above, so that what is left to look at comes from closing.
  rec_->events.clear();
  ASSERT_TRUE(g_shell->close("w1").ok());
  ASSERT_TRUE(pump_until([] { return !g_shell->has_window("w1"); }));
  std::vector<WindowEventKind> kinds;
  // Other kinds, such as a change of focus, may fall in between. Keeping just these two lets the
  // comparison below fix their order and that each comes exactly once.
  for (const auto& e : rec_->events)
    if (e.kind == WindowEventKind::CloseRequested || e.kind == WindowEventKind::Destroyed) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
}

TEST_F(ShellGui, FixedSizeWindowKeepsTheGivenSize) {
  WindowOptions o = plain("strip");
  o.width = 64;
  o.height = 500;
  o.resizable = false;
  ASSERT_TRUE(g_shell->create_window(o).ok());
  EXPECT_TRUE(pump_until([] { return g_shell->outer_rect("strip") == Rect{100, 120, 64, 500}; }))
      << g_shell->outer_rect("strip")->width;
  // resizable = false does not bind the program: set_size must still work on such a window, and
  // here it makes both sides smaller.
  ASSERT_TRUE(g_shell->set_size("strip", 48, 400).ok());
  EXPECT_TRUE(pump_until([] { return g_shell->outer_rect("strip")->width == 48; }, 3000))
      << g_shell->outer_rect("strip")->width << "x" << g_shell->outer_rect("strip")->height;
}

// A web view's natural size is its page as laid out at the current size:
// a fixed-size window shown large must shrink again, and stay fixed.
TEST_F(ShellGui, FixedSizeWindowShrinksAfterGrowing) {
  WindowOptions o = plain("panel");
  o.page = "search.html";  // laid out across the whole window
  o.resizable = false;
  open_page(o);
  // The first size is waited for, so that the growth below starts from a window that is really on
  // screen at 300x200.
  ASSERT_TRUE(pump_until([] { return g_shell->outer_rect("panel") == Rect{100, 120, 300, 200}; }));
  ASSERT_TRUE(g_shell->set_size("panel", 900, 700).ok());
  ASSERT_TRUE(pump_until([] { return g_shell->outer_rect("panel") == Rect{100, 120, 900, 700}; }))
      << g_shell->outer_rect("panel")->width << "x" << g_shell->outer_rect("panel")->height;
  // The page laid out at the large size (its width then reaches the view).
  ASSERT_TRUE(pump_until([&] {
    // The callback runs with the page's next frame. The question is repeated until innerWidth says
    // 900, because the view can still be at its old width for the first few rounds.
    auto r = page_result("panel", "requestAnimationFrame(() => invoke('result', {w: innerWidth}))");
    return r && (*r)["w"] == 900;
  }));
  // The first size shrinks both sides of 900x700. The second goes from 400x300 to a narrower but
  // taller window, so one side shrinks while the other grows.
  for (auto [w, h] : {std::pair{400, 300}, std::pair{250, 650}}) {
    ASSERT_TRUE(g_shell->set_size("panel", w, h).ok());
    EXPECT_TRUE(pump_until([&] { return g_shell->outer_rect("panel") == Rect{100, 120, w, h}; }, 3000))
        << "asked " << w << "x" << h << ", got " << g_shell->outer_rect("panel")->width << "x"
        << g_shell->outer_rect("panel")->height;
    // Still fixed to the window manager: minimum = maximum = the size.
    GdkWindow* gw = gtk_widget_get_window(g_shell->native_window("panel"));
    // Read back from the X server, where the window manager finds them too. Equal minimum and
    // maximum hints are how an X client says that its size is fixed.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), &hints, &supplied));
    EXPECT_EQ(std::pair(hints.min_width, hints.min_height), std::pair(w, h));
    EXPECT_EQ(std::pair(hints.max_width, hints.max_height), std::pair(w, h));
  }
}

// The window manager's frame is known before a framed window is first shown,
// and it is the frame the window gets once shown.
TEST_F(ShellGui, FramedWindowKnowsItsFrameBeforeItIsShown) {
  WindowOptions o = plain("framed", /*visible=*/false);
  o.decorations = true;
  ASSERT_TRUE(g_shell->create_window(o).ok());
  // The window is still hidden, so this size cannot come from a frame that is already on screen.
  // It must be larger than the 300x200 content in both directions.
  auto before = g_shell->outer_rect("framed");
  ASSERT_TRUE(before);
  EXPECT_GT(before->width, 300);
  EXPECT_GT(before->height, 200);
  ASSERT_TRUE(g_shell->show("framed").ok());
  // Only the size is compared with the earlier answer; the position is left open.
  EXPECT_TRUE(pump_until([&] {
    auto now = g_shell->outer_rect("framed");
    return now && now->width == before->width && now->height == before->height;
  })) << before->width << "x" << before->height << " before, " << g_shell->outer_rect("framed")->width << "x"
      << g_shell->outer_rect("framed")->height << " shown";
}

TEST_F(ShellGui, MissingWindowsAndBadArgumentsAreErrors) {
  ASSERT_TRUE(g_shell->create_window(plain("one")).ok());
  // A label names one window. The second attempt is refused with an error and the first window
  // stays, which the last line of this test checks.
  auto dup = g_shell->create_window(plain("one"));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "a window labelled one already exists");
  EXPECT_FALSE(g_shell->create_window(plain("")).ok());
  // The window exists here, so the refusal is about the width of 0.
  EXPECT_FALSE(g_shell->set_size("one", 0, 10).ok());

  // The list is built first, so all of these calls have run before the first check. Each must name
  // the missing label in its error.
  for (auto st : {g_shell->show("nope"), g_shell->hide("nope"), g_shell->focus("nope"), g_shell->minimize("nope"),
                  g_shell->unminimize("nope"), g_shell->close("nope"), g_shell->set_position("nope", 1, 1),
                  g_shell->set_size("nope", 1, 1), g_shell->eval("nope", "1")}) {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "window not found: nope");
  }
  // Queries have no error to give: for an unknown label they answer with a neutral value, which is
  // no rectangle, false, a scale of 1.0 or a null pointer.
  EXPECT_FALSE(g_shell->outer_rect("nope"));
  EXPECT_FALSE(g_shell->is_visible("nope"));
  EXPECT_FALSE(g_shell->is_minimized("nope"));
  EXPECT_EQ(g_shell->scale_factor("nope"), 1.0);
  EXPECT_EQ(g_shell->native_window("nope"), nullptr);
  EXPECT_NE(g_shell->native_window("one"), nullptr);
}

TEST_F(ShellGui, CallsReachTheProgramAndAnswersReachThePage) {
  // One branch for each way a command can be answered. The return value says whether the name is
  // known here, and respond carries the answer, so the two can disagree.
  rec_->on_call = [](platform::CommandCall& c) {
    if (c.name == "echo") {
      c.respond(true, c.payload);
      return true;
    }
    if (c.name == "later") {  // answered from another thread
      // The responder is copied into the thread, since c is a reference that may be gone by the
      // time the thread answers. The shell has to bring the answer back to the main thread itself.
      std::thread([r = c.respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r(true, R"("from a thread")");
      }).detach();
      return true;
    }
    if (c.name == "twice") {
      // The first answer wins: the page gets 1, and the second answer leaves only a line in the
      // log.
      c.respond(true, "1");
      c.respond(true, "2");
      return true;
    }
    if (c.name == "answered_then_unknown") {  // a router that answers and still says "not mine"
      // Because an answer was given, the page must see "own error" and not the not-found text that
      // a false return brings otherwise.
      c.respond(false, R"("own error")");
      return false;
    }
    if (c.name == "fails") {
      c.respond(false, R"("失败了")");
      return true;
    }
    if (c.name == "bad_json") {
      // This text is no JSON, so the page cannot parse it; the promise is then rejected with a
      // message that begins with "bad reply".
      c.respond(true, "{not json");
      return true;
    }
    return false;
  };
  open_page("p1");
  // Turns a promise that resolves into {ok: value} and one that is rejected into {err: reason}.
  // Either way exactly one result is sent, so a failing command does not end in a timeout.
  const std::string settle =
      "const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));";
  auto run = [&](const std::string& call) {
    return page_result("p1", "(async () => { " + settle + " invoke('result', await settle(" + call + ")); })()");
  };

  // The page's string holds U+2028 and a quote, which must survive the way out as an argument and
  // the way back inside a script.
  EXPECT_EQ(run("invoke('echo', {a: [1, 'x'], s: '\\u2028\"'})"), json::parse(R"({"ok":{"a":[1,"x"],"s":"\u2028\""}})"));
  EXPECT_EQ(run("invoke('echo')"), json::parse(R"({"ok":{}})")) << "no arguments send an empty object";
  EXPECT_EQ(run("invoke('later', {})"), json::parse(R"({"ok":"from a thread"})"));
  EXPECT_EQ(run("invoke('twice', {})"), json::parse(R"({"ok":1})"));
  EXPECT_EQ(run("invoke('answered_then_unknown', {})"), json::parse(R"({"err":"own error"})"));
  EXPECT_EQ(run("invoke('fails', {})"), json::parse(R"({"err":"失败了"})"));
  EXPECT_EQ(run("invoke('nope', {})"), json::parse(R"({"err":"Command nope not found"})"));
  EXPECT_EQ(run("invoke('', {})"), json::parse(R"({"err":"Command  not found"})"));
  EXPECT_EQ(run("invoke('echo\\0x', {})"), json::parse(R"({"err":"Command echo\u0000x not found"})"))
      << "a NUL does not cut the name short";
  auto bad = run("invoke('bad_json', {})");
  ASSERT_TRUE(bad);
  EXPECT_TRUE((*bad)["err"].get<std::string>().starts_with("bad reply")) << *bad;
  // 1n is a BigInt, which JSON.stringify refuses with an exception. The page must turn that into a
  // rejected promise.
  auto big = run("invoke('echo', {x: 1n})");  // not serialisable: rejected in the page
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->contains("err"));

  bool twice_logged = false;
  for (const auto& l : rec_->logs) twice_logged |= l.find("command twice answered twice") != std::string::npos;
  EXPECT_TRUE(twice_logged);

  size_t seen = 0;
  for (const auto& c : rec_->calls) {
    EXPECT_EQ(c.window_label, "p1");
    EXPECT_FALSE(c.is_bytes);
    // Counts the calls named exactly echo: the one with arguments and the one without. The name
    // with a NUL in it is a different name, and the BigInt call must be absent, which makes 2.
    seen += c.name == "echo";
  }
  EXPECT_EQ(seen, 2u) << "the call that could not be serialised never left the page";
}

TEST_F(ShellGui, ByteBodiesArriveAsBytes) {
  std::optional<platform::CommandCall> got;
  rec_->on_call = [&](platform::CommandCall& c) {
    if (c.name != "bytes") return false;
    // The whole call is copied, because c is a reference and the checks come after the page has
    // had its answer.
    got = c;
    c.respond(true, std::to_string(c.payload.size()));
    return true;
  };
  open_page("p2");
  // Byte 0 would end a C string and byte 255 takes two bytes in UTF-8, so a wrong length or a
  // missed decoding step shows up as a count other than 4.
  auto r = page_result("p2", "invoke('bytes', new Uint8Array([0, 1, 255, 10])).then((n) => invoke('result', {n}))");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["n"], 4);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_bytes);
  // The length is given because the text starts with a NUL; without it the string would be empty.
  EXPECT_EQ(got->payload, std::string("\x00\x01\xff\x0a", 4));
}

TEST_F(ShellGui, MalformedMessagesAreDropped) {
  open_page("p3");
  // Forgets the calls the page made while it loaded, so the check at the end looks only at what
  // follows.
  rec_->calls.clear();
  // Sends events straight to the bridge, past invoke(): first values that are not strings, then
  // strings with a bad id, an unknown body mark, a name longer than the text, a character above
  // U+00FF or a length that is no number. The good call at the end shows that the bridge still
  // works after them.
  auto r = page_result("p3",
                       "const send = (d) => document.dispatchEvent(new CustomEvent('__tavix_ipc', {detail: d}));"
                       "send(['1:1:xj{}']); send(null); send({id: 1, cmd: 'x', args: '{}'}); send('junk'); send('-1:1:xj{}'); send('1.5:1:xj{}');"
                       "send(':1:xj{}'); send('2:1:x?{}'); send('3:9:xj{}'); send('4:1:xb\u0100'); send('5:x:xj{}');"
                       "invoke('result', {mainWorldHandler: typeof (window.webkit && window.webkit.messageHandlers"
                       " && window.webkit.messageHandlers.ipc)});");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["mainWorldHandler"], "undefined") << "the page itself never sees the message handler";
  // Time for a wrongly accepted message to arrive before calls is searched.
  pump_for(100);
  // The dock page may still make its own calls (its height once drawn, its
  // language, i18n_boot); none of the malformed messages may come through
  // as one.
  std::vector<std::string> odd;
  // The malformed messages carry the name x or none, so a name that is empty, shorter than three
  // characters or holds anything but lower-case letters, digits and underscores counts as one of
  // them.
  for (const auto& c : rec_->calls)
    if (c.name.empty() || c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos ||
        c.name.size() < 3)
      odd.push_back(c.name);
  EXPECT_TRUE(odd.empty()) << ::testing::PrintToString(odd);
}

// A reply meant for a page that has since reloaded is dropped, even when the
// new page has a call with the same id waiting.
TEST_F(ShellGui, StaleRepliesAreDroppedAfterReload) {
  std::vector<platform::CommandCall> held;
  rec_->on_call = [&](platform::CommandCall& c) {
    if (c.name != "hold") return false;
    // The copy keeps the responder alive, so the test can answer the call later, after the page
    // that made it is gone.
    held.push_back(c);
    return true;
  };
  open_page("p4");
  // The mark __old lives on the page's window object and disappears with the reload, which is how
  // the script below tells the two pages apart.
  ASSERT_TRUE(g_shell->eval("p4", "window.__old = true; invoke('hold', {n: 1})").ok());
  ASSERT_TRUE(pump_until([&] { return held.size() == 1; }));
  rec_->results.clear();
  ASSERT_TRUE(g_shell->eval("p4", "location.reload()").ok());
  // Only the reloaded page (without __old) makes the second call.
  ASSERT_TRUE(pump_until([&] {
    (void)g_shell->eval("p4", "window.__old || !window.invoke || window.__x || "
                              "(window.__x = 1, invoke('hold', {n: 2}).then((v) => invoke('result', {v})))");
    // The script is sent in every round, but __x lets the new page make its call only once, so
    // held stops at two.
    pump_for(50);
    return held.size() == 2;
  }));
  // The stale answer goes first and gets 100 ms to arrive. If the new page took it for its own,
  // the first result would be "stale" and not "fresh".
  held[0].respond(true, R"("stale")");
  pump_for(100);
  held[1].respond(true, R"("fresh")");
  ASSERT_TRUE(pump_until([&] { return !rec_->results.empty(); }));
  EXPECT_EQ(rec_->results[0], json::parse(R"({"v":"fresh"})"));
}

TEST_F(ShellGui, EventsReachListenersFromAnyThread) {
  open_page("p5");
  ASSERT_TRUE(g_shell->eval("p5", "listen('ev', (p, e) => invoke('result', {p, e}))").ok());
  // eval returns before the script has run, and an event sent before the listener exists would be
  // lost.
  pump_for(50);
  g_shell->emit("ev", R"({"k":2})");
  ASSERT_TRUE(pump_until([&] { return rec_->results.size() == 1; }));
  EXPECT_EQ(rec_->results[0], json::parse(R"({"p":{"k":2},"e":"ev"})"));
  // The main loop stands still during join(), so emit must only queue the event; an emit that
  // waited for the main thread would hang here. The page gets the event once the loop is pumped
  // again.
  std::thread([] { g_shell->emit("ev", "[1,\"\\u2029\"]"); }).join();
  // Nobody listens for this name, so the number of results must stay at two through the wait
  // below.
  g_shell->emit("other", "1");
  ASSERT_TRUE(pump_until([&] { return rec_->results.size() == 2; }));
  EXPECT_EQ(rec_->results[1], json::parse(R"({"p":[1,"\u2029"],"e":"ev"})"));
  pump_for(100);
  EXPECT_EQ(rec_->results.size(), 2u);
}

TEST_F(ShellGui, SchemeRequestsAreAnsweredExactlyOnce) {
  std::vector<platform::SchemeRequest> seen;
  rec_->on_scheme = [&](platform::SchemeRequest req, platform::SchemeResponder respond) {
    // Recorded before the cases part, so that the request left unanswered is counted too.
    seen.push_back(req);
    if (req.uri.find("/drop") != std::string::npos) return;  // responder dropped unanswered
    // Both are copied into the thread, which outlives this hook. Answers therefore come from a
    // thread other than the main one.
    std::thread([req, respond] {
      if (req.uri.find("/twice") != std::string::npos) {
        // Only the first response may reach the page; the second must change nothing.
        respond(platform::SchemeResponse{200, "OK", {{"Content-Type", "text/plain"}}, "first"});
        respond(platform::SchemeResponse{200, "OK", {{"Content-Type", "text/plain"}}, "second"});
        return;
      }
      // A status other than 200 and the type with its charset have to reach fetch() unchanged. The
      // body repeats the scheme, so each result shows which one was served.
      respond(platform::SchemeResponse{206, "Partial Content",
                                  {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Range", "bytes 0-1/9"}},
                                  req.scheme + " ok"});
    }).detach();
  };
  open_page("p6");
  const std::string fetch_fn =
      "const get = (u, o) => fetch(u, o).then(async (r) => ({status: r.status, type: r.headers.get('content-type'), "
      "body: await r.text()}), (e) => ({failed: true}));";
  // The awaits run one after the other, so the requests arrive in the order file, thumb, twice,
  // drop, and seen can be read by index.
  auto r = page_result("p6", "(async () => { " + fetch_fn +
                                 " invoke('result', {"
                                 " file: await get('tavixfile://host/a%20b.txt?x=1', {headers: {Range: 'bytes=0-1'}}),"
                                 " thumb: await get('tavixthumb://host/t.png'),"
                                 " twice: await get('tavixfile://host/twice'),"
                                 " drop: await get('tavixfile://host/drop') }); })()");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["file"], json::parse(R"({"status":206,"type":"text/plain; charset=utf-8","body":"tavixfile ok"})"));
  EXPECT_EQ((*r)["thumb"]["body"], "tavixthumb ok");
  EXPECT_EQ((*r)["twice"]["body"], "first");
  // Letting go of the responder ends the request with an error: fetch() rejects instead of waiting
  // for ever.
  EXPECT_EQ((*r)["drop"], json::parse(R"({"failed":true})"));

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].scheme, "tavixfile");
  // The address arrives as the page wrote it, still percent-encoded and with its query.
  EXPECT_EQ(seen[0].uri, "tavixfile://host/a%20b.txt?x=1");
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].window_label, "p6");
  bool has_range = false;
  for (const auto& [k, v] : seen[0].headers) has_range |= (k == "Range" && v == "bytes=0-1");
  EXPECT_TRUE(has_range);
  EXPECT_EQ(seen[1].scheme, "tavixthumb");
}

// Frames inside a program page that come from elsewhere must not reach the
// program, even though they share the page's view.
TEST_F(ShellGui, FramesFromElsewhereCannotCall) {
  open_page("p7");
  // Calls made by the outer page while loading do not matter here.
  rec_->calls.clear();
  // The frame tries two ways in: the message handler directly, then an event on the parent's
  // document. A data: frame has an origin of its own, so the second throws and is caught. It then
  // reports through postMessage what it sees as invoke, and the outer page passes that on.
  auto r = page_result("p7",
                       "const f = document.createElement('iframe');"
                       "f.src = 'data:text/html,<script>const mh = window.webkit && window.webkit.messageHandlers;"
                       "if (mh && mh.ipc) mh.ipc.postMessage({id: 1, cmd: \\'from_frame\\', args: \\'{}\\'});"
                       "try { parent.document.dispatchEvent(new CustomEvent(\\'__tavix_ipc\\', "
                       "{detail: [1, \\'from_frame\\', \\'{}\\']})); } catch (e) {}"
                       "parent.postMessage(typeof window.invoke, \\'*\\');</script>';"
                       "addEventListener('message', (e) => invoke('result', {frameInvoke: e.data}), {once: true});"
                       "document.body.appendChild(f);");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["frameInvoke"], "undefined");
  // The frame's report can be quicker than a call it may have made, so calls is read only after a
  // further wait.
  pump_for(200);
  for (const auto& c : rec_->calls) EXPECT_NE(c.name, "from_frame");
}

TEST_F(ShellGui, PostToMainRunsOnTheMainThreadAfterTheCurrentEvent) {
  // The test runs on the thread that pumps the main loop, so its own id is the one to expect.
  auto main_id = std::this_thread::get_id();
  std::vector<std::string> order;
  std::thread::id ran_on;
  // The thread is joined before the loop runs again, so post_to_main has to return without waiting
  // for the function. It runs later, in the pump below.
  std::thread([&] { EXPECT_TRUE(g_shell->post_to_main([&] { ran_on = std::this_thread::get_id(); })); }).join();
  // Posted from the main thread itself, where running it on the spot would be possible. "caller"
  // must still come first, so the function has to wait for the loop.
  ASSERT_TRUE(g_shell->post_to_main([&] { order.push_back("posted"); }));
  order.push_back("caller");
  ASSERT_TRUE(pump_until([&] { return order.size() == 2 && ran_on == main_id; }));
  EXPECT_EQ(order, (std::vector<std::string>{"caller", "posted"}));
}

// Start-up (the window look's system theme) and the theme-change event
// decide through one rule: a dark theme name is dark on both paths.
TEST_F(ShellGui, StartAndChangeAgreeOnADarkThemeName) {
  ASSERT_TRUE(g_shell->create_window(plain("themed")).ok());
  Desktop desk = make_gtk_desktop(*g_shell, {});
  GtkSettings* gs = gtk_settings_get_default();
  gchar* before = nullptr;
  // g_object_get hands out a copy of the string, which is given back with g_free at the end.
  g_object_get(gs, "gtk-theme-name", &before, nullptr);
  // Dark comes first, so the second round is a real change from a dark name to a light one.
  for (const char* name : {"Adwaita-dark", "Adwaita"}) {
    rec_->events.clear();
    g_object_set(gs, "gtk-theme-name", name, nullptr);
    pump_for(50);
    bool light = std::string(name) == "Adwaita";
    // The same question goes to the window look, to the free function and, below, to the event;
    // all three must give the same answer.
    EXPECT_EQ(desk.look->system_light("themed"), std::optional<bool>(light)) << name;
    EXPECT_EQ(system_theme_light(), light) << name;
    bool seen = false;
    for (const auto& e : rec_->events) {
      // Other windows and other kinds of event are passed over. The flag of a theme change is true
      // for light.
      if (e.label != "themed" || e.kind != WindowEventKind::ThemeChanged) continue;
      seen = true;
      EXPECT_EQ(e.flag, light) << name;
    }
    EXPECT_TRUE(seen) << name;
  }
  // The settings object is shared by the whole process, so later tests would otherwise run under
  // the last theme set here.
  g_object_set(gs, "gtk-theme-name", before, nullptr);
  g_free(before);
}

// GTK's XIM module (what a Chinese, Japanese or Korean locale gets when no
// input method is configured) asks for its client window's X window id. A
// view that handed it its own window saw that window turn native, and its
// frames stopped reaching the screen; keys typed through the module must
// leave the view's window as it was.
TEST_F(ShellGui, TypingThroughXimLeavesTheViewWindowClientSide) {
  struct ImModule {  // the toolkit's choice again when the test ends, however it ends
    ImModule() { g_object_set(gtk_settings_get_default(), "gtk-im-module", "xim", nullptr); }
    ~ImModule() { g_object_set(gtk_settings_get_default(), "gtk-im-module", nullptr, nullptr); }
  } xim;
  open_page("typing");
  GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(g_shell->native_view("typing")));
  ASSERT_NE(view_window, nullptr);
  // The starting state has to be a client-side window, or the same check at the end would prove
  // nothing about typing.
  ASSERT_FALSE(gdk_window_has_native(view_window));
  ASSERT_TRUE(g_shell->focus("typing").ok());
  // Makes the input field on the first run and finds it again by its id on later ones, so
  // repeating the script adds no second field. It reports true only when the page has the focus
  // and the field is the active element.
  const std::string focus_field =
      "(() => { let f = document.getElementById('typed'); if (!f) { f = document.createElement('input');"
      " f.id = 'typed'; document.body.prepend(f); } f.focus();"
      " invoke('result', {focused: document.hasFocus() && document.activeElement === f}); })()";
  // focus() only asks the window manager, so the script is repeated until the focus has really
  // arrived; keys sent earlier would miss the field.
  ASSERT_TRUE(pump_until([&] {
    auto r = page_result("typing", focus_field);
    return r && (*r)["focused"] == true;
  })) << "the field never had the focus";

  // Key events as the toolkit delivers them from the server: to the
  // toplevel, from the keyboard, with the key's hardware code.
  GdkWindow* top = gtk_widget_get_window(g_shell->native_window("typing"));
  GdkDisplay* display = gdk_window_get_display(top);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (guint key : {GDK_KEY_x, GDK_KEY_i, GDK_KEY_m}) {
    GdkKeymapKey* codes = nullptr;
    gint n = 0;
    // The event needs the key's code on this display's keyboard as well as its symbol. The first
    // entry found is enough, and the array belongs to the caller, who frees it after the two
    // events.
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &codes, &n) && n > 0);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      // gdk_event_free releases the event's window, so the event needs a reference of its own;
      // without it each event would take one away from the toplevel.
      e->key.window = GDK_WINDOW(g_object_ref(top));
      e->key.time = GDK_CURRENT_TIME;
      e->key.keyval = key;
      e->key.hardware_keycode = static_cast<guint16>(codes[0].keycode);
      e->key.group = static_cast<guint8>(codes[0].group);
      gdk_event_set_device(e, keyboard);
      // Hands the event to GTK at the point where its main loop does, so it takes the usual way
      // from the toplevel to the focused view and its input module.
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
    g_free(codes);
  }
  std::string value;
  // The page handles keys in another process, so its field is read until all three letters are
  // there. The last value is kept for the failure message.
  EXPECT_TRUE(pump_until([&] {
    auto r = page_result("typing", "invoke('result', {value: document.getElementById('typed').value})");
    if (r) value = (*r)["value"].get<std::string>();
    return value == "xim";
  })) << "the page holds: " << value;
  // The check the test is for: after three keys through the module the view's window still has no
  // X window of its own.
  EXPECT_FALSE(gdk_window_has_native(view_window));
}

}  // namespace
}  // namespace tavix::platform::gtk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a display nothing is built and no test runs; the exit code is set apart from the
  // result of a run.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run through tests/e2e/shell_gui.sh\n");
    return 77;
  }
  tavix::platform::gtk::AssetStore assets(tavix::platform::gtk::embedded_ui_assets());
  tavix::platform::gtk::ShellOptions opts;
  // The process id gives each run a data directory of its own, so runs at the same time do not
  // share one.
  opts.data_dir = g_get_tmp_dir() + std::string("/tavix-shell-gui-") + std::to_string(getpid());
  tavix::platform::gtk::GtkShell shell(assets, opts);
  tavix::platform::gtk::g_shell = &shell;
  int rc = RUN_ALL_TESTS();
  // _exit skips the flushing of C streams, so this has to come first or buffered test output could
  // be lost. It also skips destructors, so shell and assets are never torn down.
  std::fflush(nullptr);
  _exit(rc);  // the web processes end with us
}
