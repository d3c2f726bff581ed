#include "filesearch/file_scheme.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tavix::filesearch {
namespace {

namespace fs = std::filesystem;
using tavix::testing::TempDir;

class FakeRoots : public FileRoots {
 public:
  std::optional<std::string> notes;
  std::vector<std::string> media;
  int media_reads = 0;
  std::optional<std::string> notes_root() override { return notes; }
  std::vector<std::string> media_roots() override {
    ++media_reads;
    return media;
  }
};

// The page side's address: the absolute path encoded as one URI component.
std::string address(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "tavixfile://localhost/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string header(const SchemeReply& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "(none)";
}

// A notes root, a media root and files around them.
struct Layout {
  TempDir dir;
  fs::path notes = dir.path() / "notes";
  fs::path media = dir.path() / "media";
  fs::path outside = dir.path() / "outside";
  FakeRoots roots;
  Layout() {
    write(notes / "book" / "pic.png", "PNG!");
    write(notes / "book" / "page.md", "# hi");
    write(media / "trip" / "a.jpg", "JPEG");
    write(media / "trip" / "clip.mp4", "MP4");
    write(media / "readme.txt", "text");
    write(dir.path() / "media2" / "b.jpg", "sibling");
    write(outside / "secret.png", "SECRET");
    write(outside / "secret.jpg", "SECRET");
    roots.notes = notes.string();
    roots.media = {media.string()};
  }
  SchemeReply get(const std::string& label, const fs::path& p,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    return file_scheme_respond(label, address(p.string()), headers, roots);
  }
};

void expect_refused(const SchemeReply& r, uint16_t status, const std::string& text) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.body, text);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Content-Type");
  EXPECT_EQ(r.headers[0].second, "text/plain; charset=utf-8");
}

TEST(FileScheme, WholeFileHeadersInOrder) {
  Layout l;
  auto r = l.get("filesearch", l.outside / "secret.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  std::vector<std::pair<std::string, std::string>> want = {
      {"Content-Type", "image/png"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "6"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body, "SECRET");
}

// An SVG holds script that runs when the file is opened as a page: the
// answer is sandboxed, after the usual headers; a plain picture is not.
TEST(FileScheme, AnSvgIsSandboxed) {
  Layout l;
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";
  write(l.outside / "x.svg", svg);
  auto r = l.get("filesearch", l.outside / "x.svg");
  EXPECT_EQ(r.status, 200);
  std::vector<std::pair<std::string, std::string>> want = {{"Content-Type", "image/svg+xml"},
                                                           {"Accept-Ranges", "bytes"},
                                                           {"Content-Length", std::to_string(svg.size())},
                                                           {"Content-Security-Policy", "sandbox"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body, svg);
  auto part = l.get("filesearch", l.outside / "x.svg", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers.back(), (std::pair<std::string, std::string>{"Content-Security-Policy", "sandbox"}));
  EXPECT_EQ(header(l.get("notebook", l.notes / "book" / "pic.png"), "Content-Security-Policy"), "(none)");
}

TEST(FileScheme, RangesAndTheirHeaders) {
  Layout l;
  fs::path f = l.dir.path() / "k.bin";
  write(f, std::string(1000, 'k'));
  auto r = l.get("filesearch", f, {{"range", "bytes=0-99"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.reason, "Partial Content");
  std::vector<std::pair<std::string, std::string>> want = {
      {"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"},
      {"Content-Length", "100"}, {"Content-Range", "bytes 0-99/1000"}};
  EXPECT_EQ(r.headers, want);

  auto bad = l.get("filesearch", f, {{"Range", "bytes=5-2"}});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.headers, (decltype(want){{"Content-Range", "bytes */1000"}}));
  EXPECT_EQ(bad.body, "");

  // Only the first Range header counts, and only when it is visible ASCII.
  auto first = l.get("filesearch", f, {{"RANGE", "bytes=1-1"}, {"Range", "bytes=2-2"}});
  EXPECT_EQ(header(first, "Content-Range"), "bytes 1-1/1000");
  auto odd = l.get("filesearch", f, {{"Range", "bytes=0-9\xC2\xA0"}});
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body.size(), 1000u);
  auto tab = l.get("filesearch", f, {{"Range", "bytes=\t3-4"}});
  EXPECT_EQ(header(tab, "Content-Range"), "bytes 3-4/1000");
}

TEST(FileScheme, AddressDecoding) {
  Layout l;
  fs::path zh = l.dir.path() / "中.png";
  write(zh, "zh");
  // The whole path arrives as one encoded component.
  auto r = file_scheme_respond(
      "filesearch", "tavixfile://localhost/" + address(zh.string()).substr(22) + "?v=3", {},
      l.roots);
  EXPECT_EQ(r.body, "zh");

  fs::path pct = l.dir.path() / "100%zz.txt";
  write(pct, "pct");
  std::string raw = "tavixfile://localhost/" + l.dir.path().string() + "/100%zz.txt";
  EXPECT_EQ(file_scheme_respond("filesearch", raw, {}, l.roots).body, "pct");

  for (const char* not_absolute :
       {"tavixfile://localhost/C%3A%5C%E4%B8%AD.png", "tavixfile://localhost/C%3Aname",
        "tavixfile://localhost/", "tavixfile://localhost", "tavixfile://localhost/rel%2Fa.png",
        "tavixfile://localhost/%5Cname"}) {
    expect_refused(file_scheme_respond("filesearch", not_absolute, {}, l.roots), 403,
                   "只接受绝对路径");
  }
}

TEST(FileScheme, UriPath) {
  EXPECT_EQ(uri_path("tavixfile://localhost/%2Fa?x=1"), "/%2Fa");
  EXPECT_EQ(uri_path("tavixfile:///%2Fa#frag"), "/%2Fa");
  EXPECT_EQ(uri_path("tavixfile:/%2Fa"), "/%2Fa");
  EXPECT_EQ(uri_path("tavixfile://localhost"), "/");
  EXPECT_EQ(uri_path("tavixfile://localhost?q"), "/");
  EXPECT_EQ(uri_path("/%2Fa"), "/%2Fa");
}

TEST(FileScheme, FileSearchReadsAnything) {
  Layout l;
  EXPECT_EQ(l.get("filesearch", l.outside / "secret.png").status, 200);
  expect_refused(l.get("filesearch", l.outside), 403, "只能读取文件");
  expect_refused(l.get("filesearch", l.outside / "gone.png"), 404, "文件不存在");
}

TEST(FileScheme, NotebookStaysInTheNotesRoot) {
  Layout l;
  EXPECT_EQ(l.get("notebook", l.notes / "book" / "pic.png").body, "PNG!");
  EXPECT_EQ(l.get("notebook", l.notes / "book" / "page.md").body, "# hi");  // any kind of file
  EXPECT_EQ(l.get("notebook", l.notes / "book" / ".." / "book" / "pic.png").status, 200);
  expect_refused(l.get("notebook", l.notes / ".." / "outside" / "secret.png"), 403,
                 "只能读笔记目录里的图");
  expect_refused(l.get("notebook", l.outside / "secret.png"), 403, "只能读笔记目录里的图");
  expect_refused(l.get("notebook", l.notes / "book" / "nope.png"), 404, "文件不存在");

  // A link inside the root that leads out of it is judged by where it leads.
  fs::create_symlink(l.outside / "secret.png", l.notes / "book" / "link.png");
  expect_refused(l.get("notebook", l.notes / "book" / "link.png"), 403, "只能读笔记目录里的图");
  fs::create_directory_symlink(l.outside, l.notes / "escape");
  expect_refused(l.get("notebook", l.notes / "escape" / "secret.png"), 403,
                 "只能读笔记目录里的图");
  // A name that merely starts like the root is not inside it.
  write(l.dir.path() / "notes-old" / "x.png", "old");
  expect_refused(l.get("notebook", l.dir.path() / "notes-old" / "x.png"), 403,
                 "只能读笔记目录里的图");

  // A root reached through a link still holds its own files.
  fs::create_directory_symlink(l.notes, l.dir.path() / "notes-link");
  l.roots.notes = (l.dir.path() / "notes-link").string();
  EXPECT_EQ(l.get("notebook", l.notes / "book" / "pic.png").status, 200);

  l.roots.notes = (l.dir.path() / "no-such-root").string();
  expect_refused(l.get("notebook", l.notes / "book" / "pic.png"), 403, "笔记目录不在了");
  l.roots.notes.reset();
  expect_refused(l.get("notebook", l.notes / "book" / "pic.png"), 403, "笔记目录还没定下来");
}

TEST(FileScheme, MediaLibraryReadsPicturesAndVideosInItsRoots) {
  Layout l;
  EXPECT_EQ(l.get("medialib", l.media / "trip" / "a.jpg").body, "JPEG");
  EXPECT_EQ(l.get("medialib", l.media / "trip" / "clip.mp4").status, 200);
  expect_refused(l.get("medialib", l.media / "readme.txt"), 403, "只能读媒体目录里的图片和视频");
  expect_refused(l.get("medialib", l.outside / "secret.jpg"), 403, "只能读媒体目录里的文件");
  expect_refused(l.get("medialib", l.media / "trip" / "gone.jpg"), 404, "文件不存在");
  expect_refused(l.get("medialib", l.media / ".." / "outside" / "secret.jpg"), 403,
                 "只能读媒体目录里的文件");
  expect_refused(l.get("medialib", l.dir.path() / "media2" / "b.jpg"), 403,
                 "只能读媒体目录里的文件");
  fs::create_symlink(l.outside / "secret.jpg", l.media / "trip" / "link.jpg");
  expect_refused(l.get("medialib", l.media / "trip" / "link.jpg"), 403, "只能读媒体目录里的文件");
  // A picture's name that leads to a text file in the same root is judged
  // by the file it leads to.
  fs::create_symlink(l.media / "readme.txt", l.media / "trip" / "x.jpg");
  expect_refused(l.get("medialib", l.media / "trip" / "x.jpg"), 403, "只能读媒体目录里的图片和视频");
  fs::create_symlink(l.media / "trip" / "a.jpg", l.media / "trip" / "alias.jpg");
  EXPECT_EQ(l.get("medialib", l.media / "trip" / "alias.jpg").body, "JPEG");

  // Roots are tried in order; one that cannot be resolved is skipped.
  l.roots.media = {(l.dir.path() / "gone").string(), l.outside.string() + "/"};
  EXPECT_EQ(l.get("medialib", l.outside / "secret.jpg").body, "SECRET");
  // The notebook's window never sees media roots.
  int reads = l.roots.media_reads;
  (void)l.get("notebook", l.notes / "book" / "pic.png");
  EXPECT_EQ(l.roots.media_reads, reads);
}

TEST(FileScheme, OtherWindowsAreRefused) {
  Layout l;
  for (const char* label : {"dock", "settings", "search", "Filesearch", "", "site-1", "site-filesearch",
                            "site-notebook"}) {
    expect_refused(l.get(label, l.outside / "secret.png"), 403,
                   "这个协议只有文件面板和笔记面板能用");
  }
}

TEST(FileScheme, AllowedDirectly) {
  Layout l;
  // filesearch gets the path back as given, without resolving it.
  std::string odd = (l.notes / "book" / ".." / "book" / "pic.png").string();
  auto any = std::get<AllowedFile>(allowed("filesearch", odd, std::nullopt, {}));
  EXPECT_EQ(any.path, odd);
  EXPECT_EQ(any.root, "");
  // notebook and medialib get the resolved path, to be opened beneath the
  // resolved root.
  auto note = std::get<AllowedFile>(allowed("notebook", odd, l.notes.string(), {}));
  EXPECT_EQ(note.path, fs::canonical(l.notes / "book" / "pic.png").string());
  EXPECT_EQ(note.root, fs::canonical(l.notes).string());
  // A media name that is not valid UTF-8 has no kind.
  auto bad = allowed("medialib", l.media.string() + "/\xFF.jpg", std::nullopt, {l.media.string()});
  EXPECT_EQ(std::get<FileFailure>(bad).message, "只能读媒体目录里的图片和视频");
}

// A folder inside the notes root swapped for a link to a folder outside it,
// over and over, while the same file is asked for: the check and the open
// must judge the same file, so no answer ever carries the outside file.
TEST(FileScheme, RootCheckCannotBeRaced) {
  Layout l;
  write(l.notes / "sub" / "a.png", "INSIDE");
  write(l.outside / "a.png", "OUTSIDE");
  fs::path sub = l.notes / "sub", swap = l.notes / "swap";
  fs::create_directory_symlink(l.outside, swap);

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      // One atomic exchange of the folder and the link.
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int inside = 0, refused = 0, outside = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    auto r = l.get("notebook", sub / "a.png");
    if (r.body == "OUTSIDE") ++outside;
    else if (r.status == 200) ++inside;
    else ++refused;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0) << inside << " inside, " << refused << " refused";
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(inside, 0);
}

// Opening a pipe releases a writer that waits for a reader; a pipe is refused
// from its metadata alone, before anything opens it.
TEST(FileScheme, PipeIsRefusedWithoutBeingOpened) {
  Layout l;
  fs::path fifo = l.notes / "book" / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> released{false};
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    released = true;
    if (fd >= 0) ::close(fd);
  });
  for (const char* label : {"filesearch", "notebook"})
    expect_refused(l.get(label, fifo), 403, "只能读取文件");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(released.load());
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
  writer.join();
  if (reader >= 0) ::close(reader);
}

}  // namespace
}  // namespace tavix::filesearch
