// A text recogniser as the clipboard history uses it: one session per
// recognition, made for a set of languages, handed one picture of top-down
// BGRA pixels, asked to recognise it and then for its text. Errors are
// texts already in the "{e}" form (the platform's message and its code).
//
// Threads: open() and release_ready() are safe from any thread; a session
// belongs to the thread that opened it. Sessions share nothing, so
// recognitions may run at once (an engine may keep a loaded recogniser
// ready for the next session of the same languages, lent to one session at
// a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::ocr {

class OcrSession {
 public:
  virtual ~OcrSession() = default;
  virtual Status set_image(std::string_view bgra, std::uint32_t w, std::uint32_t h) = 0;
  virtual Status recognize() = 0;
  virtual Result<std::string> text() = 0;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The largest width and height a picture may have.
  virtual std::uint32_t max_dimension() const = 0;
  // The recognition languages present on this machine ("eng", "chi_sim").
  virtual std::vector<std::string> installed_languages() = 0;
  // A session for languages joined by "+" ("chi_sim+eng").
  virtual Result<std::unique_ptr<OcrSession>> open(const std::string& languages) = 0;
  // Frees the recognisers kept ready and keeps none from then on (the
  // exit); sessions still open end as usual.
  virtual void release_ready() {}
};

// libtesseract with the language data installed on this machine: in
// `tessdata_prefix` when it is given (the user's TESSDATA_PREFIX), else in
// the first of Debian's folders that exists.
std::unique_ptr<OcrEngine> make_tesseract_engine(std::string tessdata_prefix = {});

}  // namespace tavix::ocr
