/*
 * Checks how a local file becomes an HTTP answer, from the requested range to the final headers.
 * serve_local_file returns the bytes in memory, while serve_local_file_stream may return a
 * descriptor with an offset and length; both give a FileResult that is either a reply or a
 * failure. The tests build small patterned files or large sparse ones in a temporary folder and
 * compare status, range and body. Others cover lookups confined to a root folder, where links are
 * refused or followed depending on the function. The rest check content types and the order of the
 * response headers.
 */
#include "http/file_answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/open_beneath.h"
#include "http/file_types.h"
#include "http/root_file.h"
#include "support/temp_dir.h"

namespace tavix::http {
namespace {

using tavix::testing::TempDir;

// Byte i is the digit i % 10, so a slice shows where it starts: one taken from offset 5 begins
// "567". The content depends only on the size, so two files of equal size are identical.
std::string make_file(const TempDir& dir, const std::string& name, size_t size) {
  std::string p = (dir / name).string();
  std::ofstream f(p, std::ios::binary);
  for (size_t i = 0; i < size; ++i) f.put(static_cast<char>('0' + i % 10));
  return p;
}

// A large file without writing its bytes: a hole reads as zeros.
std::string make_sparse(const TempDir& dir, const std::string& name, off_t size) {
  std::string p = (dir / name).string();
  std::ofstream(p, std::ios::binary).put('x');
  // Growing the file by truncate adds the hole. The size must be at least 1, or the byte just
  // written would be cut off again.
  EXPECT_EQ(::truncate(p.c_str(), size), 0);
  return p;
}

// Unwraps a result that should be a reply. A failure is recorded with its status and message, and
// an empty reply is returned so that the calling test goes on to its other checks.
FileReply reply(const FileResult& r) {
  if (auto* f = std::get_if<FileFailure>(&r)) {
    ADD_FAILURE() << f->status << " " << f->message;
    return {};
  }
  return std::get<FileReply>(r);
}

TEST(ServeLocalFile, RangeTableOnAThousandBytes) {
  TempDir dir;
  std::string p = make_file(dir, "a.bin", 1000);
  // A missing range means no header was sent. For the 206 rows both ends count: "bytes=990-5000"
  // is cut to the last byte, 999, giving 999 - 990 + 1 = 10 bytes, and "bytes=-500" starts at 1000
  // - 500. A suffix longer than the file means all of it. Blanks and a plus sign are accepted, but
  // malformed, reversed, multiple and out-of-bounds ranges get 416 with the file's size and no
  // body.
  struct Case {
    std::optional<std::string> range;
    uint16_t status;
    std::string content_range;
    uint64_t first, len;  // expected slice of the file
  } cases[] = {
      {std::nullopt, 200, "", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=-2000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes= 10 - 20", 206, "bytes 10-20/1000", 10, 11},
      {"bytes=+5-+6", 206, "bytes 5-6/1000", 5, 2},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5-2", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", 416, "bytes */1000", 0, 0},
      {"bytes=abc-", 416, "bytes */1000", 0, 0},
      {"items=0-9", 416, "bytes */1000", 0, 0},
      {"Bytes=0-9", 416, "bytes */1000", 0, 0},
      {"bytes=", 416, "bytes */1000", 0, 0},
      {"bytes=5", 416, "bytes */1000", 0, 0},
      {"bytes=-", 416, "bytes */1000", 0, 0},
      {"bytes=+-5", 416, "bytes */1000", 0, 0},
      {"bytes=0-99999999999999999999999", 416, "bytes */1000", 0, 0},
      {"bytes=18446744073709551615-", 416, "bytes */1000", 0, 0},
  };
  // Same size, so the same bytes as a.bin; the expected slices are cut from this copy without
  // going through the code under test.
  std::string whole = make_file(dir, "ref", 1000);
  std::ifstream in(whole, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)"));
    // The view points into the table's own string, which outlives both calls.
    auto r = reply(serve_local_file(p, c.range ? std::optional<std::string_view>(*c.range)
                                               : std::nullopt));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_range.value_or(""), c.content_range);
    EXPECT_EQ(r.body, all.substr(c.first, c.len));
    EXPECT_EQ(r.content_type, "application/octet-stream");

    // The streaming form decides the same and leaves the same bytes in the file.
    auto s = reply(serve_local_file_stream(
        p, c.range ? std::optional<std::string_view>(*c.range) : std::nullopt));
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.content_range, r.content_range);
    EXPECT_FALSE(s.file);  // small bodies come back in memory
    EXPECT_EQ(s.body, r.body);
  }
}

TEST(ServeLocalFile, EightMiBWindow) {
  // 8388608 is 8 * 1024 * 1024. A file of exactly that size still goes whole with 200; one byte
  // more turns the answer into a 206 holding the first window, although no range was asked for.
  TempDir dir;
  auto exact = reply(serve_local_file(make_sparse(dir, "a.mp4", 8388608), std::nullopt));
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body.size(), 8388608u);
  EXPECT_FALSE(exact.content_range);
  EXPECT_EQ(exact.content_type, "video/mp4");

  auto over = reply(serve_local_file(make_sparse(dir, "b.mp4", 8388609), std::nullopt));
  EXPECT_EQ(over.status, 206);
  EXPECT_EQ(over.body.size(), 8388608u);
  EXPECT_EQ(over.content_range, "bytes 0-8388607/8388609");

  std::string big = make_sparse(dir, "c.mkv", 20971520);
  // Two limits apply: the requested end is past the file, and what is left is still 20 MiB, so the
  // reply is cut to the window. The client sees from Content-Range where to go on.
  auto ranged = reply(serve_local_file(big, "bytes=0-99999999"));
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.content_range, "bytes 0-8388607/20971520");
  EXPECT_EQ(ranged.body.size(), 8388608u);

  // A suffix counts from the true end of the file: 20971520 - 100 = 20971420. The window does not
  // move it, since 100 bytes fit.
  auto tail = reply(serve_local_file(big, "bytes=-100"));
  EXPECT_EQ(tail.content_range, "bytes 20971420-20971519/20971520");
}

TEST(ParseRange, WindowNearTheTopOfTheNumberRange) {
  // The largest 64-bit value serves as the file size, so the last valid position is huge - 1.
  const uint64_t huge = ~0ull;
  // Start plus window length would wrap past zero here, since only 1232 bytes are left before the
  // end. The end must therefore be found without that sum overflowing.
  auto r = parse_range("bytes=-1232", huge);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, huge - 1232);
  EXPECT_EQ(r->end, huge - 1);
  // This start lies 615 bytes below the size, the same overflow reached through an explicit
  // position instead of a suffix.
  r = parse_range("bytes=18446744073709551000-", huge);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, huge - 1);
  r = parse_range("bytes=0-", huge);
  ASSERT_TRUE(r);
  // Far from the top, the window is the limit again; the end is inclusive, hence the minus one.
  EXPECT_EQ(r->end, kMaxReplyBytes - 1);
}

TEST(ServeLocalFile, StreamLeavesLargeBodiesInTheFile) {
  TempDir dir;
  // From offset 10 there are 99990 bytes left, too many for the streaming form to return in
  // memory, so it hands back a descriptor.
  std::string p = make_file(dir, "big.webm", 100000);
  auto whole = reply(serve_local_file(p, "bytes=10-"));
  auto s = reply(serve_local_file_stream(p, "bytes=10-"));
  EXPECT_EQ(s.status, 206);
  EXPECT_EQ(s.content_range, "bytes 10-99999/100000");
  EXPECT_EQ(s.content_type, "video/webm");
  EXPECT_EQ(s.body, "");
  ASSERT_TRUE(s.file);
  EXPECT_EQ(s.file->offset, 10u);
  std::string bytes(s.file->length, '\0');
  // pread takes its own offset, so the check does not depend on where the descriptor's file
  // position stands.
  ASSERT_EQ(::pread(s.file->fd, bytes.data(), bytes.size(), s.file->offset),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(bytes, whole.body);
  auto refused = serve_local_file_stream(p, "bytes=5-2");
  EXPECT_EQ(reply(refused).status, 416);
  // A refused range has no bytes to send, so no descriptor comes with it either.
  EXPECT_FALSE(reply(refused).file);
}

// An image element asks once and never for the rest: a large photo asked
// for without a range goes whole, read into memory up to a bound, streamed
// at any size. Ranges, and other kinds, keep the window.
TEST(ServeLocalFile, ALargePictureGoesWholeWhenNoRangeIsAsked) {
  TempDir dir;
  // The upper-case extension also shows that the picture rule ignores letter case.
  std::string photo = make_sparse(dir, "photo.JPG", 20971520);
  auto read = reply(serve_local_file(photo, std::nullopt));
  EXPECT_EQ(read.status, 200);
  EXPECT_FALSE(read.content_range);
  EXPECT_EQ(read.body.size(), 20971520u);
  // One byte over the bound for pictures read into memory. The in-memory form falls back to the
  // window and 206, while the streaming form still sends the whole file, because it holds none of
  // it.
  std::string huge = make_sparse(dir, "huge.png", static_cast<off_t>(kMaxPictureInMemory + 1));
  auto held = reply(serve_local_file(huge, std::nullopt));
  EXPECT_EQ(held.status, 206);
  EXPECT_EQ(held.body.size(), kMaxReplyBytes);
  auto streamed = reply(serve_local_file_stream(huge, std::nullopt));
  EXPECT_EQ(streamed.status, 200);
  ASSERT_TRUE(streamed.file);
  EXPECT_EQ(streamed.file->length, kMaxPictureInMemory + 1);

  auto whole = reply(serve_local_file_stream(photo, std::nullopt));
  EXPECT_EQ(whole.status, 200);
  EXPECT_FALSE(whole.content_range);
  EXPECT_EQ(whole.content_type, "image/jpeg");
  ASSERT_TRUE(whole.file);
  EXPECT_EQ(whole.file->offset, 0u);
  EXPECT_EQ(whole.file->length, 20971520u);

  // "bytes=0-" covers the same bytes as no range at all, yet it is an explicit range and so gets
  // the window.
  auto ranged = reply(serve_local_file_stream(photo, "bytes=0-"));
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.content_range, "bytes 0-8388607/20971520");

  // Players ask for ranges; a picture no page shows gains nothing.
  for (const char* name : {"clip.mp4", "layers.psd", "scan.tiff"}) {
    // The last two have image types as well, so a type beginning with "image/" is not enough to be
    // sent whole.
    auto kept = reply(serve_local_file_stream(make_sparse(dir, name, 20971520), std::nullopt));
    EXPECT_EQ(kept.status, 206) << name;
    EXPECT_EQ(kept.content_range, "bytes 0-8388607/20971520") << name;
  }
  // The type's name decides, when it is not the path's own: a link named as
  // a picture over a file that is none.
  std::string data = make_sparse(dir, "data.bin", 20971520);
  EXPECT_EQ(reply(serve_local_file_stream(data, std::nullopt)).status, 206);
  // The empty third argument means no root. The fourth supplies the name for the type, and with it
  // the choice between whole file and window; the bytes still come from data.bin.
  auto named = reply(serve_local_file_stream(data, std::nullopt, {}, "/x/shot.jpg"));
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(named.content_type, "image/jpeg");
}

TEST(ServeLocalFile, EmptyFileIgnoresRange) {
  TempDir dir;
  std::string p = make_file(dir, "empty.png", 0);
  // An empty file has no byte a range could select, so even a well-formed range would end in 416.
  // The range is ignored instead, malformed or not, and the answer is a plain 200.
  for (std::optional<std::string_view> range : {std::optional<std::string_view>{},
                                                std::optional<std::string_view>{"bytes=0-9"},
                                                std::optional<std::string_view>{"junk"}}) {
    auto r = reply(serve_local_file(p, range));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.content_range);
    EXPECT_EQ(r.content_type, "image/png");
  }
}

TEST(ServeLocalFile, Failures) {
  TempDir dir;
  // std::get throws if the result is a reply, so an unexpected success fails the test.
  auto fail = [](const FileResult& r) { return std::get<FileFailure>(r); };
  auto missing = fail(serve_local_file((dir / "nope.txt").string(), std::nullopt));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.message, "文件不存在");
  auto folder = fail(serve_local_file(dir.path().string(), std::nullopt));
  EXPECT_EQ(folder.status, 403);
  EXPECT_EQ(folder.message, "只能读取文件");
  std::string fifo = (dir / "pipe.mp3").string();
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. The
  // refusal must come without that wait, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(fail(serve_local_file(fifo, std::nullopt)).message, "只能读取文件");
  // A NUL would cut the name short at the system call.
  std::string real = make_file(dir, "real.txt", 3);
  // The explicit length keeps the NUL in the string; built from the literal alone it would be
  // empty. Cut at the NUL, the name would be that of real.txt, which exists and would be served.
  EXPECT_EQ(fail(serve_local_file(real + std::string("\0.png", 5), std::nullopt)).status, 404);
  // Root can read a file whatever its mode, so this failure can't be produced when running as
  // root.
  if (::geteuid() != 0) {
    std::string locked = make_file(dir, "locked.txt", 3);
    ::chmod(locked.c_str(), 0);
    auto r = fail(serve_local_file(locked, std::nullopt));
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.message.starts_with("打开失败：")) << r.message;
  }
}

// With a root, nothing outside it is read and no link is followed, whichever
// way the kernel resolves the path (openat2, or the walk it falls back to).
TEST(ServeLocalFile, BeneathARoot) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
  std::string root = (dir / "root").string();
  std::string in = make_file(dir, "root/sub/in.bin", 4);
  make_file(dir, "out.bin", 7);
  // Three kinds of link: one leading out of the root, one to a folder inside it, and one to a file
  // inside it. All are refused, so it does not matter where a link leads.
  ASSERT_EQ(::symlink((dir / "out.bin").c_str(), (dir / "root" / "ln.bin").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir / "root" / "lnsub").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "root" / "sub" / "in.bin").c_str(), (dir / "root" / "inner.bin").c_str()), 0);

  EXPECT_EQ(reply(serve_local_file(in, std::nullopt, root)).body, "0123");
  EXPECT_EQ(reply(serve_local_file(in, std::nullopt, root + "/")).body, "0123");
  // Each of these answers 404, the same as a missing file, so the reply does not tell that
  // something exists outside. The last path starts with the root's text but names a sibling
  // folder, so comparing prefixes without the slash would let it through.
  for (const std::string& p : {root + "/ln.bin", root + "/lnsub/in.bin", root + "/inner.bin",
                               root + "/../out.bin", (dir / "out.bin").string(),
                               root + "x/sub/in.bin"}) {
    auto r = serve_local_file(p, std::nullopt, root);
    ASSERT_TRUE(std::holds_alternative<FileFailure>(r)) << p;
    EXPECT_EQ(std::get<FileFailure>(r).status, 404) << p;
  }
  // A folder within the root is found and then refused for its kind, so it gets 403 where the
  // paths above got 404.
  EXPECT_EQ(std::get<FileFailure>(serve_local_file(root + "/sub", std::nullopt, root)).status, 403);

  // The ways of opening without links: openat2 from "/" and from the root's
  // descriptor, and the walk they fall back to.
  int slash = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(slash, 0);
  // An O_PATH descriptor only marks a place to resolve names from; it can't be used to read the
  // folder.
  int rfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rfd, 0);
  // O_PATH has rows of its own because open with O_PATH and O_NOFOLLOW succeeds on a link and
  // returns the link itself, so ELOOP needs an extra check there. For a link in the middle of the
  // path the error may differ between the ways, so only the failure is fixed.
  struct Case {
    std::string rel;
    int flags;
    int err;  // 0: opens; -1: fails with any error
  } cases[] = {{"sub/in.bin", O_RDONLY, 0},   {"sub//in.bin", O_RDONLY, 0}, {"sub/in.bin", O_PATH, 0},
               {"ln.bin", O_RDONLY, ELOOP},   {"ln.bin", O_PATH, ELOOP},    {"lnsub/in.bin", O_PATH, -1},
               {"inner.bin", O_RDONLY, ELOOP}};
  for (const auto& c : cases) {
    std::string abs = root + "/" + c.rel;
    for (int way = 0; way < 3; ++way) {
      // A successful call does not reset errno, so a value left from an earlier round could
      // otherwise pass for this one's.
      errno = 0;
      // The walk starts at the descriptor for "/", so it gets the absolute path without its
      // leading slash; the third way gets only the part below the root.
      int fd = way == 0   ? open_without_links(abs, c.flags)
               : way == 1 ? open_beneath_walk(slash, abs.substr(1), c.flags)
                          : open_below_without_links(rfd, c.rel, c.flags);
      if (c.err == 0) {
        EXPECT_GE(fd, 0) << c.rel << " way " << way;
      } else {
        EXPECT_LT(fd, 0) << c.rel << " way " << way;
        if (c.err > 0) {
          EXPECT_EQ(errno, c.err) << c.rel << " way " << way;
        }
      }
      if (fd >= 0) ::close(fd);
    }
  }
  // "sub/.." is back at the root and the second ".." leaves it. out.bin does exist there, so the
  // failure comes from the boundary and not from a missing name, and both ways must report it as
  // EXDEV.
  for (int way = 0; way < 2; ++way) {
    errno = 0;
    EXPECT_LT(way == 0 ? open_beneath_walk(rfd, "sub/../../out.bin", O_RDONLY)
                       : open_below_without_links(rfd, "sub/../../out.bin", O_RDONLY),
              0);
    EXPECT_EQ(errno, EXDEV) << "way " << way;
  }
  EXPECT_LT(open_below_without_links(rfd, root + "/sub/in.bin", O_RDONLY), 0);  // only names below it
  ::close(slash);
  ::close(rfd);
}

// The kernel gives up a ".." beneath a folder with EAGAIN when any rename on
// the system races it; the answer must still be the one for the name, not
// a spurious failure that depends on what else the machine is doing.
TEST(ServeLocalFile, BeneathHoldsWhileFilesAreRenamed) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
  std::filesystem::create_directories(dir / "churn");
  std::string root = (dir / "root").string();
  make_file(dir, "root/sub/in.bin", 4);
  make_file(dir, "out.bin", 7);
  make_file(dir, "churn/a", 1);
  int rfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rfd, 0);
  // Atomic because one thread writes it while the other reads it; with a plain bool the loop might
  // never see the change.
  std::atomic<bool> stop{false};
  // The renames happen in a folder unrelated to the root, since any rename on the system can
  // disturb a lookup. Each turn moves the file there and back, so the next turn finds it under its
  // first name.
  std::thread renamer([&] {
    std::string a = (dir / "churn" / "a").string(), b = (dir / "churn" / "b").string();
    while (!stop.load()) {
      ::rename(a.c_str(), b.c_str());
      ::rename(b.c_str(), a.c_str());
    }
  });
  // Failures are counted and checked once after the loop, which avoids thousands of messages. It
  // also means no ASSERT can return early while the thread is running, and destroying a thread
  // that is not joined ends the process.
  int escaped_other = 0, inside_failed = 0;
  for (int i = 0; i < 20000; ++i) {
    errno = 0;
    int fd = open_below_without_links(rfd, "sub/../../out.bin", O_RDONLY);
    if (fd >= 0) ::close(fd);
    // Success or any error but EXDEV counts as wrong. errno is looked at only when the open
    // failed, so the close above can't disturb the result.
    if (fd >= 0 || errno != EXDEV) ++escaped_other;
    // The ".." is needed here although the path stays inside, because only names with ".." run
    // into the race.
    fd = open_below_without_links(rfd, "sub/../sub/in.bin", O_RDONLY);
    if (fd >= 0) {
      ::close(fd);
    } else {
      ++inside_failed;
    }
  }
  stop = true;
  // The thread must be finished before the temporary folder goes away, as it is still renaming
  // files in it.
  renamer.join();
  ::close(rfd);
  EXPECT_EQ(escaped_other, 0) << "a name leaving the folder answered other than EXDEV";
  EXPECT_EQ(inside_failed, 0) << "a name that stays inside failed to open";
}

TEST(ServeLocalFile, FollowsLinks) {
  TempDir dir;
  std::string target = make_file(dir, "t.bin", 10);
  std::string link = (dir / "l.jpg").string();
  // Without a root, links are followed. The target ends in .bin and the link in .jpg, so the type
  // shows which of the two names was used.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto r = reply(serve_local_file(link, std::nullopt));
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_EQ(r.content_type, "image/jpeg");  // by the name asked for
}

TEST(ContentType, WholeTable) {
  std::pair<const char*, const char*> rows[] = {
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"jfif", "image/jpeg"}, {"gif", "image/gif"}, {"bmp", "image/bmp"},
      {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"avif", "image/avif"},
      {"svg", "image/svg+xml"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
      {"heic", "image/heic"}, {"heif", "image/heic"}, {"psd", "image/vnd.adobe.photoshop"},
      {"raw", "image/x-dcraw"}, {"cr2", "image/x-dcraw"}, {"nef", "image/x-dcraw"},
      {"arw", "image/x-dcraw"}, {"dng", "image/x-dcraw"}, {"tga", "image/x-tga"},
      {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
      {"wmv", "video/x-ms-wmv"}, {"asf", "video/x-ms-wmv"}, {"flv", "video/x-flv"},
      {"f4v", "video/x-f4v"}, {"mpg", "video/mpeg"}, {"mpe", "video/mpeg"},
      {"mpeg", "video/mpeg"}, {"ts", "video/mp2t"}, {"m2ts", "video/mp2t"},
      {"3gp", "video/3gpp"}, {"ogv", "video/ogg"}, {"vob", "video/dvd"},
      {"rm", "application/vnd.rn-realmedia"}, {"rmvb", "application/vnd.rn-realmedia"},
      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"flac", "audio/flac"},
      {"m4a", "audio/mp4"}, {"aac", "audio/mp4"}, {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"}, {"opus", "audio/ogg"}, {"wma", "audio/x-ms-wma"},
      {"aif", "audio/aiff"}, {"aiff", "audio/aiff"}, {"ape", "audio/x-ape"},
      {"wv", "audio/x-wavpack"}, {"mid", "audio/midi"}, {"midi", "audio/midi"},
      {"amr", "audio/amr"}, {"pdf", "application/pdf"},
  };
  // Guards the table itself: a row lost in an edit would otherwise just go untested.
  EXPECT_EQ(std::size(rows), 58u);
  for (auto [ext, type] : rows) {
    EXPECT_EQ(content_type_for(std::string("/x/a.") + ext), type) << ext;
    EXPECT_EQ(content_type_for(std::string("/x/B.") + ext + ""), type) << ext;
  }
  EXPECT_EQ(content_type_for("/x/PHOTO.JPG"), "image/jpeg");
  // Only the last extension counts, and "gz" is not in the table, so the general type for unknown
  // bytes is used.
  EXPECT_EQ(content_type_for("/x/a.tar.gz"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/x/.png"), "application/octet-stream");  // a dot-file has no extension
  EXPECT_EQ(content_type_for("/x/noext"), "application/octet-stream");
  // A dot in a folder's name is not the start of an extension; the search must stop at the last
  // slash.
  EXPECT_EQ(content_type_for("/x.png/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/x/a."), "application/octet-stream");
}

// Types a browser runs scripts in when opened as a page, whatever their
// letter case or parameters; pictures, players' types and PDF are not.
TEST(ContentType, WhichCarryScript) {
  // Parameters after the semicolon and letter case must not matter, or a small change in spelling
  // would let a page type pass as harmless.
  for (const char* t : {"image/svg+xml", "text/html", "text/html; charset=utf-8", "application/xhtml+xml",
                        "text/xml", "application/xml", "Image/SVG+XML"})
    EXPECT_TRUE(carries_script(t)) << t;
  // "image/svg" without "+xml" is the near miss: the whole type is compared, not its beginning.
  for (const char* t : {"image/png", "image/jpeg", "video/mp4", "audio/mpeg", "application/pdf",
                        "application/octet-stream", "text/plain", "image/svg"})
    EXPECT_FALSE(carries_script(t)) << t;
  // Joins both functions, since the upper-case extension has to be mapped to the SVG type before
  // the script check can recognise it.
  EXPECT_TRUE(carries_script(content_type_for("/x/A.SVG")));
}

// The server's answer: the fixed headers between Accept-Ranges and
// Content-Range, and the sandbox last for an SVG, ranged or refused alike.
TEST(FileResponse, HeadersInOrder) {
  TempDir dir;
  std::string svg = make_file(dir, "x.svg", 100);
  // The extra header passed in has to land between the two range headers; HeaderList is compared
  // in order, so a swap fails the test.
  HttpResponse r = file_response(reply(serve_local_file_stream(svg, "bytes=0-9")), {{"Cache-Control", "private"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.content_type, "image/svg+xml");
  HeaderList want{{"Accept-Ranges", "bytes"},
                  {"Cache-Control", "private"},
                  {"Content-Range", "bytes 0-9/100"},
                  {"Content-Security-Policy", "sandbox"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body, "0123456789");
  HttpResponse bad = file_response(reply(serve_local_file_stream(svg, "bytes=500-")));
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.headers, (HeaderList{{"Accept-Ranges", "bytes"},
                                     {"Content-Range", "bytes */100"},
                                     {"Content-Security-Policy", "sandbox"}}));
  // A whole PNG has neither a range to report nor a script to confine, so only Accept-Ranges is
  // left.
  HttpResponse png = file_response(reply(serve_local_file_stream(make_file(dir, "p.png", 20), std::nullopt)));
  EXPECT_EQ(png.headers, (HeaderList{{"Accept-Ranges", "bytes"}}));
  EXPECT_EQ(png.body, "01234567890123456789");
}

// The inside-a-root check on resolved names, and the resolution of a name
// inside a root: links followed to where they lead, only a regular file.
TEST(RootFile, InsideAndResolvedInRoot) {
  // The match has to end at a slash or at the end of the name: "/photos2" shares the text of
  // "/photos" but is another folder. The root counts as inside itself. "/" already ends in a
  // slash, so demanding a further one after it would refuse everything.
  EXPECT_TRUE(inside("/photos/a.jpg", "/photos"));
  EXPECT_TRUE(inside("/photos", "/photos"));
  EXPECT_FALSE(inside("/photos2/a.jpg", "/photos"));
  EXPECT_FALSE(inside("/phot", "/photos"));
  EXPECT_TRUE(inside("/a", "/"));

  TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
  // The name root2 begins with "root", so the sibling folder would pass a bare prefix check on the
  // resolved path.
  std::filesystem::create_directories(dir / "root2");
  make_file(dir, "root/sub/in.jpg", 4);
  make_file(dir, "root2/out.jpg", 4);
  ASSERT_EQ(::symlink((dir / "root" / "sub" / "in.jpg").c_str(), (dir / "root" / "inner.jpg").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "root2" / "out.jpg").c_str(), (dir / "root" / "away.jpg").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "root").c_str(), (dir / "via").c_str()), 0);
  const std::string root = (dir / "root").string();
  // The temporary folder's own path may run through a link, and resolved names come back without
  // links, so expectations are built from the canonical path.
  const std::string real_root = std::filesystem::canonical(dir / "root").string();
  const std::string in = real_root + "/sub/in.jpg";
  // No file means the name is refused. Unlike the lookups that take no links, this one accepts a
  // link that ends inside the root, so inner.jpg gives sub/in.jpg while away.jpg, which ends in
  // root2, gives nothing. An absolute name and a ".." are also accepted if the result is inside.
  // The length 12 keeps the NUL and the x after the ten characters of "sub/in.jpg".
  struct Case {
    std::string root, rel;
    std::optional<std::string> file;
  } cases[] = {
      {root, "sub/in.jpg", in},
      {root, "inner.jpg", in},
      {root, "sub/../sub/in.jpg", in},
      {(dir / "via").string(), "sub/in.jpg", in},
      {root, in, in},  // an absolute name inside the root
      {root, "away.jpg", std::nullopt},
      {root, "../root2/out.jpg", std::nullopt},
      {root, (dir / "root2" / "out.jpg").string(), std::nullopt},
      {root, "sub", std::nullopt},
      {root, "nope.jpg", std::nullopt},
      {root, std::string("sub/in.jpg\0x", 12), std::nullopt},
      {(dir / "missing").string(), "a.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve_in_root(c.root, c.rel);
    EXPECT_EQ(r ? std::optional<std::string>(r->file) : std::nullopt, c.file) << c.rel;
    if (r) {
      // The root comes back resolved too, even when it was given as the link "via", so the file
      // name can be compared with it directly.
      EXPECT_EQ(r->root, real_root) << c.rel;
    }
  }
  // The short way takes only a plain name with no link on it.
  EXPECT_TRUE(open_plain(root, "sub/in.jpg"));
  EXPECT_TRUE(open_plain((dir / "via").string(), "sub/in.jpg"));  // a link in the root's own path
  // A refusal here does not mean the file can't be served: resolve_in_root accepts inner.jpg and
  // "sub/../sub/in.jpg" for the same root. Links, dots, doubled slashes, folders and the empty
  // name are simply left to the longer way.
  for (const char* rel : {"inner.jpg", "away.jpg", "sub/../sub/in.jpg", "sub//in.jpg", "./sub/in.jpg", "sub", ""})
    EXPECT_FALSE(open_plain(root, rel)) << rel;
}

}  // namespace
}  // namespace tavix::http
