#include "phone/qr.h"

#include <qrencode.h>

#include <cstdint>
#include <memory>

namespace tavix::phone {
namespace {

struct FreeCode {
  void operator()(QRcode* c) const { QRcode_free(c); }
};
using Code = std::unique_ptr<QRcode, FreeCode>;

// Bytes a byte-mode symbol holds, by version (1..40) and level M, Q, H
// (ISO/IEC 18004, the capacity table). Choosing version and level from it
// costs one encoding instead of one per level tried: each encoding scores
// all eight masks, which is most of the status's work.
constexpr std::uint16_t kByteCapacity[40][3] = {
    {14, 11, 7},       {26, 20, 14},      {42, 32, 24},      {62, 46, 34},      {84, 60, 44},
    {106, 74, 58},     {122, 86, 64},     {152, 108, 84},    {180, 130, 98},    {213, 151, 119},
    {251, 177, 137},   {287, 203, 155},   {331, 241, 177},   {362, 258, 194},   {412, 292, 220},
    {450, 322, 250},   {504, 364, 280},   {560, 394, 310},   {624, 442, 338},   {666, 482, 382},
    {711, 509, 403},   {779, 565, 439},   {857, 611, 461},   {911, 661, 511},   {997, 715, 535},
    {1059, 751, 593},  {1125, 805, 625},  {1190, 868, 658},  {1264, 908, 698},  {1370, 982, 742},
    {1452, 1030, 790}, {1538, 1112, 842}, {1628, 1168, 898}, {1722, 1228, 958}, {1809, 1283, 983},
    {1911, 1351, 1051}, {1989, 1423, 1093}, {2099, 1499, 1139}, {2213, 1579, 1219}, {2331, 1663, 1273},
};

}  // namespace

std::optional<QrGrid> qr_for(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t n = text.size();
  int version = 1;
  while (version <= 40 && kByteCapacity[version - 1][0] < n) ++version;
  if (version > 40) return std::nullopt;
  const auto& cap = kByteCapacity[version - 1];
  QRecLevel level = cap[2] >= n ? QR_ECLEVEL_H : cap[1] >= n ? QR_ECLEVEL_Q : QR_ECLEVEL_M;
  // Byte mode on purpose: the version rule counts the text in bytes. The
  // mixed-mode optimiser would squeeze some texts into a smaller version, so
  // the code's size would depend on which letters the token happens to hold.
  std::string s(text);
  Code code(QRcode_encodeString8bit(s.c_str(), version, level));
  // libqrencode grows a version the text does not fit; the table says it
  // fits, so another version would be an encoder at odds with the standard.
  if (!code || code->version != version) return std::nullopt;
  QrGrid g;
  g.version = version;
  g.size = code->width;
  g.level = level == QR_ECLEVEL_H ? 'H' : level == QR_ECLEVEL_Q ? 'Q' : 'M';
  const std::size_t cells = static_cast<std::size_t>(g.size) * static_cast<std::size_t>(g.size);
  g.modules.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) g.modules[i] = (code->data[i] & 1) ? '1' : '0';
  return g;
}

}  // namespace tavix::phone
