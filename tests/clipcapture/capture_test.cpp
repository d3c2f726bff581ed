// Capture from a fake clipboard: which kind wins, what keeps a clipboard
// out of the history, the busy owner, and the limits of each kind.
#include <atomic>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/dib_builder.h"
#include "clipboard/png.h"
#include "clipcapture/capture.h"
#include "clipcapture/writer.h"
#include "core/log.h"
#include "platform/fake_clipboard.h"
#include "support/fake_clock.h"
#include "support/picture_bombs.h"

namespace tavix::clipcapture {
namespace {

using platform::FakeClipboard;
using Targets = std::vector<FakeClipboard::Target>;

// Pixel i holds the bytes i, 2i, 3i and 200, so a swapped channel or a shifted pixel shows; pixel
// 1 is 1, 2, 3, 200, which a test below looks for.
std::string png_of(std::uint32_t w, std::uint32_t h) {
  std::string bgra;
  for (std::uint32_t i = 0; i < w * h; ++i) bgra += std::string{char(i), char(2 * i), char(3 * i), char(200)};
  return *clipboard::encode_png_bgra(w, h, bgra);
}
// Fourteen filler bytes take the file header's place: capture drops them and keeps the DIB behind,
// so sizes in the tests count the DIB alone.
std::string bmp_file_of(const std::string& dib) { return std::string(14, 'B') + dib; }

// Runs capture_clipboard against a clipboard, a clock and an own-write number that the test
// controls. A test sets the offer on cb, then reads the outcome through ok or kind. Log lines are
// collected because a skipped picture or file name is reported there while the capture itself
// still succeeds.
struct CaptureTest : ::testing::Test {
  FakeClipboard cb;
  // Sequence number of the program's own last write; a clipboard whose number equals it is
  // skipped.
  std::atomic<std::uint32_t> own{0};
  testing::FakeClock clock;
  std::vector<std::string> lines;

  void SetUp() override {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  // The sink holds a pointer to this fixture and would outlive it if left set.
  void TearDown() override { set_log_sink(nullptr); }

  Result<std::optional<clipboard::ClipCapture>> capture() { return capture_clipboard(cb, own, clock); }
  std::optional<clipboard::ClipCapture> ok() {
    auto r = capture();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  // Names the captured kind as a short string for the case tables. A picture adds its format
  // number: in these tests a PNG or a desktop-decoded picture gives 17 and an image/bmp gives 8.
  std::string kind() {
    auto c = ok();
    if (!c) return "nothing";
    if (auto* i = std::get_if<clipboard::ImageCapture>(&*c)) return "image " + std::to_string(i->format);
    return std::holds_alternative<clipboard::TextCapture>(*c) ? "text" : "files";
  }
};

// The order of the offer does not matter: image/bmp stands before image/png in one case and the
// PNG still wins. A type that is listed but cannot be read or decoded passes the turn to the next.
TEST_F(CaptureTest, OneKindPerChangeInTheOrderFilesImageText) {
  const std::string uri = "file:///tmp/a.txt";
  const std::string png = png_of(3, 2), bmp = bmp_file_of(testing::rgb24_dib(2, 2));
  struct Case {
    const char* name;
    Targets targets;
    std::string want;
  } cases[] = {
      {"files over image and text", {{"UTF8_STRING", "x"}, {"image/png", png}, {"text/uri-list", uri}}, "files"},
      {"gnome's list alone", {{"x-special/gnome-copied-files", "copy\n" + uri}}, "files"},
      {"image over text", {{"UTF8_STRING", "x"}, {"image/bmp", bmp}, {"image/png", png}}, "image 17"},
      {"bmp when the png does not decode", {{"image/png", "not a png"}, {"image/bmp", bmp}}, "image 8"},
      {"text when the picture is refused", {{"image/bmp", std::nullopt}, {"UTF8_STRING", "x"}}, "text"},
      {"text when no path is local", {{"text/uri-list", "http://h/x"}, {"text/plain;charset=utf-8", "x"}}, "text"},
      {"nothing offered", {}, "nothing"},
  };
  for (auto& c : cases) {
    cb.set_foreign(c.targets);
    EXPECT_EQ(kind(), c.want) << c.name;
  }
}

TEST_F(CaptureTest, PngBecomesTheEditedFormWithItsPixels) {
  cb.set_foreign({{"image/png", png_of(3, 2)}});
  auto c = ok();
  ASSERT_TRUE(c);
  auto& img = std::get<clipboard::ImageCapture>(*c);
  EXPECT_EQ(img.info.width, 3u);
  EXPECT_EQ(img.info.height, 2u);
  EXPECT_TRUE(img.info.top_down);
  EXPECT_EQ(img.info.alpha_mask, 0xFF000000u);
  auto bgra = clipboard::dib_to_bgra(img.dib, img.info);
  ASSERT_TRUE(bgra);
  EXPECT_EQ(bgra->substr(4, 4), (std::string{1, 2, 3, char(200)}));
  ASSERT_TRUE(clipboard::check_dib(img.dib)) << "the editor's own form";
}

TEST_F(CaptureTest, AnotherPictureTypeOfferedAloneGoesThroughTheDesktop) {
  // The fake hands out this pixel for bytes that are no real JPEG, so the result shows that the
  // desktop's decoder was asked.
  cb.set_decoded(platform::ClipboardPort::Pixels{1, 1, std::string{9, 8, 7, 6}});
  cb.set_foreign({{"image/jpeg", "jpeg bytes"}});
  EXPECT_EQ(kind(), "image 17");
}

// A few bytes can claim a picture of gigabytes: the size its header claims
// is checked before anything decodes it, and the text is taken instead.
TEST_F(CaptureTest, APictureClaimingMoreThanTheBoundIsNeverDecoded) {
  const std::string gif = testing::gif_claiming(12000, 12000);
  ASSERT_EQ(gif.size(), 35u);
  struct Case {
    const char* target;
    std::string bytes;
    const char* line;
  };
  // Each size in the log is width * height * 4 plus 108 bytes of header: 12000 * 12000 * 4 + 108 =
  // 576000108. The WebP is the near case: 2049 * 2048 * 4 + 108 = 16785516, just over the 16777216
  // allowed.
  const Case cases[] = {
      {"image/gif", gif, "[clip] 图片太大，跳过（576000108 字节）"},
      {"image/jpeg", testing::jpeg_claiming(16000, 16000), "[clip] 图片太大，跳过（1024000108 字节）"},
      {"image/webp", testing::webp_claiming(2049, 2048), "[clip] 图片太大，跳过（16785516 字节）"},
      {"image/x-icon", testing::ico_with_png(12000, 12000), "[clip] 图片太大，跳过（576000108 字节）"},
  };
  // A decoder that was asked would answer with this small pixel and the picture would be captured,
  // so getting the text shows that the claimed size alone refused it.
  cb.set_decoded(platform::ClipboardPort::Pixels{1, 1, std::string{9, 8, 7, 6}});
  for (const Case& c : cases) {
    lines.clear();
    cb.set_foreign({{c.target, c.bytes}, {"UTF8_STRING", "x"}});
    EXPECT_EQ(kind(), "text") << c.target;
    ASSERT_EQ(lines.size(), 1u) << c.target;
    EXPECT_EQ(lines[0], c.line);
  }
  EXPECT_EQ(cb.decodes(), 0);
  // Within the bound the desktop decodes it as before.
  cb.set_foreign({{"image/gif", testing::gif_claiming(2048, 2047)}});
  EXPECT_EQ(kind(), "image 17");
  EXPECT_EQ(cb.decodes(), 1);
}

// A type whose header is not read here: the desktop's decoder stops at the
// header and answers the size alone, which is refused the same way.
TEST_F(CaptureTest, ADecoderStoppedAtTheBoundAnswersTheSizeAlone) {
  // Four bytes of pixels cannot fill 12000 x 12000, so the size has to be judged before the pixel
  // data is used.
  cb.set_decoded(platform::ClipboardPort::Pixels{12000, 12000, std::string(4, '\0')});
  cb.set_foreign({{"image/tiff", "II*\0 claims 12000 x 12000"}, {"UTF8_STRING", "x"}});
  EXPECT_EQ(kind(), "text");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[clip] 图片太大，跳过（576000108 字节）");
}

TEST_F(CaptureTest, ExclusionOptOutAndPasswordHint) {
  struct Case {
    const char* name;
    Targets extra;
    bool captured;
  } cases[] = {
      {"monitor exclusion", {{std::string(kExcludeTarget), ""}}, false},
      {"history opt-out 0", {{std::string(kHistoryOptTarget), std::string(4, '\0')}}, false},
      {"history opt-in 1", {{std::string(kHistoryOptTarget), std::string{1, 0, 0, 0}}}, true},
      {"opt-out under 4 bytes", {{std::string(kHistoryOptTarget), std::string(3, '\0')}}, true},
      {"opt-out unreadable", {{std::string(kHistoryOptTarget), std::nullopt}}, true},
      {"password hint secret", {{std::string(kPasswordHintTarget), "secret"}}, false},
      {"password hint other", {{std::string(kPasswordHintTarget), "public"}}, true},
  };
  for (auto& c : cases) {
    // The text is offered in every case, so a result of nothing comes from the extra target. The
    // exclusion works by being present, even empty; the opt-out counts when four zero bytes can be
    // read, and a short or unreadable one leaves the text captured.
    Targets t = {{"UTF8_STRING", "pw"}};
    t.insert(t.end(), c.extra.begin(), c.extra.end());
    cb.set_foreign(t);
    EXPECT_EQ(kind() == "text", c.captured) << c.name;
  }
}

// A vault password written by another instance of the program (its own
// number is not ours) is still left out: the secret offer carries the hint
// beside the text types; the same text as a plain offer is captured.
TEST_F(CaptureTest, ASecretOfferIsLeftOutWhoeverWroteIt) {
  std::atomic<std::uint32_t> other{0};
  platform::ClipOffer secret = secret_text_offer(std::string_view("pa\0ss", 5));
  ASSERT_EQ(secret.targets.size(), text_offer("x").targets.size() + 1);
  EXPECT_EQ(secret.targets.back(), (std::pair<std::string, std::string>{std::string(kPasswordHintTarget), "secret"}));
  // The NUL becomes a space: clip_text, for one, would stop at it and keep just pa.
  EXPECT_EQ(secret.targets.front(), (std::pair<std::string, std::string>{"UTF8_STRING", "pa ss"}));
  ASSERT_TRUE(cb.write(std::move(secret), other));
  EXPECT_EQ(kind(), "nothing");
  ASSERT_TRUE(cb.write(text_offer("pass"), other));
  EXPECT_EQ(kind(), "text");
}

TEST_F(CaptureTest, OnlyTheFirst64TargetsCount) {
  Targets t;
  // The junk fills all 64 places, so the exclusion at 65 and the text at 66 are both passed over.
  for (int i = 0; i < 64; ++i) t.emplace_back("junk" + std::to_string(i), "");
  t.emplace_back(std::string(kExcludeTarget), "");
  t.emplace_back("UTF8_STRING", "x");
  cb.set_foreign(t);
  EXPECT_EQ(kind(), "nothing") << "the text is the 66th target";
  t.erase(t.begin());
  cb.set_foreign(t);
  EXPECT_EQ(kind(), "nothing") << "the exclusion is the 64th target now";
}

TEST_F(CaptureTest, OwnWriteIsSkippedAndAnotherProgramsIsNot) {
  cb.set_foreign({{"UTF8_STRING", "mine"}});
  // Stands for what write leaves in own: once the numbers match, the contents are not captured.
  // The next set_foreign moves the sequence on and the match is lost.
  own = cb.sequence();
  EXPECT_EQ(kind(), "nothing");
  cb.set_foreign({{"UTF8_STRING", "theirs"}});
  EXPECT_EQ(kind(), "text");
}

// The fake clipboard with a change that lands while the capture reads, as
// a write of ours from another thread or another program's copy does: X
// has no lock that holds the clipboard still across the reads.
class ChangingClipboard final : public platform::ClipboardPort {
 public:
  ChangingClipboard(FakeClipboard& cb, std::function<void()> change) : cb_(cb), change_(std::move(change)) {}
  // The change lands just before the n-th read after the target list (0:
  // between the target list and the first read of bytes).
  int land_at = 0;

  Status watch(std::function<void()> on_change) override { return cb_.watch(std::move(on_change)); }
  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds wait) override {
    auto t = cb_.targets(wait);
    reads_ = 0;
    return t;
  }
  std::optional<std::string> data(const std::string& target, std::chrono::milliseconds wait) override {
    // exchange empties change_ before running it, so the change lands once and later reads pass
    // straight through. With land_at 1 the first read still sees the old contents and the second
    // the new.
    if (reads_++ == land_at && change_) std::exchange(change_, nullptr)();
    return cb_.data(target, wait);
  }
  std::uint32_t sequence() override { return cb_.sequence(); }
  Result<std::uint32_t> write(platform::ClipOffer offer, std::atomic<std::uint32_t>& own) override {
    return cb_.write(std::move(offer), own);
  }
  Result<std::optional<std::uint32_t>> clear_if(std::uint32_t seq, std::atomic<std::uint32_t>& own) override {
    return cb_.clear_if(seq, own);
  }
  std::optional<Pixels> decode_image(const std::string& t, const std::string& b, std::uint64_t max_pixels) override {
    return cb_.decode_image(t, b, max_pixels);
  }

 private:
  FakeClipboard& cb_;
  std::function<void()> change_;
  int reads_ = 0;
};

TEST_F(CaptureTest, AChangeWhileReadingGivesNothingAndTheChangeIsCapturedOnItsOwn) {
  struct Case {
    const char* name;
    Targets before;
    int land_at;
    bool ours;
    const char* after;  // what capturing the landed change gives: its text, or none for ours
  };
  const Case cases[] = {
      {"a write of ours before the text is read", {{"UTF8_STRING", "from a note"}}, 0, true, nullptr},
      {"a write of ours after the opt-out was read",
       {{"CanIncludeInClipboardHistory", std::string(4, '\1')}, {"UTF8_STRING", "x"}},
       1,
       true,
       nullptr},
      {"another program's copy before the files are read",
       {{"text/uri-list", "file:///nonexistent/a"}, {"UTF8_STRING", "/nonexistent/a"}},
       0,
       false,
       "theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cb.set_foreign(c.before);
    // An ASSERT in here returns from the lambda alone, so the capture goes on and the checks after
    // it still run.
    ChangingClipboard changing(cb, [&] {
      if (c.ours)
        ASSERT_TRUE(cb.write(text_offer("pasted again"), own));
      else
        cb.set_foreign({{"UTF8_STRING", "theirs"}});
    });
    changing.land_at = c.land_at;
    auto during = capture_clipboard(changing, own, clock);
    ASSERT_TRUE(during) << during.error();
    // A torn capture is empty, not an error. In the opt-out case read 0 gets the flag, then the
    // write lands, and read 1 gets the new text, which must not pass under the old flag.
    EXPECT_FALSE(*during) << "what was read is not all of one change";
    // Reads cb directly, with the change already in place: a write of ours matches own and gives
    // nothing, the other program's copy gives its text.
    auto next = ok();
    if (!c.after) {
      EXPECT_FALSE(next) << "our own write, seen on its own";
    } else {
      ASSERT_TRUE(next);
      EXPECT_EQ(std::get<clipboard::TextCapture>(*next).text, c.after);
    }
  }
}

TEST_F(CaptureTest, BusyOwnerGivesUpAfterTenAttempts) {
  cb.set_foreign({{"UTF8_STRING", "x"}});
  // Ten requests for the target list go unanswered, which uses up the attempts.
  cb.set_busy(10);
  auto r = capture();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "剪贴板被其他程序占用");
  EXPECT_EQ(cb.target_requests(), 10);
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(1350));
  cb.set_busy(9);
  EXPECT_EQ(kind(), "text") << "the tenth attempt answers";
}

TEST_F(CaptureTest, TextCuts) {
  const std::string pair = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"cut at NUL", std::string("ab\0cd", 5), "ab"},
      {"invalid UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"blank", " \t\n", std::nullopt},
      {"U+3000 only", "\xE3\x80\x80\xE3\x80\x80", std::nullopt},
      {"padding kept", "  x  ", "  x  "},
      {"NUL first", std::string("\0x", 2), std::nullopt},
  };
  // Blank text is nothing to keep, U+3000 included, but spaces around real text stay.
  for (auto& c : cases) EXPECT_EQ(clip_text(c.in), c.want) << c.name;

  std::string exact(kMaxTextUnits, 'a');
  EXPECT_EQ(clip_text(exact + "b")->size(), kMaxTextUnits);
  // The pair that would straddle the limit goes whole.
  std::string split = std::string(kMaxTextUnits - 1, 'a') + pair + "z";
  // One unit is left and the pair needs two. The z would fit there but goes as well: the text ends
  // at the cut.
  EXPECT_EQ(*clip_text(split), std::string(kMaxTextUnits - 1, 'a'));
  std::string fits = std::string(kMaxTextUnits - 2, 'a') + pair + "z";
  EXPECT_EQ(*clip_text(fits), std::string(kMaxTextUnits - 2, 'a') + pair);
}

TEST_F(CaptureTest, PicturesOf16MiBPassAndOneByteMoreIsSkipped) {
  std::string dib = testing::rgb24_dib(2, 2);
  // A real 2 x 2 picture padded with zeros to the limit: bytes are counted, not pixels. The 14
  // bytes bmp_file_of adds do not count, or this would already be too big.
  dib.resize(kMaxImageDib, '\0');
  cb.set_foreign({{"image/bmp", bmp_file_of(dib)}, {"UTF8_STRING", "x"}});
  EXPECT_EQ(kind(), "image 8");
  EXPECT_TRUE(lines.empty());
  dib.push_back('\0');
  cb.set_foreign({{"image/bmp", bmp_file_of(dib)}, {"UTF8_STRING", "x"}});
  EXPECT_EQ(kind(), "text") << "falls through to the text";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[clip] 图片太大，跳过（16777217 字节）");

  // A PNG counts by the bitmap it would become: 2048 x 2048 x 4 plus the header.
  std::string big = *clipboard::encode_png_bgra(2048, 2048, std::string(2048u * 2048 * 4, '\0'));
  // The PNG itself is small, being all zeros, and the refusal goes by 2048 * 2048 * 4 + 108 =
  // 16777324, which is 108 over the limit.
  cb.set_foreign({{"image/png", big}, {"UTF8_STRING", "x"}});
  EXPECT_EQ(kind(), "text");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[clip] 图片太大，跳过（16777324 字节）");
}

TEST_F(CaptureTest, AtMost64FilesOfThisMachine) {
  std::string list = "# comment\r\nfile://localhost/tmp/%E4%B8%AD.txt\r\nfile://elsewhere/x\r\n";
  for (int i = 0; i < 100; ++i) list += "file:///tmp/f" + std::to_string(i) + "\r\n";
  cb.set_foreign({{"text/uri-list", list}});
  auto c = ok();
  ASSERT_TRUE(c);
  auto& f = std::get<clipboard::FilesCapture>(*c);
  // The comment line takes no place. localhost, elsewhere and f0 to f61 make 1 + 1 + 62 = 64
  // listed; dropping elsewhere leaves 63, and f62 does not move up into its place.
  ASSERT_EQ(f.paths.size(), 63u) << "64 listed, the other host's skipped";
  EXPECT_EQ(f.paths[0], "/tmp/中.txt");
  EXPECT_EQ(f.paths[1], "/tmp/f0");
  EXPECT_EQ(f.paths.back(), "/tmp/f61");

  std::string plain;
  for (int i = 0; i < 100; ++i) plain += "file:///tmp/g" + std::to_string(i) + "\n";
  auto paths = clip_files(plain, false);
  ASSERT_EQ(paths.size(), 64u);
  EXPECT_EQ(paths.back(), "/tmp/g63");
}

TEST_F(CaptureTest, AFileWhoseNameIsNotUtf8IsLeftOutWithALogLine) {
  // Stored as text it would become U+FFFD and name another file.
  cb.set_foreign({{"text/uri-list", "file:///tmp/caf%E9.txt\r\nfile:///tmp/ok.txt\r\n"}});
  auto c = ok();
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<clipboard::FilesCapture>(*c).paths, std::vector<std::string>{"/tmp/ok.txt"});
  // The log keeps the name percent-encoded, as it was offered, so the line stays valid UTF-8.
  EXPECT_EQ(lines, std::vector<std::string>{"[clip] 文件名不是 UTF-8，跳过：file:///tmp/caf%E9.txt"});

  lines.clear();
  // The text holds a bad byte as well, but text is repaired with U+FFFD where a file name is
  // dropped.
  cb.set_foreign({{"x-special/gnome-copied-files", "copy\nfile:///tmp/%FF"}, {"UTF8_STRING", "/tmp/\xFF"}});
  EXPECT_EQ(kind(), "text") << "with no name left the copy is the text it also offers";
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace tavix::clipcapture
