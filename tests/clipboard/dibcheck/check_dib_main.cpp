// The clip editor's saved picture, checked the way save_clip_image checks it:
// reads the Base64 DIB on standard input, decodes it by the same rule, runs
// check_dib and dib_to_bgra, and prints one JSON line:
//   {"ok":true,"w":W,"h":H,"bgra":"<Base64 of the top-down BGRA pixels>"}
//   {"ok":false,"error":"<text>"}
// The page tests feed it what the editor sent and compare the pixels with
// the editor's canvas.
#include <iostream>
#include <iterator>
#include <string>

#include "clipboard/dib.h"
#include "text/base64.h"

namespace {

int fail(const std::string& e) {
  std::cout << "{\"ok\":false,\"error\":\"" << e << "\"}\n";
  return 1;
}

}  // namespace

int main() {
  using namespace tavix;
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!in.empty() && (in.back() == '\n' || in.back() == '\r')) in.pop_back();
  auto dib = text::base64_decode<std::string>(in, text::Base64Rule::Lenient);
  if (!dib) return fail("base64");
  auto info = clipboard::check_dib(*dib);
  if (!info) return fail("check_dib");
  auto bgra = clipboard::dib_to_bgra(*dib, *info);
  if (!bgra) return fail("dib_to_bgra");
  std::cout << "{\"ok\":true,\"w\":" << info->width << ",\"h\":" << info->height << ",\"bgra\":\""
            << text::base64_encode(*bgra) << "\"}\n";
  return 0;
}
