// The clipboard's write, paste, save, recognition and drag commands through
// the program's own table, on a desktop of fakes.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "clipboard/dib_builder.h"
#include "clipboard/history.h"
#include "clipboard/history_fixture.h"
#include "clipcapture/capture.h"
#include "clipcapture/service.h"
#include "clipdrag/drag.h"
#include "ocr/engine.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_file_drag.h"
#include "platform/fake_paste_input.h"
#include "support/fake_clock.h"
#include "support/test_program.h"
#include "text/base64.h"

namespace tavix::testing {
// Found by argument-dependent lookup when EXPECT_EQ compares two answers, so it has to sit in the
// namespace of CallRecorder. Both fields count: a refusal never equals a success that carries the
// same text.
inline bool operator==(const CallRecorder::Answer& a, const CallRecorder::Answer& b) {
  return a.ok == b.ok && a.json == b.json;
}
// GoogleTest finds this the same way, so a failed comparison prints, for example, "ok null"
// instead of raw bytes.
inline void PrintTo(const CallRecorder::Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "error ") << a.json; }
}  // namespace tavix::testing

namespace tavix::clipcapture {
namespace {

// Its text is the width of the picture it was given, so a recognition result shows which picture
// reached the engine. The limit of 100 leaves the small test pictures well inside.
struct EchoEngine : ocr::OcrEngine {
  struct S : ocr::OcrSession {
    std::uint32_t w = 0;
    Status set_image(std::string_view, std::uint32_t width, std::uint32_t) override {
      w = width;
      return {};
    }
    Status recognize() override { return {}; }
    // The line ending is there to be tidied: a picture 3 wide gives "width 3\r\n", and the command
    // must answer "width 3".
    Result<std::string> text() override { return "width " + std::to_string(w) + "\r\n"; }
  };
  std::uint32_t max_dimension() const override { return 100; }
  std::vector<std::string> installed_languages() override { return {"eng", "chi_sim"}; }
  Result<std::unique_ptr<ocr::OcrSession>> open(const std::string&) override {
    return std::unique_ptr<ocr::OcrSession>(std::make_unique<S>());
  }
  void release_ready() override { ++*released; }
  // Shared, because the engine itself is handed over to the program; the fixture keeps this second
  // owner to read the count.
  std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
};

// Quotes and escapes a string as JSON. It serves both ways: for values put into a payload and for
// the JSON text expected in an answer.
std::string q(std::string_view s) { return nlohmann::json(s).dump(); }

// A whole program over fakes. The program takes over the clipboard and drag fakes, so cb and drag
// only borrow them and must not be used once p is gone. As p is declared after dir and shell, it
// is destroyed before them.
struct CommandsTest : ::testing::Test {
  testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeClipboard* cb = nullptr;
  platform::FakeFileDrag* drag = nullptr;
  std::shared_ptr<platform::FakePasteInput::Record> paste;
  std::unique_ptr<app::Program> p;
  std::shared_ptr<std::atomic<int>> ocr_released;

  void SetUp() override {
    platform::Desktop d = testing::shell_only_desktop(shell);
    auto c = std::make_unique<platform::FakeClipboard>();
    // The plain pointer has to be taken before the move, which leaves c null. The drag fake below
    // follows the same order.
    cb = c.get();
    d.clipboard = std::move(c);
    auto in = std::make_unique<platform::FakePasteInput>();
    // The record is shared between the fake and the test, so it stays readable after the fake has
    // moved into the desktop.
    paste = in->record();
    d.paste = std::move(in);
    auto dr = std::make_unique<platform::FakeFileDrag>();
    drag = dr.get();
    d.drag = std::move(dr);
    app::ProgramOptions o;
    o.delayed_prebuild = false;
    // ocr_released is set only when the program calls this factory; until then it is null.
    o.ocr = [this] {
      auto e = std::make_unique<EchoEngine>();
      ocr_released = e->released;
      return e;
    };
    p = std::make_unique<app::Program>(std::move(d), testing::paths_in(dir), std::move(o));
  }
  testing::CallRecorder::Answer call(const std::string& name, const std::string& payload,
                                     const std::string& window = "clipboard") {
    return testing::call(*p, name, payload, window);
  }
  // The answer expected of a refused command: not ok, with the message as a JSON string.
  testing::CallRecorder::Answer fails(const std::string& text) { return {false, q(text)}; }
  clipboard::ClipHistory& h() { return p->clip(); }
  std::string written(const std::string& target) {
    auto w = cb->last_write();
    if (!w) return "<none>";
    for (auto& [t, b] : w->targets)
      if (t == target) return b;
    return "<absent>";
  }
  // What the listener would take of the clipboard now.
  bool capture_sees_something() {
    testing::FakeClock clock;
    // A local copy of the service's own-write number goes to the capture, so this probe works
    // apart from the service's own state.
    std::atomic<std::uint32_t> own{p->clip_service().own_seq()};
    auto r = capture_clipboard(*cb, own, clock);
    // False both when the capture fails and when it succeeds with nothing to take.
    return r && r->has_value();
  }
};

TEST_F(CommandsTest, TheClipboardStartLoadsListensAndCaptures) {
  // Nothing listens until the start tasks run, so the same question is asked before and after
  // run_all.
  EXPECT_NE(call("clipboard_state", "{}").json.find("\"listening\":false"), std::string::npos);
  p->starts().run_all(p->handle());
  EXPECT_NE(call("clipboard_state", "{}").json.find("\"listening\":true"), std::string::npos);
  cb->set_foreign({{"UTF8_STRING", "copied elsewhere"}});
  // The capture is made on another thread, so the rows are polled: at most 400 waits of 5 ms,
  // about 2 seconds, ending as soon as a row appears.
  for (int i = 0; i < 400 && h().rows().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(h().rows().size(), 1u);
  EXPECT_EQ(h().rows()[0].text, "copied elsewhere");
}

// The recognisers kept loaded are freed by the exit, at every exit request
// (freeing twice is nothing).
TEST_F(CommandsTest, TheExitFreesTheRecognisersKeptReady) {
  // Checked first because the next lines dereference it; it also shows that the engine was made by
  // the time the program was built.
  ASSERT_TRUE(ocr_released);
  EXPECT_EQ(*ocr_released, 0);
  p->on_exit_requested();
  EXPECT_EQ(*ocr_released, 1);
  p->on_exit_requested();
  EXPECT_EQ(*ocr_released, 2);
}

TEST_F(CommandsTest, CopiesAreTheProgramsOwnWrites) {
  std::string id = h().store(clipboard::TextCapture{"stored text"});
  // Only a truly empty text is refused. A single space is content and is written unchanged.
  EXPECT_EQ(call("copy_text", R"({"text":""})"), fails("内容是空的，没有复制"));
  EXPECT_EQ(call("copy_text", R"({"text":" "})"), (testing::CallRecorder::Answer{true, "null"}));
  EXPECT_EQ(written("UTF8_STRING"), " ");
  // The write carries the program's own number, so the listener would not store it as a new copy.
  EXPECT_FALSE(capture_sees_something());

  // "a/b" is refused for its form, while "abc" is well formed and fails only at the lookup; hence
  // the two messages.
  EXPECT_EQ(call("copy_clip_entry", R"({"id":"a/b"})"), fails("条目 id 不合法"));
  EXPECT_EQ(call("copy_clip_entry", R"({"id":"abc"})"), fails("这条记录已经不在了"));
  EXPECT_EQ(call("copy_clip_entry", "{\"id\":" + q(id) + "}").ok, true);
  EXPECT_EQ(written("UTF8_STRING"), "stored text");
  EXPECT_FALSE(capture_sees_something());
  // Copying an entry back adds no second row.
  EXPECT_EQ(h().rows().size(), 1u);

  // The counterpart: content from another program is seen, so the false results above come from
  // the own-write check and not from a blind probe.
  cb->set_foreign({{"UTF8_STRING", "theirs"}});
  EXPECT_TRUE(capture_sees_something());
}

TEST_F(CommandsTest, PastePutsBackMovesUpAndTypesIntoTheRememberedWindow) {
  std::string first = h().store(clipboard::TextCapture{"first"});
  h().store(clipboard::TextCapture{"second"});
  // The fake treats only the listed windows as existing, so 42 must be here for the paste to find
  // its target.
  paste->existing = {42};
  p->clip_service().paste_target().remember(42, nullptr);

  // Unlike copy_clip_entry, this command answers a malformed id with the same message as a missing
  // one.
  EXPECT_EQ(call("paste_clipboard", R"({"id":"a/b"})"), fails("这条记录已经不在了"));
  EXPECT_EQ(call("paste_clipboard", "{\"id\":" + q(first) + "}").ok, true);
  EXPECT_EQ(written("UTF8_STRING"), "first");
  // "second" was stored later and stood on top, so the paste must have moved this entry up.
  EXPECT_EQ(h().rows()[0].id, first);
  for (int i = 0; i < 400; ++i) {
    {
      // The keystroke is recorded from the paste thread, so the record is read under its lock. The
      // inner block lets go of the lock before the sleep; held through it, the lock would keep
      // that thread from recording.
      std::lock_guard lk(paste->mu);
      if (paste->ctrl_v) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lk(paste->mu);
  EXPECT_EQ(paste->ctrl_v, 1);
}

TEST_F(CommandsTest, PasteWithoutTargetOnlyCopiesAndAFailedPutChangesNothing) {
  // Stored before the text, so the picture starts in second place and its move to the top can be
  // seen.
  std::string img = h().store(testing::image_capture(testing::rgb24_dib(2, 2)));
  std::string text = h().store(clipboard::TextCapture{"t"});
  std::string img_id = "{\"id\":" + q(img) + "}";
  EXPECT_TRUE(call("paste_clipboard", img_id).ok);
  EXPECT_EQ(h().rows()[0].id, img);
  // "BM" opens a BMP file, so this target holds a whole file and not a bare bitmap without its
  // file header.
  EXPECT_EQ(written("image/bmp").substr(0, 2), "BM");
  // Puts the text back on top; otherwise the check after the failed paste could not tell whether
  // the picture had moved.
  h().move_to_top(text);
  // Deletes the picture's file behind the history's back; its row stays, so the failure comes from
  // the disk and not from the lookup.
  std::filesystem::remove(dir.path() / "config" / "clipimg" / (img + ".bmp"));
  EXPECT_EQ(call("paste_clipboard", img_id), fails("图片已经不在磁盘上了"));
  EXPECT_EQ(h().rows()[0].id, text) << "a failed put moves nothing";
  std::lock_guard lk(paste->mu);
  EXPECT_EQ(paste->sessions, 0) << "no remembered window, no paste thread";
}

TEST_F(CommandsTest, SaveRows) {
  std::string anchor = h().store(clipboard::TextCapture{"old"});
  // An unfinished JSON object, {"id":"...", with its trailing comma; each call below adds the last
  // field and the closing brace.
  std::string a = "{\"id\":" + q(anchor) + ",";
  EXPECT_EQ(call("save_clip_text", R"({"id":"a_b","text":"x"})"), fails("条目 id 不合法"));
  EXPECT_EQ(call("save_clip_text", a + R"("text":""})"), fails("内容是空的，没有保存"));
  EXPECT_EQ(call("save_clip_text", R"({"id":"abc","text":"x"})"), fails("这条记录已经不在了"));
  EXPECT_EQ(call("save_clip_text", a + R"("text":"old"})"), fails("和原来一样，没有保存"));
  auto saved = call("save_clip_text", a + R"("text":"new"})");
  ASSERT_TRUE(saved.ok) << saved.json;
  // The answer is the id of the new entry, which is already the top row; the saved text also goes
  // to the clipboard.
  EXPECT_EQ(saved.json, q(h().rows()[0].id));
  EXPECT_EQ(written("UTF8_STRING"), "new");

  // The field takes bare base64, so a data URL prefix makes the whole value invalid.
  EXPECT_EQ(call("save_clip_image", a + R"("dibB64":"data:image/bmp;base64,AAAA"})"),
            fails("图片数据不是合法的 base64"));
  // This one decodes properly as base64 and is refused only by the check of the bitmap inside.
  std::string bottom_up = testing::dib_header(108, 1, 1, 32, 3, 108) + std::string(4, '\0');
  EXPECT_EQ(call("save_clip_image", a + "\"dibB64\":" + q(text::base64_encode(bottom_up)) + "}"),
            fails("图片数据的格式不对"));
  // One pixel of four bytes, in the form the command accepts.
  std::string edited = testing::edited_dib(1, 1, std::string{1, 2, 3, 4});
  auto img = call("save_clip_image", a + "\"dibB64\":" + q(text::base64_encode(edited)) + "}");
  ASSERT_TRUE(img.ok) << img.json;
  EXPECT_EQ(h().rows()[0].kind, "image");
  EXPECT_NE(written("image/bmp"), "<absent>");
}

TEST_F(CommandsTest, SavesReportANewEntryTheLimitsRemovedAtOnce) {
  // 500 pinned entries: a new unpinned one is stored and trimmed at once.
  nlohmann::json list = nlohmann::json::array();
  // Ids run from 1-0 to 1-499, each with its own text and hash and each pinned, so trimming can
  // remove only the newcomer.
  for (int i = 0; i < 500; ++i)
    list.push_back({{"id", "1-" + std::to_string(i)}, {"kind", "text"}, {"text", "t" + std::to_string(i)},
                    {"size", 2}, {"hash", "h" + std::to_string(i)}, {"fav", true}});
  testing::spit(dir.path() / "config" / "clipboard.json", list.dump());
  // Taken before the saves, so that the last check covers both of them.
  int writes = cb->writes();
  EXPECT_EQ(call("save_clip_text", R"({"id":"1-0","text":"brand new"})"), fails("新条目不见了"));
  std::string edited = testing::edited_dib(1, 1, std::string{1, 2, 3, 4});
  EXPECT_EQ(call("save_clip_image", "{\"id\":\"1-0\",\"dibB64\":" + q(text::base64_encode(edited)) + "}"),
            fails("新条目不见了"));
  // Both refused saves left the list at its 500 pinned rows.
  EXPECT_EQ(h().rows().size(), 500u);
  EXPECT_EQ(cb->writes(), writes) << "nothing was written to the clipboard";
}

TEST_F(CommandsTest, RecognitionRunsOnTheStoredPicture) {
  std::string img = h().store(testing::image_capture(testing::rgb24_dib(3, 2)));
  EXPECT_EQ(call("ocr_clip_image", R"({"id":"g"})"), fails("条目 id 不合法"));
  EXPECT_EQ(call("ocr_clip_image", R"({"id":"abc"})"), fails("这条记录已经不在了"));
  // The width 3 comes from the stored picture, so the answer proves that the file was read and
  // handed to the engine.
  EXPECT_EQ(call("ocr_clip_image", "{\"id\":" + q(img) + "}"), (testing::CallRecorder::Answer{true, q("width 3")}));
}

TEST_F(CommandsTest, DragStartsFromTheCallingNote) {
  std::string file = (dir.path() / "f").string();
  testing::spit(file, "x");
  std::string id = h().store(clipboard::FilesCapture{{file}});
  // The window's name is the same one passed to call() as the caller, and the drag source must
  // know it to start from it.
  drag->add_window("note_" + id);
  drag->set_button(true);
  EXPECT_EQ(call("drag_clip_files", "{\"id\":" + q(id) + "}", "note_" + id).ok, true);
  // The command only posts the drag; the source sees nothing until the posted work is run here.
  shell.run_posted();
  ASSERT_TRUE(drag->last());
  EXPECT_EQ(drag->last()->first, "note_" + id);
  // The first drag has started but not finished, so a second request is refused even from the same
  // window.
  EXPECT_EQ(call("drag_clip_files", "{\"id\":" + q(id) + "}", "note_" + id), fails("已经有一个拖动在进行"));
  drag->finish();
  EXPECT_FALSE(p->clip_drag().in_drag());
}

}  // namespace
}  // namespace tavix::clipcapture
