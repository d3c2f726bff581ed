// Domain to ASCII. Plain ASCII labels are only lower-cased, as browsers do;
// every other label goes through libidn2's UTS #46 processing (mapping,
// NFC, validity, punycode). Labels are handled one at a time so that the
// hyphen and length rules of IDNA2008, which browsers do not apply, never
// touch an ASCII label.
#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "url/detail.h"

namespace tavix::url::detail {
namespace {

// The full stops that UTS #46 maps to "." before splitting into labels.
std::string map_label_separators(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    std::string_view rest = in.substr(i);
    if (rest.starts_with("\xE3\x80\x82") ||  // U+3002 ideographic full stop
        rest.starts_with("\xEF\xBC\x8E") ||  // U+FF0E fullwidth full stop
        rest.starts_with("\xEF\xBD\xA1")) {  // U+FF61 halfwidth ideographic full stop
      out.push_back('.');
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool is_plain_ascii_label(std::string_view label) {
  for (unsigned char c : label) {
    if (c >= 0x80) return false;
  }
  return !(label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-');
}

Result<std::string> label_to_ascii(std::string_view label) {
  if (is_plain_ascii_label(label)) {
    std::string out(label);
    for (auto& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
  }
  std::string input(label);  // libidn2 wants a terminated string
  uint8_t* raw = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &raw,
                          IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(raw, &std::free);
  if (rc != IDN2_OK || !raw) return err(kBadIdn);
  return std::string(reinterpret_cast<const char*>(raw));
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string mapped = map_label_separators(domain);
  std::string out;
  out.reserve(mapped.size());
  size_t start = 0;
  for (;;) {
    size_t dot = mapped.find('.', start);
    std::string_view label =
        std::string_view(mapped).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    TAVIX_ASSIGN_OR_RETURN(ascii, label_to_ascii(label));
    out += ascii;
    if (dot == std::string::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  if (out.empty()) return err(kEmptyHost);
  return out;
}

}  // namespace tavix::url::detail
