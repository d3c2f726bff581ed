/*
 * Lower-cases UTF-8 for both string types through one template: pure ASCII is mapped byte by byte,
 * other text goes to ICU, and if ICU fails the text comes back unchanged, so callers see no error.
 */
#include "vault/text.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "text/ascii.h"

namespace tavix::vault {
namespace {

struct CaseMapClose {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* root_case_map() {
  // Opened once per thread on first use; a failed open leaves null, which that thread keeps.
  thread_local std::unique_ptr<UCaseMap, CaseMapClose> map = [] {
    UErrorCode st = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapClose>(ucasemap_open("", 0, &st));
  }();
  return map.get();
}

template <typename S>
void lower_into(std::string_view s, S& out) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.assign(s);
    for (char& c : out) c = text::ascii_lower(c);
    return;
  }
  UCaseMap* map = root_case_map();
  // Lower-casing can lengthen text: U+0130 grows from two bytes to three.
  out.resize(s.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset on each pass, since ICU does nothing when handed a failed status.
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = map ? ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                           s.data(), static_cast<int32_t>(s.size()), &st)
                    : -1;
    if (n >= 0 && U_SUCCESS(st)) {
      out.resize(static_cast<std::size_t>(n));
      return;
    }
    // On overflow n is the full length needed, so the second pass fits.
    if (st == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    break;
  }
  out.assign(s);  // the case map is unavailable: compare as written
}
}  // namespace

void lower_unicode(std::string_view s, std::string& out) { lower_into(s, out); }
void lower_unicode(std::string_view s, SecretString& out) { lower_into(s, out); }

std::string lower_unicode(std::string_view s) {
  std::string out;
  lower_unicode(s, out);
  return out;
}

}  // namespace tavix::vault
