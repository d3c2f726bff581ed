// The engine on libtesseract: the language data comes from TESSDATA_PREFIX
// when set, else from the distribution's folder. A session borrows a
// TessBaseAPI loaded for its languages from the engine's ready pool (or
// loads one) and gives it back, emptied, after a full recognition; one that
// failed on the way is ended instead. A loaded English recogniser holds
// about 18 MB (chi_sim+eng about 62 MB) from the first recognition until
// the exit, which frees it before Tesseract's own caches go (one still
// alive then makes them print leak warnings).
#include <omp.h>
#include <tesseract/baseapi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "ocr/engine.h"
#include "ocr/ready_pool.h"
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

// Deleting a TessBaseAPI ends it and frees its language data.
using Api = tesseract::TessBaseAPI;
using ApiPool = ReadyPool<Api>;

// One thread a recognition: Tesseract's OpenMP teams (some of a fixed ten
// threads) spin on every core, and beside the program's other threads on
// a busy machine one picture then takes seconds instead of tens of
// milliseconds. The limit is the calling thread's own (libgomp keeps it
// per thread), so it is set on the thread that recognises, every time:
// set once at the engine's making, it left the blocking pool's threads
// with full teams. No other part of the program uses OpenMP.
void one_thread_here() { omp_set_max_active_levels(0); }

class TessSession final : public OcrSession {
 public:
  TessSession(std::shared_ptr<ApiPool> pool, std::string key, std::unique_ptr<Api> api)
      : pool_(std::move(pool)), key_(std::move(key)), api_(std::move(api)) {}
  ~TessSession() override {
    if (!reusable_) return;
    // Nothing of this picture goes on to the next one: its image and
    // results, and what the adaptive classifier learnt from it.
    api_->Clear();
    api_->ClearAdaptiveClassifier();
    pool_->give_back(key_, std::move(api_));
  }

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
    one_thread_here();
    if (int rc = api_->Recognize(nullptr); rc != 0)
      return err(fmt_platform_error("Tesseract could not recognise the picture", static_cast<std::uint32_t>(rc)));
    return {};
  }

  Result<std::string> text() override {
    std::unique_ptr<char[]> t(api_->GetUTF8Text());
    if (!t) return err(fmt_platform_error("Tesseract gave no text", 0));
    reusable_ = true;
    return std::string(t.get());
  }

 private:
  std::shared_ptr<ApiPool> pool_;  // shared: a session may end after the engine
  std::string key_;
  std::unique_ptr<Api> api_;  // ended by the destructor unless given back
  bool reusable_ = false;     // a full recognition ran: the API is in a known state
  std::vector<unsigned char> rgba_;
};

class TessEngine final : public OcrEngine {
 public:
  explicit TessEngine(std::string prefix) : prefix_(std::move(prefix)) {}
  ~TessEngine() override { pool_->close(); }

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
    std::string dir = tessdata_dir(prefix_).string();
    // The folder is part of the key: which of Debian's folders exists
    // first may change while the program runs.
    std::string key = dir + "\n" + languages;
    std::unique_ptr<Api> api = pool_->borrow(key);
    if (!api) {
      one_thread_here();
      api = std::make_unique<Api>();
      if (int rc = api->Init(dir.c_str(), languages.c_str()); rc != 0)
        return err(fmt_platform_error("Tesseract could not load " + languages + " from " + dir,
                                      static_cast<std::uint32_t>(rc)));
      // Its diagnostics ("Estimating resolution …") are not ours to print.
      api->SetVariable("debug_file", "/dev/null");
    }
    return std::unique_ptr<OcrSession>(std::make_unique<TessSession>(pool_, std::move(key), std::move(api)));
  }

  void release_ready() override { pool_->close(); }

 private:
  std::string prefix_;  // "" : Debian's folders
  std::shared_ptr<ApiPool> pool_ = std::make_shared<ApiPool>();
};

}  // namespace

std::unique_ptr<OcrEngine> make_tesseract_engine(std::string tessdata_prefix) {
  return std::make_unique<TessEngine>(std::move(tessdata_prefix));
}

}  // namespace tavix::ocr
