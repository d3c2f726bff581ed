#include "phone/qr.h"

#include <qrencode.h>

#include <memory>

namespace tavix::phone {
namespace {

struct FreeCode {
  void operator()(QRcode* c) const { QRcode_free(c); }
};
using Code = std::unique_ptr<QRcode, FreeCode>;

// Byte mode on purpose: the version rule counts the text in bytes. The
// mixed-mode optimiser would squeeze some texts into a smaller version, so
// the code's size would depend on which letters the token happens to hold.
Code encode(const std::string& text, int version, QRecLevel level) {
  return Code(QRcode_encodeString8bit(text.c_str(), version, level));
}

}  // namespace

std::optional<QrGrid> qr_for(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string s(text);
  Code best = encode(s, 0, QR_ECLEVEL_M);  // version 0: the smallest that holds it
  if (!best) return std::nullopt;
  const int version = best->version;
  char level = 'M';
  // Asked for a version, libqrencode grows it when the text does not fit:
  // a code of another version means the level does not fit this one.
  for (auto [l, name] : {std::pair{QR_ECLEVEL_Q, 'Q'}, std::pair{QR_ECLEVEL_H, 'H'}}) {
    Code next = encode(s, version, l);
    if (!next || next->version != version) break;
    best = std::move(next);
    level = name;
  }
  QrGrid g;
  g.version = version;
  g.size = best->width;
  g.level = level;
  const std::size_t n = static_cast<std::size_t>(g.size) * static_cast<std::size_t>(g.size);
  g.modules.resize(n);
  for (std::size_t i = 0; i < n; ++i) g.modules[i] = (best->data[i] & 1) ? '1' : '0';
  return g;
}

}  // namespace tavix::phone
