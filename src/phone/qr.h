// The pairing code's module grid: a QR Code symbol of a text in byte mode
// (libqrencode), at the smallest version that holds it at level M, the level
// then raised to Q or H while the text still fits that version, and the mask
// of the lowest penalty.
//
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavix::phone {

struct QrGrid {
  int version = 0;
  int size = 0;         // modules per side: 21 (version 1) .. 177 (version 40)
  char level = 'M';     // 'M', 'Q' or 'H'
  std::string modules;  // size * size of '0'/'1', rows top to bottom, "1" dark
};

// None for an empty text, a text with a zero byte, or one too long for
// version 40.
std::optional<QrGrid> qr_for(std::string_view text);

}  // namespace tavix::phone
