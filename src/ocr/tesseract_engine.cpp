// The engine on libtesseract: the language data comes from TESSDATA_PREFIX
// when set, else from the distribution's folder; each session is one
// TessBaseAPI loaded for its languages and released with it.
#include <omp.h>
#include <tesseract/baseapi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "ocr/engine.h"
#include "records/clip.h"

namespace tavix::ocr {
namespace {

// Pictures are capped below Tesseract's own 32767 a side: past this a
// recognition runs for minutes while the editor waits for its answer.
constexpr std::uint32_t kTesseractMaxDimension = 10000;

std::filesystem::path tessdata_dir(const std::string& prefix) {
  if (!prefix.empty()) return prefix;
  for (const char* d : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                        "/usr/share/tessdata"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(d, ec)) return d;
  }
  return "/usr/share/tesseract-ocr/5/tessdata";
}

class TessSession final : public OcrSession {
 public:
  explicit TessSession(std::unique_ptr<tesseract::TessBaseAPI> api) : api_(std::move(api)) {}
  ~TessSession() override { api_->End(); }

  Status set_image(std::string_view bgra, std::uint32_t w, std::uint32_t h) override {
    if (w == 0 || h == 0 || bgra.size() < std::size_t{w} * h * 4) return err(fmt_platform_error("no pixels", 0));
    // Tesseract reads 4-byte pixels as red, green, blue; a see-through
    // pixel is laid over white, as the picture shows on a light page.
    rgba_.resize(std::size_t{w} * h * 4);
    const auto* src = reinterpret_cast<const unsigned char*>(bgra.data());
    for (std::size_t i = 0; i < rgba_.size(); i += 4) {
      unsigned a = src[i + 3];
      auto over_white = [a](unsigned c) { return static_cast<unsigned char>((c * a + 255 * (255 - a) + 127) / 255); };
      rgba_[i] = over_white(src[i + 2]);
      rgba_[i + 1] = over_white(src[i + 1]);
      rgba_[i + 2] = over_white(src[i]);
      rgba_[i + 3] = 255;
    }
    api_->SetImage(rgba_.data(), static_cast<int>(w), static_cast<int>(h), 4, static_cast<int>(w * 4));
    return {};
  }

  Status recognize() override {
    if (int rc = api_->Recognize(nullptr); rc != 0)
      return err(fmt_platform_error("Tesseract could not recognise the picture", static_cast<std::uint32_t>(rc)));
    return {};
  }

  Result<std::string> text() override {
    std::unique_ptr<char[]> t(api_->GetUTF8Text());
    if (!t) return err(fmt_platform_error("Tesseract gave no text", 0));
    return std::string(t.get());
  }

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::vector<unsigned char> rgba_;
};

class TessEngine final : public OcrEngine {
 public:
  // One thread a recognition: Tesseract's OpenMP teams (some of a fixed
  // ten threads) spin on every core, and beside the program's other
  // threads on a busy machine one picture then takes seconds instead of
  // tens of milliseconds. No other part of the program uses OpenMP, so
  // making every parallel region a team of one touches nothing else.
  explicit TessEngine(std::string prefix) : prefix_(std::move(prefix)) { omp_set_max_active_levels(0); }

  std::uint32_t max_dimension() const override { return kTesseractMaxDimension; }

  std::vector<std::string> installed_languages() override {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tessdata_dir(prefix_), ec)) {
      const auto& p = e.path();
      if (p.extension() == ".traineddata") out.push_back(p.stem().string());
    }
    return out;
  }

  Result<std::unique_ptr<OcrSession>> open(const std::string& languages) override {
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    std::string dir = tessdata_dir(prefix_).string();
    if (int rc = api->Init(dir.c_str(), languages.c_str()); rc != 0)
      return err(fmt_platform_error("Tesseract could not load " + languages + " from " + dir,
                                    static_cast<std::uint32_t>(rc)));
    // Its diagnostics ("Estimating resolution …") are not ours to print.
    api->SetVariable("debug_file", "/dev/null");
    return std::unique_ptr<OcrSession>(std::make_unique<TessSession>(std::move(api)));
  }

 private:
  std::string prefix_;  // "" : Debian's folders
};

}  // namespace

std::unique_ptr<OcrEngine> make_tesseract_engine(std::string tessdata_prefix) {
  return std::make_unique<TessEngine>(std::move(tessdata_prefix));
}

}  // namespace tavix::ocr
