// The engine on libtesseract: the language data comes from TESSDATA_PREFIX
// when set, else from the distribution's folder. A session borrows a
// TessBaseAPI loaded for its languages from the engine's ready pool (or
// loads one) and gives it back, emptied, after a full recognition; one that
// failed on the way is ended instead. A loaded English recogniser holds
// about 18 MB (chi_sim+eng about 62 MB) from the first recognition until
// the exit, which frees it before Tesseract's own caches go (one still
// alive then makes them print leak warnings).
//
// libtesseract is opened with dlopen at the first recognition, not linked:
// with what it pulls in (Leptonica, libcurl and its TLS stack, libarchive,
// the picture formats, OpenMP) it is about twenty libraries and thirteen
// thousand symbol bindings the dynamic loader would otherwise resolve at
// every start of the program, before its first window. It is reached
// through its C interface, whose functions are plain symbols.
#include <dlfcn.h>
#include <tesseract/capi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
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

// The C interface's functions in the opened library, found once; `error`
// says why not when the library or one of them is missing.
struct TessLib {
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit3) init = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPISetImage) set_image = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) utf8_text = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIClearAdaptiveClassifier) clear_adaptive = nullptr;
  // libgomp's, loaded with libtesseract.
  void (*omp_set_max_active_levels)(int) = nullptr;
  std::string error;
};

template <typename F>
bool bind_symbol(void* lib, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  if (!out && error.empty()) error = std::string("no ") + name + " in " + TAVIX_TESSERACT_SONAME;
  return out != nullptr;
}

// Opened once for the process and never closed: a recogniser kept ready and
// Tesseract's own caches live in it until the exit.
const TessLib& tess_lib() {
  static const TessLib lib = [] {
    TessLib t;
    void* h = ::dlopen(TAVIX_TESSERACT_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      t.error = why ? why : TAVIX_TESSERACT_SONAME;
      return t;
    }
    bind_symbol(h, "TessBaseAPICreate", t.create, t.error);
    bind_symbol(h, "TessBaseAPIDelete", t.destroy, t.error);
    bind_symbol(h, "TessBaseAPIInit3", t.init, t.error);
    bind_symbol(h, "TessBaseAPISetVariable", t.set_variable, t.error);
    bind_symbol(h, "TessBaseAPISetImage", t.set_image, t.error);
    bind_symbol(h, "TessBaseAPIRecognize", t.recognize, t.error);
    bind_symbol(h, "TessBaseAPIGetUTF8Text", t.utf8_text, t.error);
    bind_symbol(h, "TessDeleteText", t.delete_text, t.error);
    bind_symbol(h, "TessBaseAPIClear", t.clear, t.error);
    bind_symbol(h, "TessBaseAPIClearAdaptiveClassifier", t.clear_adaptive, t.error);
    bind_symbol(h, "omp_set_max_active_levels", t.omp_set_max_active_levels, t.error);
    return t;
  }();
  return lib;
}

// Deleting an Api ends the TessBaseAPI and frees its language data.
struct Api {
  explicit Api(TessBaseAPI* h) : handle(h) {}
  ~Api() { tess_lib().destroy(handle); }
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  TessBaseAPI* handle;
};
using ApiPool = ReadyPool<Api>;

// One thread a recognition: Tesseract's OpenMP teams (some of a fixed ten
// threads) spin on every core, and beside the program's other threads on
// a busy machine one picture then takes seconds instead of tens of
// milliseconds. The limit is the calling thread's own (libgomp keeps it
// per thread), so it is set on the thread that recognises, every time:
// set once at the engine's making, it left the blocking pool's threads
// with full teams. No other part of the program uses OpenMP.
void one_thread_here() { tess_lib().omp_set_max_active_levels(0); }

class TessSession final : public OcrSession {
 public:
  TessSession(std::shared_ptr<ApiPool> pool, std::string key, std::unique_ptr<Api> api)
      : pool_(std::move(pool)), key_(std::move(key)), api_(std::move(api)) {}
  ~TessSession() override {
    if (!reusable_) return;
    // Nothing of this picture goes on to the next one: its image and
    // results, and what the adaptive classifier learnt from it.
    tess_lib().clear(api_->handle);
    tess_lib().clear_adaptive(api_->handle);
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
    tess_lib().set_image(api_->handle, rgba_.data(), static_cast<int>(w), static_cast<int>(h), 4,
                         static_cast<int>(w * 4));
    return {};
  }

  Status recognize() override {
    one_thread_here();
    if (int rc = tess_lib().recognize(api_->handle, nullptr); rc != 0)
      return err(fmt_platform_error("Tesseract could not recognise the picture", static_cast<std::uint32_t>(rc)));
    return {};
  }

  Result<std::string> text() override {
    char* t = tess_lib().utf8_text(api_->handle);
    if (!t) return err(fmt_platform_error("Tesseract gave no text", 0));
    std::string out(t);
    tess_lib().delete_text(t);
    reusable_ = true;
    return out;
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
      const TessLib& lib = tess_lib();
      if (!lib.error.empty()) return err(fmt_platform_error("Tesseract could not be opened: " + lib.error, 0));
      one_thread_here();
      TessBaseAPI* h = lib.create();
      if (!h) return err(fmt_platform_error("Tesseract could not be started", 0));
      api = std::make_unique<Api>(h);
      if (int rc = lib.init(h, dir.c_str(), languages.c_str()); rc != 0)
        return err(fmt_platform_error("Tesseract could not load " + languages + " from " + dir,
                                      static_cast<std::uint32_t>(rc)));
      // Its diagnostics ("Estimating resolution …") are not ours to print.
      lib.set_variable(h, "debug_file", "/dev/null");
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
