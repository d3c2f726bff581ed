// The phone's file routes over real sockets: the favourites and the search,
// paths as the phone sends them, previews, ranges of bytes, what is never
// opened (a FIFO) and what is never served (the program's secret files).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "filesearch/file_search.h"
#include "phone/rig.h"
#include "support/temp_dir.h"

namespace tavix::testing {
namespace {

using nlohmann::json;

// Compared in full because other refusals are 403 too, such as a folder or a relative path; the
// status alone would not show that the secret rule was the one that answered.
const std::string kSecretText = "这个文件存着 TavixDock 的密钥，手机上不能打开";

// The phone side is enabled before any test file exists, so each request has to look at the disk
// as it is then. Test files live in their own temporary folder, apart from the program's config
// and local folders.
struct PhoneFileTest : ::testing::Test {
  PhoneRig p;
  TempDir files;
  void SetUp() override { p.enable(); }
  // The name is joined as it stands and nothing is percent-encoded. Tests that put the result in a
  // query write escapes such as %00 into the name themselves.
  std::string at(const std::string& name) const { return (files.path() / name).string(); }
  // When the answer has no error text, the whole body comes back in angle brackets, so a failed
  // comparison shows what was sent instead. The object check comes first because looking up a key
  // in another JSON type, such as an array, throws.
  std::string error_of(const Answer& a) {
    auto v = body_json(a);
    return v.is_object() && v["error"].is_string() ? v["error"].get<std::string>() : "<" + a.body + ">";
  }
  // ftruncate extends the empty file without writing data; the bytes read as zeros, so a file of
  // 20 MB is made at once. A failed ASSERT leaves only this helper, not the test that called it.
  void sized(const std::string& name, std::uint64_t size) {
    int fd = ::open(at(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
};

TEST_F(PhoneFileTest, FavouritesFilteredByNameOrPathIgnoringCase) {
  spit(at("report.pdf"), "%PDF");
  spit(at("notes.txt"), "x");
  auto& fav = p.rig.program->files().favorites();
  ASSERT_TRUE(fav.set(at("notes.txt"), true).ok());
  ASSERT_TRUE(fav.set(at("report.pdf"), true).ok());
  json all = p.get_json("/phone/files?cat=fav");
  ASSERT_EQ(all["total"], 2);
  EXPECT_EQ(all["truncated"], false);
  // The query is in capitals and the file name in small letters; only one of the two favourites
  // may remain.
  json one = p.get_json("/phone/files?cat=fav&q=REPORT");
  ASSERT_EQ(one["total"], 1);
  EXPECT_EQ(one["hits"][0]["name"], "report.pdf");
  // A PDF is "other" in this list, while the refusal of the raw route calls the same type "doc".
  EXPECT_EQ(one["hits"][0]["kind"], "other");
}

TEST_F(PhoneFileTest, ABlankSearchAnswersNothingAtOnce) {
  EXPECT_EQ(p.get("/phone/files").body, R"({"hits":[],"total":0,"truncated":false})");
  // Two encoded blanks count as no query at all. The favourites differ: with cat=fav a request
  // without a query lists them all.
  EXPECT_EQ(p.get("/phone/files?q=%20%20").body, R"({"hits":[],"total":0,"truncated":false})");
  json cats = p.get_json("/phone/files/cats?lang=en");
  ASSERT_EQ(cats["cats"].size(), 10u);
  EXPECT_EQ(cats["cats"][0], (json{{"id", "all"}, {"label", "All"}}));
  EXPECT_EQ(cats["cats"][9], (json{{"id", "fav"}, {"label", "Favourite"}})) << "the file panel's own entry";
}

TEST_F(PhoneFileTest, PathsAsThePhoneSendsThem) {
  spit(at("a b.txt"), "space");
  spit(at("a+b.txt"), "plus");
  json space = p.get_json("/phone/files/info?path=" + files.path().string() + "/a%20b.txt");
  EXPECT_EQ(space["name"], "a b.txt");
  // A plus in the path stays a plus. Both files exist, so reading it as a blank would find the
  // wrong one instead of failing; the size tells them apart, 4 bytes for "plus" against 5 for
  // "space".
  json plus = p.get_json("/phone/files/info?path=" + files.path().string() + "/a+b.txt");
  EXPECT_EQ(plus["name"], "a+b.txt");
  EXPECT_EQ(plus["size"], 4);

  // Each kind of bad path has its own answer: relative is 403, absent is 400, and a file that is
  // gone is 404. For the last one, info gives a general text while preview names the path.
  Answer rel = p.get("/phone/files/info?path=Users/x.txt");
  EXPECT_EQ(rel.status, 403);
  EXPECT_EQ(error_of(rel), "只接受绝对路径");
  Answer none = p.get("/phone/files/raw");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(error_of(none), "缺少 path 参数");
  Answer gone = p.get("/phone/files/info?path=" + at("gone.txt"));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(error_of(gone), "文件不存在或已被移动");
  Answer missing = p.get("/phone/files/preview?path=" + at("gone.txt"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(error_of(missing), "没有这个文件：" + at("gone.txt"));

  // A NUL ends the path for the system, not for the kind read from its
  // end: such a path names no file, so a PDF cannot leave as a picture.
  spit(at("r.pdf"), "%PDF-1.4");
  // r.pdf exists, so a path cut at the NUL would open it, while the tail after the NUL ends like a
  // picture or a video. The body is searched as well, to show that none of the file's content
  // leaves with the refusal.
  for (const char* route : {"info", "preview", "raw"}) {
    for (const std::string& tail : {std::string("r.pdf%00.png"), std::string("r.pdf%00/x.mp4")}) {
      Answer a = p.get(std::string("/phone/files/") + route + "?path=" + at(tail));
      EXPECT_EQ(a.status, 404) << route << " " << tail;
      EXPECT_EQ(a.body.find("%PDF"), std::string::npos) << route << " " << tail;
    }
  }
}

TEST_F(PhoneFileTest, AFolderHasARecordButNoPreviewOrBytes) {
  std::filesystem::create_directories(files.path() / "dir");
  // Only the record is given for a folder; the two routes that would read content refuse it with
  // the same text as for a FIFO.
  json info = p.get_json("/phone/files/info?path=" + at("dir"));
  EXPECT_EQ(info["isDir"], true);
  EXPECT_EQ(info["kind"], "other");
  for (const char* route : {"preview", "raw"}) {
    Answer a = p.get(std::string("/phone/files/") + route + "?path=" + at("dir"));
    EXPECT_EQ(a.status, 403) << route;
    EXPECT_EQ(error_of(a), "只能读取文件") << route;
  }
}

TEST_F(PhoneFileTest, APreviewOfText) {
  // 300 * 1024 is 307200 bytes. The text is cut at 262144, which is 256 * 1024, while "size" still
  // reports the whole file. With one byte per character, the length of the text equals the number
  // of bytes read.
  spit(at("t.txt"), std::string(300 * 1024, 'a'));
  json v = p.get_json("/phone/files/preview?path=" + at("t.txt"));
  EXPECT_EQ(v["truncated"], true);
  EXPECT_EQ(v["binary"], false);
  EXPECT_EQ(v["size"], 300 * 1024);
  EXPECT_EQ(v["text"].get<std::string>().size(), 262144u);
}

TEST_F(PhoneFileTest, OnlyPicturesAudioAndVideoLeaveAsBytes) {
  spit(at("r.pdf"), "%PDF-1.4");
  Answer a = p.get("/phone/files/raw?path=" + at("r.pdf"));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(error_of(a), "这里只提供图片与音视频的字节（这是「doc」）");
  spit(at("t.md"), "#");
  EXPECT_EQ(error_of(p.get("/phone/files/raw?path=" + at("t.md") + "&lang=en")),
            "Only image, audio and video bytes are served here (this is text)");
  // The type is the asked name's, whose kind let the bytes out.
  spit(at("blob"), "RIFF");
  // The target has no extension, so audio/wav can only have come from the link's name.
  std::filesystem::create_symlink(at("blob"), at("clip.wav"));
  Answer wav = p.get("/phone/files/raw?path=" + at("clip.wav"));
  EXPECT_EQ(wav.status, 200);
  EXPECT_EQ(wav.header("Content-Type"), "audio/wav");
  EXPECT_EQ(wav.body, "RIFF");
}

// An SVG opened directly on the phone would run its script in this server's
// origin, whose address carries the token: the raw answer is sandboxed.
// Other pictures and media leave as before.
TEST_F(PhoneFileTest, AScriptCarryingPictureIsSandboxed) {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><script>fetch('/phone/hello')</script></svg>";
  spit(at("x.svg"), svg);
  Answer a = p.get("/phone/files/raw?path=" + at("x.svg"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(a.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(a.body, svg);
  // An answer to a range has to carry the sandbox header too, not just the whole file.
  Answer part = p.get("/phone/files/raw?path=" + at("x.svg"), "Range: bytes=0-3\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Security-Policy"), "sandbox");
  // A link named as an SVG is answered as one, so it is sandboxed too.
  spit(at("page.html"), "<script>1</script>");
  // The target is an HTML page, but the answer follows the link's name, and so must the header.
  std::filesystem::create_symlink(at("page.html"), at("page.svg"));
  EXPECT_EQ(p.get("/phone/files/raw?path=" + at("page.svg")).header("Content-Security-Policy"), "sandbox");
  spit(at("p.png"), "PNG");
  Answer png = p.get("/phone/files/raw?path=" + at("p.png"));
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.header("Content-Security-Policy"), "");
}

// The viewer's picture is one image element, which never asks for the rest:
// a photo over the window goes whole when no range is asked.
TEST_F(PhoneFileTest, ALargePictureGoesWhole) {
  // Well over the window of 8388608 bytes (8 MiB), so a cut answer would be noticed.
  sized("photo.jpg", 20'000'000);
  Answer a = p.get("/phone/files/raw?path=" + at("photo.jpg"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Range"), "");
  EXPECT_EQ(a.header("Content-Length"), "20000000");
  EXPECT_EQ(a.body.size(), 20'000'000u);
  // Once a range is asked for, even an open one from 0, the picture is cut to the window like a
  // video: the last byte is 8388608 - 1 = 8388607.
  Answer r = p.get("/phone/files/raw?path=" + at("photo.jpg"), "Range: bytes=0-\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("Content-Range"), "bytes 0-8388607/20000000");
  // Asked for by a picture's name, a link's target goes whole as that
  // picture, whatever the target's own name.
  sized("data.bin", 20'000'000);
  std::filesystem::create_symlink(at("data.bin"), at("shot.jpg"));
  Answer linked = p.get("/phone/files/raw?path=" + at("shot.jpg"));
  EXPECT_EQ(linked.status, 200);
  EXPECT_EQ(linked.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(linked.body.size(), 20'000'000u);
}

TEST_F(PhoneFileTest, TheRangesOfALargeVideo) {
  sized("v.mp4", 20'000'000);
  struct Case {
    const char* range;
    int status;
    std::string content_range;
    std::uint64_t length;
  } cases[] = {
      {nullptr, 206, "bytes 0-8388607/20000000", 8388608},
      {"bytes=10000000-", 206, "bytes 10000000-18388607/20000000", 8388608},
      {"bytes=-100", 206, "bytes 19999900-19999999/20000000", 100},
      {"bytes=0-10,20-30", 416, "bytes */20000000", 0},
      {"bytes=20000000-", 416, "bytes */20000000", 0},
      {"items=0-1", 416, "bytes */20000000", 0},
  };
  for (const auto& c : cases) {
    // A null range means that no header is sent at all; it must not reach the string
    // concatenation, which needs a real string.
    std::string extra = c.range ? std::string("Range: ") + c.range + "\r\n" : "";
    Answer a = p.get("/phone/files/raw?path=" + at("v.mp4"), extra);
    const char* name = c.range ? c.range : "no range";
    EXPECT_EQ(a.status, c.status) << name;
    EXPECT_EQ(a.header("Content-Range"), c.content_range) << name;
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes") << name;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.length)) << name;
    EXPECT_EQ(a.body.size(), c.length) << name;
  }
}

TEST_F(PhoneFileTest, ARangeBeyondASmallPictureIsCutToItsEnd) {
  std::string bytes;
  // The pattern repeats every 251 bytes, so byte 500 is 500 - 2 * 251 + 251 = 249, unlike byte 0.
  // A body taken from the wrong offset would therefore differ from the expected one.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 251));
  spit(at("p.png"), bytes);
  Answer a = p.get("/phone/files/raw?path=" + at("p.png"), "Range: bytes=500-2000\r\n");
  EXPECT_EQ(a.status, 206);
  // The asked end of 2000 lies past the file and becomes 999, the last byte, which leaves 500
  // bytes.
  EXPECT_EQ(a.header("Content-Range"), "bytes 500-999/1000");
  EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(a.header("Content-Type"), "image/png");
  EXPECT_EQ(a.body, bytes.substr(500));
  Answer whole = p.get("/phone/files/raw?path=" + at("p.png"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header("Cache-Control"), "no-store");
  EXPECT_EQ(whole.body, bytes);
}

// A writer waiting on a FIFO is released by the first reader that opens it:
// the route must refuse the FIFO without opening it.
TEST_F(PhoneFileTest, AFifoIsRefusedWithoutReleasingItsWaitingWriter) {
  // The name ends in .mp4, a kind the raw route does serve, so only the file's type can be the
  // reason for the refusal.
  ASSERT_EQ(::mkfifo(at("pipe.mp4").c_str(), 0600), 0);
  std::atomic<bool> opened{false};
  std::thread writer([&] {
    int fd = ::open(at("pipe.mp4").c_str(), O_WRONLY);  // blocks until a reader opens it
    opened.store(true);
    if (fd >= 0) ::close(fd);
  });
  for (const char* route : {"raw", "preview"}) {
    Answer a = p.get(std::string("/phone/files/") + route + "?path=" + at("pipe.mp4"));
    EXPECT_EQ(a.status, 403) << route;
    EXPECT_EQ(error_of(a), "只能读取文件") << route;
  }
  // Has to be read before the test opens the FIFO itself on the next line, which releases the
  // writer.
  EXPECT_FALSE(opened.load()) << "the writer still waits: nothing opened the FIFO";
  // With O_NONBLOCK this open does not wait for a writer. The reading end stays open until after
  // the join: a writer thread that gets to its open late still finds a reader, where closing
  // earlier could leave it blocked for good.
  int rd = ::open(at("pipe.mp4").c_str(), O_RDONLY | O_NONBLOCK);  // let it go
  writer.join();
  if (rd >= 0) ::close(rd);
}

TEST_F(PhoneFileTest, TheProgramsSecretFilesAreRefusedAndTheRestOfItsFoldersServed) {
  const auto config = p.config(), local = p.local();
  // Makes sure that the file exists while keeping whatever the program has already written to it.
  spit(config / "prefs.json", slurp(config / "prefs.json").empty() ? "{}" : slurp(config / "prefs.json"));
  spit(config / "vault.json", "{}");
  spit(config / "vault.json.tmp", "{}");
  spit(local / "agent.json", "{}");
  spit(local / "mediaweb.json", "{}");
  spit(local / "sites" / "cookies.sqlite", "SQLite");
  spit(local / "sites" / "cookies.sqlite-wal", "wal");
  // Copies holding the same secrets: a damaged record kept aside and a
  // temporary file a crash left behind.
  spit(config / "prefs.json.bad", "{}");
  spit(config / "prefs.json.bad.1", "{}");
  spit(local / "phone.json.tmp123.4", "{}");
  // Named as a picture, so judging the link by its name alone would let the raw route send the
  // preferences.
  std::filesystem::create_symlink(config / "prefs.json", files.path() / "link.png");
  struct Case {
    std::string path;
  } cases[] = {{(config / "prefs.json").string()},     {(config / "vault.json").string()},
               {(config / "vault.json.tmp").string()}, {(local / "agent.json").string()},
               {(local / "phone.json").string()},      {(local / "mediaweb.json").string()},
               {(local / "sites" / "cookies.sqlite").string()},
               {(local / "sites" / "cookies.sqlite-wal").string()},
               {(config / "prefs.json.bad").string()},
               {(config / "prefs.json.bad.1").string()},
               {(local / "phone.json.tmp123.4").string()},
               {at("link.png")},
               {config.string() + "/./prefs.json"}};
  // Each of the 13 paths is tried on all three routes; even info, which gives no content, must
  // refuse. The link and the "/./" spelling reach prefs.json by another name, so comparing the
  // path text as sent would miss them.
  for (const auto& c : cases) {
    for (const char* route : {"info", "preview", "raw"}) {
      Answer a = p.get(std::string("/phone/files/") + route + "?path=" + c.path);
      EXPECT_EQ(a.status, 403) << route << " " << c.path;
      EXPECT_EQ(error_of(a), kSecretText) << route << " " << c.path;
    }
  }
  EXPECT_EQ(error_of(p.get("/phone/files/preview?lang=en&path=" + (config / "vault.json").string())),
            "This file holds TavixDock's secrets and cannot be opened from the phone");
  // Near misses that must still open: an ordinary file in the config folder, phone.jsonl, which
  // begins with the secret name phone.json but goes on without a dot, and a picture next to the
  // cookie database. The rule covers certain files, not whole folders or any name with the same
  // beginning.
  spit(config / "items-notes.json", "[1]");
  Answer other = p.get("/phone/files/preview?path=" + (config / "items-notes.json").string());
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(body_json(other)["text"], "[1]");
  spit(local / "phone.jsonl", "[2]");
  EXPECT_EQ(body_json(p.get("/phone/files/preview?path=" + (local / "phone.jsonl").string()))["text"], "[2]");
  spit(local / "sites" / "other.png", "png");
  EXPECT_EQ(p.get("/phone/files/raw?path=" + (local / "sites" / "other.png").string()).status, 200);
}

}  // namespace
}  // namespace tavix::testing
