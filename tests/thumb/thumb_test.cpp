// Media thumbnails: the key, the desktop's cache and thumbnailers (a test
// thumbnailer that runs a script), the marker rule, the limiter, the trim
// and the scheme's answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <fstream>
#include <future>
#include <thread>

#include "image/bmp_file.h"
#include "core/fileio.h"
#include "http/request_util.h"
#include "support/temp_dir.h"
#include "thumb/md5.h"
#include "thumb/thumbnailer.h"
#include "thumb/thumbs.h"

#ifdef TAVIX_HAVE_GIO
#include "platform/gtk/desktop_apps_gtk.h"
#endif

namespace tavix::thumb {
namespace {

namespace fs = std::filesystem;

// The folders come first because ofstream does not create them. The temporary stream closes at the
// end of its statement, so the bytes are written out before the caller goes on, and an existing
// file is replaced.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// One flat colour at four bytes a pixel, wrapped as a BMP. The tests store it under .jpg names; a
// script that merely copies it therefore hands the service a BMP, and the JPEG that comes back
// shows that the service encoded it itself.
std::string picture(std::int32_t w, std::int32_t h) {
  std::string px;
  for (int i = 0; i < w * h; ++i) px += std::string("\x20\x80\xE0\xFF", 4);
  return image::bmp_file(w, h, px);
}

// The JPEG's frame size from its SOF0 marker.
std::pair<int, int> jpeg_size(const std::string& j) {
  // The bound keeps i + 8, the last byte read below, inside the string.
  for (std::size_t i = 0; i + 9 < j.size(); ++i)
    if (static_cast<unsigned char>(j[i]) == 0xFF && static_cast<unsigned char>(j[i + 1]) == 0xC0) {
      auto b = [&](std::size_t k) { return static_cast<unsigned char>(j[i + k]); };
      // After the two marker bytes come two of length and one of precision, then the height and
      // the width, high byte first. The pair is turned round to width, height: bytes 1 and 64 at
      // offset 7 mean a width of 320.
      return {b(7) * 256 + b(8), b(5) * 256 + b(6)};
    }
  return {0, 0};
}

// Builds length, type, data and checksum, with both numbers high byte first. The length counts the
// data alone, while the CRC runs over type and data, which is why it is carried through two calls.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
  out += type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return out;
}

// A PNG of w x h pixels, 8 bits a sample: `type` 2 (RGB) or 6 (RGBA), `px`
// the samples row after row; `text` the body of a tEXt chunk ("" for none).
std::string png_file(int w, int h, int type, const std::string& px, const std::string& text = "") {
  // Bytes in one row, taken from the sample count: 500 * 250 * 3 samples over 250 rows give 1500.
  const std::size_t row = px.size() / static_cast<std::size_t>(h);
  std::string raw;
  // Each PNG row begins with a filter byte; 0 means the samples follow unchanged.
  for (int y = 0; y < h; ++y) raw += std::string(1, '\0') + px.substr(y * row, row);
  // compressBound gives the worst case to allocate. compress then writes the real length back into
  // n, and the resize cuts off the unused tail, which would otherwise end up in the IDAT chunk.
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(n);
  std::string ihdr;
  for (int v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  // Bit depth, colour type, compression, filter and interlace. With the eight bytes of width and
  // height they make the 13 an IHDR holds.
  ihdr += {8, static_cast<char>(type), 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + (text.empty() ? "" : png_chunk("tEXt", text)) +
         png_chunk("IDAT", z) + png_chunk("IEND", "");
}

// A PNG with one tEXt chunk, as the desktop's cache writes them.
std::string png_with_text(const std::string& key, const std::string& value) {
  // A tEXt body is the keyword, a zero byte and the value. The picture is 500 x 250 so that a
  // thumbnail made from it measures 320 x 160, a shape the square source files of the cache test
  // cannot give.
  return png_file(500, 250, 2, std::string(500 * 250 * 3, '\x40'), key + std::string(1, '\0') + value);
}

TEST(ThumbKeys, PathAsGivenSizeTimeAndSize) {
  // The key is the name of the cached file, so a change in how it is computed would leave
  // thumbnails already on disk unfound.
  EXPECT_EQ(thumb_key("/m/A.jpg", 1234, 1700000000123456789, 320), "290721ce911943f9");
  EXPECT_NE(thumb_key("/m/A.jpg", 1234, 1, 320), thumb_key("/m/a.jpg", 1234, 1, 320));
  // A time before the epoch counts as 0.
  EXPECT_EQ(thumb_key("/m/a.jpg", 1, -5, 320), thumb_key("/m/a.jpg", 1, 0, 320));
  EXPECT_EQ(md5_hex("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // Slashes stay, while the blank, the question mark and both UTF-8 bytes of ü are escaped. The
  // desktop's cache names its entries by the MD5 of this string, so one byte escaped differently
  // would point to another entry.
  EXPECT_EQ(file_uri("/a b/ü?.jpg"), "file:///a%20b/%C3%BC%3F.jpg");
}

TEST(Thumbnailers, ExecLineAndFiles) {
  // Placeholders are filled in after the line is split: the blank in "/in put" starts no new
  // argument, and the quoted piece stays whole as "/in put x".
  auto argv = exec_argv("run -s %s \"%i x\" %u %o %%", "/in put", "file:///in%20put", "/out", 320);
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (std::vector<std::string>{"run", "-s", "320", "/in put x", "file:///in%20put", "/out", "%"}));
  // A quote that is never closed gives no arguments at all.
  EXPECT_FALSE(exec_argv("run \"open", "", "", "", 1));
  tavix::testing::TempDir dir;
  put(dir / "user/thumbnailers/a.thumbnailer", "[Thumbnailer Entry]\nExec=a %i\nMimeType=image/png;\n");
  put(dir / "sys/thumbnailers/b.thumbnailer", "[Thumbnailer Entry]\nExec=b %i\nMimeType=image/png;video/mp4;\n");
  put(dir / "sys/thumbnailers/c.thumbnailer",
      "[Thumbnailer Entry]\nTryExec=no-such-program-here\nExec=c\nMimeType=image/gif;\n");
  // Both a and b offer image/png, and the one from the folder listed first is expected to win. The
  // entry for image/gif is left out because its TryExec program is not on the given path, hence
  // two entries and a null result.
  auto all = find_thumbnailers({dir / "user", dir / "sys"}, "/usr/bin:/bin");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(thumbnailer_for(all, "image/png")->exec, "a %i");
  EXPECT_EQ(thumbnailer_for(all, "video/mp4")->exec, "b %i");
  EXPECT_EQ(thumbnailer_for(all, "image/gif"), nullptr);
}

// Runs a real ThumbService inside a temporary folder, with the media, both caches and the
// thumbnailer entries below it. Time, the time limit and the start of a trim are replaced through
// the options, and scripts log their runs, so tests can tell a cache hit from a new generation.
class Thumbs : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TAVIX_HAVE_GIO
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so `desktop` is never
    // used while null.
    GTEST_SKIP() << "built without GdkPixbuf";
#else
    desktop = platform::gtk::make_gtk_desktop_apps();
#endif
    media = dir / "media";
    fs::create_directories(media);
    runs = dir / "runs.txt";
  }

  // A thumbnailer for JPEG files that runs `body` (sh) with $1 = input,
  // $2 = output, after counting its run.
  void thumbnailer(const std::string& body) {
    // Calling this again replaces both the script and its entry. The run is logged ahead of
    // `body`, so a run that is killed or makes nothing still counts.
    fs::path script = dir / "thumb.sh";
    put(script, "#!/bin/sh\necho run >> " + runs.string() + "\n" + body + "\n");
    // The Exec line starts the script directly, which needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
    put(dir / "data/thumbnailers/test.thumbnailer",
        "[Thumbnailer Entry]\nExec=" + script.string() + " %i %o %s\nMimeType=image/jpeg;\n");
  }

  // Built on first use and then kept for the whole test, so its counters and the time of its last
  // trim carry over between requests.
  ThumbService& service() {
    if (!svc) {
      ThumbService::Options o;
      o.cache = dir / "local" / "media-thumbs";
      o.desktop_cache = dir / "cache" / "thumbnails";
      o.data_dirs = {dir / "data"};
      o.path_env = "/usr/bin:/bin";
      platform::DesktopApps* d = desktop.get();
      o.mime_of = [d](const fs::path& f) { return d->mime_type(f); };
      o.decode = [d](const fs::path& f, int fit) { return d->decode(f, fit); };
      // Short, so that the case with a hanging script ends soon; scripts that are meant to succeed
      // have to finish within it.
      o.time_limit = std::chrono::milliseconds(400);
      // Reads the member at each call, so a test moves time on by adding to `now`.
      o.now = [this] { return now; };
      // Counts the request and deletes nothing.
      o.spawn_trim = [this](const fs::path&) { ++trims; };
      svc = std::make_unique<ThumbService>(std::move(o));
    }
    return *svc;
  }

  // Each run appends one line, so the newlines are the runs.
  int run_count() {
    std::string r = read_file(runs).bytes;
    return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
  }

  // Works out where the service keeps the thumbnail of `src`, from the path, size and modification
  // time the file has now. Call it after the file is written: a rewrite with another size or time
  // leads to another name. The 320 has to match the size the service asks for.
  fs::path cache_file(const fs::path& src) {
    struct stat st {};
    ::stat(src.c_str(), &st);
    // Seconds and the rest joined into nanoseconds: 5 s and 7 ns give 5000000007.
    auto ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return dir / "local" / "media-thumbs" / (thumb_key(src.string(), st.st_size, ns, 320) + ".jpg");
  }

  platform::SchemeResponse get(const std::string& label, const std::string& path) {
    return service().respond(label, "tavixthumb://localhost/" + encode(path), {media.string()});
  }
  // Escapes each byte outside ASCII letters, digits, ".", "-" and "_", slashes too: "/m" becomes
  // "%2Fm". The whole path thus travels as a single segment, and its leading slash is told apart
  // from the one after the host.
  static std::string encode(const std::string& s) {
    std::string out;
    // Unsigned, because isalnum must not be given a negative value and %02X should print two
    // digits for bytes above 0x7F.
    for (unsigned char c : s) {
      if (isalnum(c) || c == '.' || c == '-' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else {
        char b[4];
        std::snprintf(b, sizeof b, "%%%02X", c);
        out += b;
      }
    }
    return out;
  }

  tavix::testing::TempDir dir;
  std::unique_ptr<platform::DesktopApps> desktop;
  // Declared after `desktop` and therefore destroyed before it: the service's callbacks hold a raw
  // pointer to that object.
  std::unique_ptr<ThumbService> svc;
  fs::path media, runs;
  std::chrono::steady_clock::time_point now{};
  int trims = 0;
};

TEST_F(Thumbs, SchemeAnswersAndHeaderOrder) {
  thumbnailer("cp \"$1\" \"$2\"");
  put(media / "Pic.jpg", picture(640, 400));
  put(media / "notes.txt", "x");
  put(dir / "outside" / "o.jpg", picture(4, 4));
  // In the row with one slash, that slash only separates host and path, which leaves "m/Pic.jpg",
  // a relative path. The text file and the file outside both exist, so their 403 comes from the
  // rule and not from a missing file.
  struct Case {
    const char* what;
    std::string label, uri;
    int status;
    std::string body;
  } cases[] = {
      {"other window", "filesearch", "/" + encode((media / "Pic.jpg").string()), 403, "这个协议只有媒体库面板能用"},
      {"relative", "medialib", "/" + encode("m/Pic.jpg"), 403, "只接受绝对路径"},
      {"one slash only", "medialib", "/m/Pic.jpg", 403, "只接受绝对路径"},
      {"not media", "medialib", "/" + encode((media / "notes.txt").string()), 403, "只能读媒体目录里的图片和视频"},
      {"outside", "medialib", "/" + encode((dir / "outside" / "o.jpg").string()), 403, "只能读媒体目录里的文件"},
      {"missing", "medialib", "/" + encode((media / "gone.jpg").string()), 404, "文件不存在"},
      {"other case", "medialib", "/" + encode((media / "pic.jpg").string()), 404, "文件不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = service().respond(c.label, "tavixthumb://localhost" + c.uri, {media.string()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // The whole list is compared, so a refusal may carry no header besides its type.
    EXPECT_EQ(r.headers, (decltype(r.headers){{"Content-Type", "text/plain; charset=utf-8"}}));
  }
  // The panel's address: the encoded path, then "?v=" and the time.
  auto ok = service().respond("medialib", "tavixthumb://localhost/" + encode((media / "Pic.jpg").string()) + "?v=1700000000",
                              {media.string()});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.headers, (decltype(ok.headers){{"Content-Type", "image/jpeg"},
                                              {"Content-Length", std::to_string(ok.body.size())},
                                              {"Cache-Control", "private, max-age=600"},
                                              {"X-Content-Type-Options", "nosniff"}}));
  // 640 x 400 is halved so that the longer side becomes 320.
  EXPECT_EQ(jpeg_size(ok.body), (std::pair<int, int>{320, 200}));
  EXPECT_EQ(read_file(cache_file(media / "Pic.jpg")).bytes, ok.body);
  // A hit runs nothing.
  EXPECT_EQ(get("medialib", (media / "Pic.jpg").string()).body, ok.body);
  // One run in total also means that the refused requests above started no thumbnailer.
  EXPECT_EQ(run_count(), 1);

  // A "?" inside a file's name arrives encoded and stays in the path: the
  // file beside "Pic.jpg" named "Pic.jpg?b.jpg" has a thumbnail of its own.
  put(media / "Pic.jpg?b.jpg", picture(400, 640));
  auto other = service().respond("medialib", "tavixthumb://localhost/" + encode((media / "Pic.jpg?b.jpg").string()) + "?v=1",
                                 {media.string()});
  ASSERT_EQ(other.status, 200) << other.body;
  // Upright, unlike the 320 x 200 of "Pic.jpg": a path cut at the question mark would have
  // returned that one.
  EXPECT_EQ(jpeg_size(other.body), (std::pair<int, int>{200, 320}));
  EXPECT_EQ(get("medialib", (media / "what?.jpg").string()).status, 404);  // a name of its own, not "what"
}

// Only "nothing can be made" is remembered; everything that may go better
// next time leaves no marker.
TEST_F(Thumbs, MarkerOnlyWhenNothingWasMade) {
  struct Case {
    const char* what;
    std::string script;  // "" : no thumbnailer for the type
    bool marker;
  } cases[] = {
      {"made nothing", "exit 0", true},
      {"no thumbnailer for the type", "", true},
      {"killed at the time limit", "sleep 5; cp \"$1\" \"$2\"", false},
      {"output that does not decode", "echo garbage > \"$2\"", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the previous row's thumbnailer; without this the row with an empty script would
    // still find one.
    fs::remove_all(dir / "data");
    if (!c.script.empty()) thumbnailer(c.script);
    // A new name for each row, so that no marker from an earlier row gives the answer.
    fs::path src = media / ("p" + std::to_string(n++) + ".jpg");
    put(src, picture(8, 8));
    int before = run_count();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(service().media_thumbnail(src));
    // Below the five seconds the script sleeps, so passing means it was stopped and not waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(fs::exists(cache_file(src)), c.marker);
    if (c.marker) {
      // A marker is an empty file under the name the thumbnail would have had.
      EXPECT_EQ(fs::file_size(cache_file(src)), 0u);
    }
    // Asked again: a marker answers at once, otherwise the thumbnailer runs again.
    EXPECT_FALSE(service().media_thumbnail(src));
    int runs_now = run_count() - before;
    // Two requests were made. With a marker only the first runs the script, without one both do,
    // and with no thumbnailer there is nothing to run.
    EXPECT_EQ(runs_now, c.script.empty() ? 0 : (c.marker ? 1 : 2));
  }
  // Only our files are left in the cache folder: no temporary files.
  for (const auto& e : fs::directory_iterator(dir / "local" / "media-thumbs"))
    EXPECT_EQ(e.path().extension(), ".jpg") << e.path();
}

TEST_F(Thumbs, FailedStartLeavesNoMarker) {
  // The entry has to be picked and its start has to fail. If it were passed over, this would be
  // the case of a type without a thumbnailer, which does leave a marker.
  put(dir / "data/thumbnailers/t.thumbnailer",
      "[Thumbnailer Entry]\nExec=/no/such/program %i %o\nMimeType=image/jpeg;\n");
  put(media / "a.jpg", picture(8, 8));
  EXPECT_FALSE(service().media_thumbnail(media / "a.jpg"));
  EXPECT_FALSE(fs::exists(cache_file(media / "a.jpg")));
}

TEST_F(Thumbs, DesktopCacheEntryWithTheSameTime) {
  put(media / "c.jpg", picture(8, 8));
  struct stat st {};
  ::stat((media / "c.jpg").c_str(), &st);
  std::string uri = file_uri((media / "c.jpg").string());
  fs::path entry = dir / "cache/thumbnails/x-large" / (md5_hex(uri) + ".png");
  // One second off is enough to make the entry stale. The script then makes nothing, so the only
  // way to a picture would be the stale entry.
  put(entry, png_with_text("Thumb::MTime", std::to_string(st.st_mtim.tv_sec + 1)));
  thumbnailer("exit 0");
  EXPECT_FALSE(service().media_thumbnail(media / "c.jpg"));  // stale entry: the thumbnailer ran
  EXPECT_EQ(run_count(), 1);

  // A second file, because the failed run has left a marker for c.jpg.
  put(media / "d.jpg", picture(8, 8));
  ::stat((media / "d.jpg").c_str(), &st);
  entry = dir / "cache/thumbnails/x-large" / (md5_hex(file_uri((media / "d.jpg").string())) + ".png");
  put(entry, png_with_text("Thumb::MTime", std::to_string(st.st_mtim.tv_sec)));
  auto got = service().media_thumbnail(media / "d.jpg");
  ASSERT_TRUE(got);
  // The source is 8 x 8, so a 2:1 shape can only come from the desktop's entry; the unchanged run
  // count below confirms it.
  EXPECT_EQ(jpeg_size(*got), (std::pair<int, int>{320, 160}));
  EXPECT_EQ(run_count(), 1);
}

// A JPEG has no transparency: a black logo on a transparent ground comes
// out black on white, not a black square; a picture without alpha keeps its
// colours.
TEST_F(Thumbs, TransparencyIsLaidOverWhite) {
  std::string logo;  // top half transparent, bottom half opaque black
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) logo += std::string("\0\0\0", 3) + (y < 8 ? '\0' : '\xFF');
  put(dir / "logo.png", png_file(16, 16, 6, logo));
  std::string red;
  for (int i = 0; i < 16 * 16; ++i) red += "\xE0\x10\x10";
  put(dir / "red.png", png_file(16, 16, 2, red));
  // One script serves both pictures and chooses by the name of its input.
  thumbnailer("case \"$1\" in *logo*) cp " + (dir / "logo.png").string() + " \"$2\";; *) cp " +
              (dir / "red.png").string() + " \"$2\";; esac");
  put(media / "logo.jpg", picture(16, 16));
  put(media / "red.jpg", picture(16, 16));
  // Makes the thumbnail, then decodes the cached file and returns one pixel. The size check comes
  // before the offset is computed, as that assumes rows of 16 pixels: (4, 13) lies at (13 * 16 +
  // 4) * 4 = 848. The bytes are stored blue first and are returned as red, green, blue.
  auto pixel = [&](const fs::path& src, int x, int y) {
    auto got = service().media_thumbnail(src);
    EXPECT_TRUE(got);
    auto pic = desktop->decode(cache_file(src), 0);
    EXPECT_TRUE(pic);
    if (!pic || pic->width != 16 || pic->height != 16) return std::array<int, 3>{-1, -1, -1};
    const auto* p = reinterpret_cast<const unsigned char*>(pic->bgra.data()) + (y * 16 + x) * 4;
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    // JPEG is lossy, so each channel may be off by up to 24.
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 24) return false;
    return true;
  };
  // Both points lie well away from the edge between the halves at y = 8.
  auto top = pixel(media / "logo.jpg", 4, 2), bottom = pixel(media / "logo.jpg", 4, 13);
  EXPECT_TRUE(near(top, {255, 255, 255})) << top[0] << "," << top[1] << "," << top[2];
  EXPECT_TRUE(near(bottom, {0, 0, 0})) << bottom[0] << "," << bottom[1] << "," << bottom[2];
  auto opaque = pixel(media / "red.jpg", 8, 8);
  EXPECT_TRUE(near(opaque, {0xE0, 0x10, 0x10})) << opaque[0] << "," << opaque[1] << "," << opaque[2];
}

TEST_F(Thumbs, ThreeGenerationsAtOnce) {
  // Each run waits for the gate, so the overlap does not hang on how soon
  // the machine starts the four asking threads.
  fs::path gate = dir / "gate";
  thumbnailer("while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done; cp \"$1\" \"$2\"");
  ThumbService& s = service();
  std::vector<std::future<std::optional<std::string>>> all;
  for (int i = 0; i < 4; ++i) {
    fs::path src = media / ("q" + std::to_string(i) + ".jpg");
    // Four separate files have four keys, so no request can be answered by the result of another.
    put(src, picture(16, 16));
    all.push_back(std::async(std::launch::async, [&s, src] { return s.media_thumbnail(src); }));
  }
  // The deadline lets a service that never reaches three fail at the check below instead of
  // hanging the test.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s.running() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives a fourth run time to start if the limiter would let it. The pause has to stay well under
  // the 400 ms time limit, or the waiting scripts would be killed before the gate opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.running(), 3);  // the fourth waits for a free place
  put(gate, "");
  for (auto& f : all) EXPECT_TRUE(f.get());
  // Read after the last request has finished, so it covers the moment the fourth took over a free
  // place.
  EXPECT_EQ(service().most_running(), 3);
  EXPECT_EQ(service().running(), 0);
  EXPECT_EQ(run_count(), 4);
}

TEST_F(Thumbs, TrimAtMostEvery600SecondsAfterAGeneration) {
  thumbnailer("cp \"$1\" \"$2\"");
  auto make = [&](const std::string& name) {
    put(media / name, picture(8, 8));
    return service().media_thumbnail(media / name);
  };
  ASSERT_TRUE(make("t1.jpg"));
  EXPECT_EQ(trims, 1);  // the first generation of the process
  ASSERT_TRUE(service().media_thumbnail(media / "t1.jpg"));
  // The interval counts from the last trim and not from the last generation: t2 is made at 599 s
  // without moving it, so t3 is due at 600 s, one second later.
  now += std::chrono::seconds(599);
  ASSERT_TRUE(make("t2.jpg"));
  EXPECT_EQ(trims, 1);
  now += std::chrono::seconds(1);
  ASSERT_TRUE(service().media_thumbnail(media / "t1.jpg"));  // a hit starts none
  EXPECT_EQ(trims, 1);
  ASSERT_TRUE(make("t3.jpg"));
  EXPECT_EQ(trims, 2);
}

// Sparse files: the sizes count, not the blocks.
TEST(ThumbTrim, LimitsAndOrder) {
  constexpr std::uint64_t kQuarter = 134'217'728;  // 128 MiB
  auto make = [](const fs::path& p, std::uint64_t size, int age) {
    { std::ofstream(p, std::ios::binary); }
    fs::resize_file(p, size);
    // Set last, because changing the size also renews the modification time.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age));
  };
  auto left = [](const fs::path& d) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
    return out;
  };
  {
    tavix::testing::TempDir dir;
    // f0 is the oldest at ten hours, f3 the youngest at seven.
    for (int i = 0; i < 4; ++i) make(dir / ("f" + std::to_string(i)), kQuarter, 10 - i);
    trim_thumb_cache(dir.path());
    EXPECT_EQ(left(dir.path()).size(), 4u);  // exactly 512 MiB
    // One byte above the limit starts the trim. Without f0, 384 MiB and one byte are left, still
    // above the target, so f1 goes too and 256 MiB and one byte remain.
    make(dir / "one", 1, 0);
    fs::create_directory(dir / "sub");
    trim_thumb_cache(dir.path());
    // Oldest first, down to 384 MiB: two quarters go.
    EXPECT_EQ(left(dir.path()), (std::set<std::string>{"f2", "f3", "one", "sub"}));
  }
  {
    tavix::testing::TempDir dir;
    // With equal times, age cannot decide and the order of the folder listing does.
    auto same = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 5; ++i) make(dir / ("e" + std::to_string(i)), kQuarter, 0);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::last_write_time(e.path(), same);
    // That order is not specified, so it is read before the trim and the expected names are taken
    // from it.
    std::vector<std::string> listing;
    for (const auto& e : fs::directory_iterator(dir.path())) listing.push_back(e.path().filename().string());
    trim_thumb_cache(dir.path());
    // 640 MiB: the first two of the listing go.
    EXPECT_EQ(left(dir.path()), (std::set<std::string>{listing[2], listing[3], listing[4]}));
  }
}

}  // namespace
}  // namespace tavix::thumb
