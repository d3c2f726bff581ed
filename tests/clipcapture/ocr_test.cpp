// Recognition of a stored picture through a fake engine: the checks before
// the engine, the limit, the languages, the engine's failures and the tidy
// text.
#include <gtest/gtest.h>

#include "clipboard/dib_builder.h"
#include "clipboard/history_fixture.h"
#include "ocr/recognize.h"

namespace tavix::ocr {
namespace {

// Each optional error makes one step of the engine fail, while opened, given_w and given_h record
// what the engine was asked.
struct FakeEngine : OcrEngine {
  // A limit this small lets pictures of a few pixels test both sides of it.
  std::uint32_t max = 4;
  std::vector<std::string> installed = {"eng", "chi_sim"};
  std::optional<std::string> open_error, image_error, recognize_error, text_error;
  std::string result = "text";
  std::string opened;
  std::uint32_t given_w = 0, given_h = 0;

  struct Session : OcrSession {
    FakeEngine& e;
    // The session works on the engine's own fields by reference, so it must not outlive the
    // engine.
    explicit Session(FakeEngine& e) : e(e) {}
    Status set_image(std::string_view bgra, std::uint32_t w, std::uint32_t h) override {
      e.given_w = w;
      e.given_h = h;
      if (e.image_error) return err(*e.image_error);
      return {};
    }
    Status recognize() override { return e.recognize_error ? Status(err(*e.recognize_error)) : Status{}; }
    Result<std::string> text() override {
      if (e.text_error) return err(*e.text_error);
      return e.result;
    }
  };
  std::uint32_t max_dimension() const override { return max; }
  std::vector<std::string> installed_languages() override { return installed; }
  Result<std::unique_ptr<OcrSession>> open(const std::string& langs) override {
    // Recorded before the failure check, so an empty value means that open was never called, not
    // that it failed.
    opened = langs;
    if (open_error) return err(*open_error);
    return std::unique_ptr<OcrSession>(std::make_unique<Session>(*this));
  }
};

struct OcrTest : testing::HistoryTest {
  FakeEngine engine;
  Result<std::string> run(const std::string& id, bool chinese = false) {
    return recognize_clip_image(h->files(), id, engine, chinese);
  }
  std::string image(int w, int hgt) { return h->store(testing::image_capture(testing::rgb24_dib(w, hgt))); }
};

TEST_F(OcrTest, FileChecksComeBeforeTheEngine) {
  std::string text = h->store(clipboard::TextCapture{"x"});
  std::string cut = image(1, 2), pal = h->store(testing::image_capture(testing::pal8_dib(2, 2)));
  std::string bad = image(2, 1);
  // 13 bytes, one short of the 14-byte BMP file header, so the file counts as damaged.
  testing::spit(bmp(cut), std::string(13, 'B'));
  // Long enough for the file header, but what follows is no bitmap, so the refusal is about the
  // format and not about damage.
  testing::spit(bmp(bad), std::string(14, 'B') + "not a dib");
  // A text entry has no picture file, so it gets the same answer as a picture whose file was
  // deleted.
  EXPECT_EQ(run(text).error(), "图片已经不在磁盘上了");
  EXPECT_EQ(run(cut).error(), "图片文件已损坏");
  EXPECT_EQ(run(pal).error(), "这个图片格式不能识别");
  EXPECT_EQ(run(bad).error(), "这个图片格式不能识别");
  EXPECT_TRUE(engine.opened.empty());
}

TEST_F(OcrTest, LimitIsInclusive) {
  ASSERT_TRUE(run(image(4, 4)));
  EXPECT_EQ(engine.given_w, 4u);
  // Width and height are checked separately: 5 × 1 and 1 × 5 both fail, though each has fewer
  // pixels than the accepted 4 × 4.
  EXPECT_EQ(run(image(5, 1)).error(), "图片太大，OCR 最多认 4 × 4");
  EXPECT_EQ(run(image(1, 5)).error(), "图片太大，OCR 最多认 4 × 4");
}

TEST_F(OcrTest, LanguagesFollowTheLocaleAmongThoseInstalled) {
  std::string id = image(2, 2);
  ASSERT_TRUE(run(id, true));
  // With a Chinese locale Chinese comes first and English is added, each only if installed.
  EXPECT_EQ(engine.opened, "chi_sim+eng");
  ASSERT_TRUE(run(id, false));
  EXPECT_EQ(engine.opened, "eng");
  engine.installed = {"chi_sim"};
  ASSERT_TRUE(run(id, true));
  EXPECT_EQ(engine.opened, "chi_sim");
  // A locale that is not Chinese asks for English alone and does not fall back to the installed
  // Chinese data, so nothing is left to open.
  EXPECT_EQ(run(id, false).error(),
            "这台机器没有可用的 OCR 语言包（Windows 设置 → 时间和语言 → 语言里加一个）〔no language data for eng (0x00000000)〕");
}

TEST_F(OcrTest, EngineFailuresCarryTheirText) {
  std::string id = image(2, 2);
  struct Case {
    // A pointer to member, so that each row of the table names the step that is to fail.
    std::optional<std::string> FakeEngine::*field;
    std::string want;
  } cases[] = {
      {&FakeEngine::open_error, "这台机器没有可用的 OCR 语言包（Windows 设置 → 时间和语言 → 语言里加一个）〔E〕"},
      {&FakeEngine::image_error, "没能把图片交给 OCR：E"},
      {&FakeEngine::recognize_error, "OCR 没能完成：E"},
      {&FakeEngine::text_error, "没能读出识别结果：E"},
  };
  for (auto& c : cases) {
    engine.*c.field = "E";
    EXPECT_EQ(run(id).error(), c.want);
    // Cleared again, so that the next case fails at its own step and not at this one.
    engine.*c.field = std::nullopt;
  }
}

TEST_F(OcrTest, TextIsTidiedAtTheEndOnly) {
  std::string id = image(2, 2);
  struct Case {
    // Inner line ends become "\n" and trailing blanks go, among them the UTF-8 ideographic space
    // (E3 80 80) and no-break space (C2 A0). Leading spaces stay, and a text of blanks alone
    // becomes an empty result, not an error.
    std::string raw, want;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb"},
      {"  lead\n\n", "  lead"},
      {"x\xE3\x80\x80\xC2\xA0 \n", "x"},
      {"", ""},
      {" \n", ""},
  };
  for (auto& c : cases) {
    engine.result = c.raw;
    auto r = run(id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

}  // namespace
}  // namespace tavix::ocr
