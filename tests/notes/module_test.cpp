// The notes' page commands through the program's own dispatcher, on a fake
// desktop whose trash moves into a stand-in bin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "platform/fake_opener.h"
#include "platform/fake_trash.h"
#include "filesearch/file_search.h"
#include "i18n/i18n.h"
#include "i18n/lang.h"
#include "notes/folder.h"
#include "notes/note_files.h"
#include "notes/search.h"
#include "platform/test_gate.h"
#include "support/test_program.h"

namespace tavix::notes {
namespace {

using nlohmann::json;

struct NotesRig {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeOpener* opener = nullptr;
  platform::FakeTrash* trash = nullptr;
  std::unique_ptr<app::Program> program;

  NotesRig() {
    auto desk = tavix::testing::shell_only_desktop(shell);
    auto o = std::make_unique<platform::FakeOpener>();
    auto t = std::make_unique<platform::FakeTrash>();
    opener = o.get();
    trash = t.get();
    desk.opener = std::move(o);
    desk.trash = std::move(t);
    std::filesystem::create_directories(bin());
    trash->move_to(bin());
    app::ProgramOptions opts;
    opts.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(desk), tavix::testing::paths_in(dir), std::move(opts));
  }
  std::filesystem::path root() const { return dir.path() / "config" / "notes"; }
  std::filesystem::path bin() const { return dir.path() / "bin"; }
  tavix::testing::CallRecorder::Answer call(const std::string& name, const json& payload) {
    return tavix::testing::call(*program, name, payload.dump());
  }
};

TEST(NotesCommands, CreateWriteListAndReadBackInOrder) {
  NotesRig rig;
  auto list = rig.call("list_notebooks", json::object());
  ASSERT_TRUE(list.ok) << list.json;
  EXPECT_EQ(list.json, R"({"root":")" + rig.root().string() +
                           R"(","books":[{"name":"默认","path":"默认","depth":0,"count":0}],"looseCount":0})");
  auto book = rig.call("create_notebook", {{"name", " 报告.md "}});
  EXPECT_EQ(book.json, R"("报告")");
  auto made = rig.call("create_note", {{"book", "报告"}, {"name", nullptr}});
  ASSERT_TRUE(made.ok) << made.json;
  auto meta = json::parse(made.json);
  EXPECT_EQ(made.json.find(R"({"book":"报告","name":"新笔记","mtime":)"), 0u) << made.json;
  auto w = rig.call("write_note", {{"book", "报告"}, {"name", "新笔记"}, {"text", "正文"},
                                   {"mtime", meta["mtime"]}, {"base", ""}, {"force", false}});
  ASSERT_TRUE(w.ok) << w.json;
  EXPECT_TRUE(json::parse(w.json)["written"].get<bool>());
  EXPECT_EQ(w.json.find(R"({"written":true,"mtime":)"), 0u);
  auto tree = rig.call("list_notebooks", json::object());
  EXPECT_NE(tree.json.find(R"({"name":"报告","path":"报告","depth":0,"count":1})"), std::string::npos) << tree.json;
  auto page = rig.call("list_notes", {{"book", "报告"}, {"offset", 0}, {"limit", 50}});
  EXPECT_EQ(page.json.find(R"({"book":"报告","total":1,"offset":0,"notes":[{"book":"报告","name":"新笔记","mtime":)"), 0u)
      << page.json;
  EXPECT_FALSE(rig.call("list_notes", {{"book", "报告"}, {"offset", -1}, {"limit", 50}}).ok);
  auto r = rig.call("read_note", {{"book", "报告"}, {"name", "新笔记"}});
  EXPECT_EQ(json::parse(r.json)["text"], "正文");
  EXPECT_EQ(r.json.find(R"({"text":"正文","mtime":)"), 0u);
  // A negative token fails in the argument reading, before the command.
  auto bad = rig.call("write_note", {{"book", "报告"}, {"name", "新笔记"}, {"text", "x"}, {"mtime", -1}, {"force", false}});
  EXPECT_FALSE(bad.ok);
  auto saved = rig.call("save_to_note", {{"text", "## 摘录\n内容"}});
  EXPECT_EQ(saved.json, R"({"book":"默认","name":"摘录"})");
}

TEST(NotesCommands, DeleteGoesToTheTrashAndRevealAndOpenUseTheOpener) {
  NotesRig rig;
  ASSERT_TRUE(rig.call("create_note", {{"book", "书"}, {"name", "n"}}).ok);
  auto reveal = rig.call("reveal_note", {{"book", "书"}, {"name", "n"}});
  EXPECT_EQ(reveal.json, "null");
  EXPECT_EQ(rig.call("reveal_note", {{"book", "书"}, {"name", "gone"}}).json, R"("这条笔记不在了")");
  auto opened = rig.call("open_notes_root", json::object());
  EXPECT_EQ(opened.json, "null");
  rig.shell.run_posted();
  auto calls = rig.opener->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (platform::FakeOpener::Call{"reveal", (rig.root() / "书" / "n.md").string()}));
  EXPECT_EQ(calls[1], (platform::FakeOpener::Call{"open", rig.root().string()}));

  EXPECT_EQ(rig.call("delete_note", {{"book", "书"}, {"name", "n"}}).json, "null");
  EXPECT_TRUE(std::filesystem::exists(rig.bin() / "n.md"));
  EXPECT_EQ(rig.call("delete_note", {{"book", "书"}, {"name", "n"}}).json, R"("这个已经不在了")");
  EXPECT_EQ(rig.call("delete_notebook", {{"name", ""}}).json, R"("笔记根本身不能删除")");
  rig.trash->answer({platform::TrashResult::Kind::Failed, 15});
  EXPECT_EQ(rig.call("delete_notebook", {{"name", "书"}}).json, R"("删到回收站失败（15）")");
  EXPECT_TRUE(std::filesystem::exists(rig.root() / "书"));
  rig.trash->answer({platform::TrashResult::Kind::Cancelled, 0});
  EXPECT_EQ(rig.call("delete_notebook", {{"name", "书"}}).json, R"("删除被取消了")");
  rig.trash->answer({});
  EXPECT_EQ(rig.call("delete_notebook", {{"name", "书"}}).json, "null");
  EXPECT_TRUE(std::filesystem::is_directory(rig.bin() / "书"));
  EXPECT_EQ(rig.call("delete_notebook", {{"name", "书"}}).json, R"("这个已经不在了")");
}

TEST(NotesCommands, ALinkedFolderIsNeverTrashedThrough) {
  NotesRig rig;
  auto outside = rig.dir.path() / "outside";
  std::filesystem::create_directories(outside / "x");
  std::ofstream(outside / "x" / "n.md") << "keep";
  std::filesystem::create_directories(rig.root());
  std::filesystem::create_directory_symlink(outside, rig.root() / "out");
  EXPECT_FALSE(rig.call("delete_note", {{"book", "out/x"}, {"name", "n"}}).ok);
  EXPECT_FALSE(rig.call("delete_notebook", {{"name", "out/x"}}).ok);
  EXPECT_FALSE(rig.call("rename_notebook", {{"name", "out/x"}, {"to", "y"}}).ok);
  EXPECT_TRUE(rig.trash->calls().empty());
  EXPECT_TRUE(std::filesystem::exists(outside / "x" / "n.md"));
}

TEST(NotesCommands, ASearchWaitingOnTheWorkerHoldsNoPoolThreadAndEndsWithTheProgram) {
  tavix::testing::Gate entered(1), release(1);
  tavix::testing::CallRecorder searches;
  {
    NotesRig rig;
    rig.program->note_search().set_before_search([&] {
      entered.count_down();
      release.wait();
    });
    EXPECT_EQ(rig.call("search_notes", {{"query", " \u3000 "}}).json, "[]");
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(rig.program->invoke(searches.call("search_notes", json{{"query", "x"}}.dump())));
      if (i == 0) entered.wait();
    }
    // The worker is held; every other command is still answered.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(rig.call("list_notebooks", json::object()).ok);
    std::thread([&] { release.count_down(); }).detach();
  }
  // Superseded requests were answered; the program's end stopped the worker.
  EXPECT_GE(searches.answers().size(), 7u);
}


// A name whose file would not fit in the 255 bytes of a Linux file name
// (100 Chinese characters and ".md" are 303) is refused up front with the
// program's own text, for a new or renamed note and notebook alike, and
// nothing is made or moved.
TEST(NotesCommands, ANameOverTheFileNameLimitIsRefusedWithTheUnusableNameText) {
  NotesRig rig;
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "长";
  const std::string refused = json("这个名字不能用：" + long_name).dump();
  ASSERT_TRUE(rig.call("create_note", {{"book", "书"}, {"name", "n"}}).ok);
  EXPECT_EQ(rig.call("create_notebook", {{"name", long_name}}).json, refused);
  EXPECT_EQ(rig.call("create_note", {{"book", "书"}, {"name", long_name}}).json, refused);
  EXPECT_EQ(rig.call("rename_note", {{"book", "书"}, {"name", "n"}, {"to", long_name}}).json, refused);
  EXPECT_EQ(rig.call("rename_notebook", {{"name", "书"}, {"to", long_name}}).json, refused);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(rig.root())) {
    left.push_back(e.path().lexically_relative(rig.root()).string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"书", "书/n.md"}));
  // One character fewer than the limit in bytes still makes a note.
  std::string fits;
  for (int i = 0; i < 84; ++i) fits += "长";
  auto made = rig.call("create_note", {{"book", "书"}, {"name", fits}});
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_TRUE(std::filesystem::exists(rig.root() / "书" / (fits + ".md")));
  // The same name again takes a number, for which the name gives up its
  // last character rather than pass the limit.
  auto again = rig.call("create_note", {{"book", "书"}, {"name", fits}});
  ASSERT_TRUE(again.ok) << again.json;
  const std::string shortened = fits.substr(0, fits.size() - 3) + "-2";
  EXPECT_EQ(json::parse(again.json).at("name"), shortened);
  EXPECT_TRUE(std::filesystem::exists(rig.root() / "书" / (shortened + ".md")));
}

// A save keeps what the user set on the file: a private note stays 0600
// (and is never readable by others on the way, the temporary file having
// the mode before any byte), and a note that is a symbolic link stays one,
// its target taking the text, beside which the temporary file lives. A
// link that leads nowhere is not written through. A rename moves the link
// itself and keeps the mode.
TEST(NotesCommands, ASaveKeepsTheModeAndWritesThroughALinkToItsTarget) {
  NotesRig rig;
  auto is_link = [](const std::filesystem::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  auto write = [&](const std::string& name, const std::string& text, bool force, std::optional<std::uint64_t> mtime) {
    json a{{"book", "书"}, {"name", name}, {"text", text}, {"force", force}};
    if (mtime) a["mtime"] = *mtime;
    return rig.call("write_note", a);
  };
  const auto book = rig.root() / "书";
  std::filesystem::create_directories(book);
  const auto elsewhere = rig.dir.path() / "synced";
  std::filesystem::create_directories(elsewhere);

  for (mode_t mode : {0600u, 0640u, 0604u}) {
    std::ofstream(book / "private.md") << "old";
    ASSERT_EQ(::chmod((book / "private.md").c_str(), mode), 0);
    // A temporary file an interrupted write left behind, readable by all.
    std::ofstream(book / "private.md.tmp") << "stale";
    ::chmod((book / "private.md.tmp").c_str(), 0666);
    auto r = rig.call("read_note", {{"book", "书"}, {"name", "private"}});
    auto w = write("private", "secret " + std::to_string(mode), false, json::parse(r.json)["mtime"].get<std::uint64_t>());
    ASSERT_TRUE(json::parse(w.json)["written"].get<bool>()) << w.json;
    EXPECT_EQ(slurp(book / "private.md"), "secret " + std::to_string(mode));
    EXPECT_EQ(tavix::testing::file_mode(book / "private.md"), mode);
  }

  // Links, relative and absolute, to a note kept elsewhere.
  std::ofstream(elsewhere / "real.md") << "there";
  ::chmod((elsewhere / "real.md").c_str(), 0600);
  std::filesystem::create_symlink("../../../synced/real.md", book / "rel.md");
  std::filesystem::create_symlink(elsewhere / "rel-chain.md", book / "abs.md");
  std::filesystem::create_symlink(elsewhere / "real.md", elsewhere / "rel-chain.md");
  for (const std::string name : {"rel", "abs"}) {
    auto w = write(name, "through " + name, true, std::nullopt);
    ASSERT_TRUE(w.ok) << w.json;
    EXPECT_TRUE(is_link(book / (name + ".md"))) << name;
    EXPECT_TRUE(is_link(elsewhere / "rel-chain.md"));
    EXPECT_EQ(slurp(elsewhere / "real.md"), "through " + name);
    EXPECT_EQ(tavix::testing::file_mode(elsewhere / "real.md"), 0600u);
    struct stat st{};
    ASSERT_EQ(::stat((elsewhere / "real.md").c_str(), &st), 0);
    EXPECT_EQ(json::parse(w.json)["mtime"].get<std::uint64_t>(), mtime_ms(st)) << "the token is the target's";
    EXPECT_FALSE(std::filesystem::exists(book / (name + ".md.tmp")));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "real.md.tmp"));
  }
  // The target's token lets an ordinary save through.
  struct stat st{};
  ASSERT_EQ(::stat((elsewhere / "real.md").c_str(), &st), 0);
  auto w = write("rel", "by the rule", false, mtime_ms(st));
  EXPECT_TRUE(json::parse(w.json)["written"].get<bool>()) << w.json;
  EXPECT_EQ(slurp(elsewhere / "real.md"), "by the rule");

  std::filesystem::create_symlink(elsewhere / "missing.md", book / "dangling.md");
  EXPECT_FALSE(write("dangling", "x", true, std::nullopt).ok);
  EXPECT_TRUE(is_link(book / "dangling.md"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing.md"));

  EXPECT_EQ(rig.call("rename_note", {{"book", "书"}, {"name", "rel"}, {"to", "moved"}}).json, R"("moved")");
  EXPECT_TRUE(is_link(book / "moved.md"));
  EXPECT_EQ(slurp(book / "moved.md"), "by the rule");
  EXPECT_EQ(rig.call("rename_note", {{"book", "书"}, {"name", "private"}, {"to", "still"}}).json, R"("still")");
  EXPECT_EQ(tavix::testing::file_mode(book / "still.md"), 0604u);
}

// read_note's answer, built in the buffer the file is read into, is the
// same JSON the program's writer makes of {text, mtime}, for every byte a
// note can hold; a note over 64 MiB is refused in the user's language
// before it is read, and stays as it was.
TEST(NotesCommands, ReadNoteAnswersTheWritersJsonAndRefusesANoteOver64MiB) {
  NotesRig rig;
  std::filesystem::create_directories(rig.root() / "书");
  std::string every;
  for (int c = 1; c < 128; ++c) every += static_cast<char>(c);
  const std::vector<std::string> table = {
      "", "plain", every, "\xEF\xBB\xBF中文\r\n\"引号\" \\ 反斜杠\u2028\x7f", std::string(5000, '\n'),
      std::string("nul\0inside", 10), "\xD6\xD0\xCE\xC4 GBK"};
  for (const auto& body : table) {
    std::ofstream(rig.root() / "书" / "n.md", std::ios::binary) << body;
    auto r = rig.call("read_note", {{"book", "书"}, {"name", "n"}});
    ASSERT_TRUE(r.ok) << r.json;
    struct stat st{};
    ASSERT_EQ(::stat((rig.root() / "书" / "n.md").c_str(), &st), 0);
    std::string text = decode_note_bytes(body, rig.program->files().codeset());
    nlohmann::ordered_json want{{"text", text}, {"mtime", mtime_ms(st)}};
    EXPECT_EQ(r.json, want.dump()) << body;
  }
  const auto big = rig.root() / "书" / "big.md";
  std::ofstream(big, std::ios::binary) << std::string(64u << 20, 'a');
  auto whole = rig.call("read_note", {{"book", "书"}, {"name", "big"}});
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.json.size(), (64u << 20) + std::string(R"({"text":"","mtime":)").size() + 14);
  std::ofstream(big, std::ios::binary | std::ios::app) << "b";
  struct stat before{};
  ASSERT_EQ(::stat(big.c_str(), &before), 0);
  EXPECT_EQ(rig.call("read_note", {{"book", "书"}, {"name", "big"}}).json,
            json("这条笔记太大了（64 MB），超过 64 MB 的笔记打不开").dump());
  ASSERT_TRUE(set_language_from_pref(rig.program->ui(), "en"));
  EXPECT_EQ(rig.call("read_note", {{"book", "书"}, {"name", "big"}}).json,
            json("This note is too large (64 MB); notes over 64 MB cannot be opened").dump());
  struct stat after{};
  ASSERT_EQ(::stat(big.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(mtime_ms(after), mtime_ms(before));
}

// A root of 2,000 notes in 150 folders beside one note of 1,048,577 bytes
// (too large to be searched): every search is answered exactly once, and
// once answered nothing is left holding the call (the 10 s timer does not
// keep it to answer it again), which a log of a second answer would show.
TEST(NotesCommands, ASearchBesideANoteOverOneMebibyteIsAnsweredOnceAndLetsGo) {
  NotesRig rig;
  std::mutex log_mu;
  std::vector<std::string> log;
  set_log_sink([&](std::string_view line) {
    std::lock_guard lk(log_mu);
    log.emplace_back(line);
  });
  for (int f = 0; f < 150; ++f) std::filesystem::create_directories(rig.root() / ("b" + std::to_string(f)));
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(rig.root() / ("b" + std::to_string(i % 150)) / ("n" + std::to_string(i) + ".md"))
        << "# n" << i << "\n" << (i % 20 == 0 ? "a needle here\n" : "hay\n");
  }
  std::string big = "needle\n" + std::string(1'048'577 - 7, 'x');
  std::ofstream(rig.root() / "b7" / "big.md", std::ios::binary) << big;
  ASSERT_EQ(std::filesystem::file_size(rig.root() / "b7" / "big.md"), 1'048'577u);
  for (int round = 0; round < 3; ++round) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> alive = held;
    tavix::testing::CallRecorder rec;
    auto call = rec.call("search_notes", json{{"query", "NEEDLE"}}.dump(), "notebook");
    call.respond = [respond = call.respond, held](bool ok, std::string j) { respond(ok, std::move(j)); };
    held.reset();
    ASSERT_TRUE(rig.program->invoke(std::move(call)));
    auto a = rec.wait_for(1);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_TRUE(a[0].ok) << a[0].json;
    auto hits = json::parse(a[0].json);
    EXPECT_EQ(hits.size(), 100u);
    for (const auto& h : hits) EXPECT_NE(h["name"], "big");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!alive.expired() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(alive.expired()) << "the answered call is still held, to be answered again";
  }
  set_log_sink(nullptr);
  for (const auto& line : log) EXPECT_EQ(line.find("answered twice"), std::string::npos) << line;
}

}  // namespace
}  // namespace tavix::notes
