#include "clipcapture/capture.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "clipboard/dib.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "platform/uri_list.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::clipcapture {
namespace {

using clipboard::ClipCapture;
using Targets = std::vector<std::string>;

bool offered(const Targets& t, std::string_view name) { return std::find(t.begin(), t.end(), name) != t.end(); }

void put_u16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void log_too_big(std::uint64_t n) { log_raw("[clip] 图片太大，跳过（" + std::to_string(n) + " 字节）"); }

// The history opt-out: a value of at least 4 bytes whose first 32-bit
// little-endian number is 0.
bool opted_out(std::string_view v) {
  if (v.size() < 4) return false;
  return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
}

std::optional<ClipCapture> image_capture(std::string dib, std::uint32_t format) {
  auto info = clipboard::parse_dib(dib);
  if (!info) return std::nullopt;
  return ClipCapture{clipboard::ImageCapture{std::move(dib), *info, format}};
}

// The alpha-carrying form: a PNG, or the one other picture type offered,
// decoded by the desktop.
std::optional<ClipCapture> alpha_image(platform::ClipboardPort& port, const Targets& targets) {
  std::string target;
  if (offered(targets, "image/png")) {
    target = "image/png";
  } else {
    for (const std::string& t : targets)
      if (t.starts_with("image/") && t != "image/bmp") {
        target = t;
        break;
      }
  }
  if (target.empty()) return std::nullopt;
  auto bytes = port.data(target, kDataWait);
  if (!bytes) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  std::optional<std::string> bgra;
  if (target == "image/png") {
    auto size = png_size(*bytes);
    if (!size) return std::nullopt;
    if (edited_image_dib_bytes(size->w, size->h) > kMaxImageDib) {
      log_too_big(edited_image_dib_bytes(size->w, size->h));
      return std::nullopt;
    }
    w = size->w;
    h = size->h;
    bgra = decode_png_bgra(*bytes);
  } else {
    auto px = port.decode_image(target, *bytes);
    if (!px) return std::nullopt;
    if (edited_image_dib_bytes(px->w, px->h) > kMaxImageDib) {
      log_too_big(edited_image_dib_bytes(px->w, px->h));
      return std::nullopt;
    }
    w = px->w;
    h = px->h;
    bgra = std::move(px->bgra);
  }
  if (!bgra || w == 0 || h == 0 || w > clipboard::kDibMaxSide || h > clipboard::kDibMaxSide) return std::nullopt;
  return image_capture(edited_image_dib(w, h, *bgra), kFormatEditedImage);
}

std::optional<ClipCapture> bmp_image(platform::ClipboardPort& port, const Targets& targets) {
  if (!offered(targets, "image/bmp")) return std::nullopt;
  auto bytes = port.data("image/bmp", kDataWait);
  if (!bytes || bytes->size() < clipboard::kBmpFileHeaderBytes) return std::nullopt;
  std::size_t dib = bytes->size() - clipboard::kBmpFileHeaderBytes;
  if (dib > kMaxImageDib) {
    log_too_big(dib);
    return std::nullopt;
  }
  return image_capture(bytes->substr(clipboard::kBmpFileHeaderBytes), kFormatDib);
}

std::optional<ClipCapture> files_capture(platform::ClipboardPort& port, const Targets& targets) {
  for (auto [target, gnome] : {std::pair<std::string_view, bool>{"text/uri-list", false},
                               std::pair<std::string_view, bool>{"x-special/gnome-copied-files", true}}) {
    if (!offered(targets, target)) continue;
    auto bytes = port.data(std::string(target), kDataWait);
    if (!bytes) continue;
    auto paths = clip_files(*bytes, gnome);
    if (!paths.empty()) return ClipCapture{clipboard::FilesCapture{std::move(paths)}};
  }
  return std::nullopt;
}

std::optional<ClipCapture> text_capture(platform::ClipboardPort& port, const Targets& targets) {
  for (std::string_view target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    if (!offered(targets, target)) continue;
    auto bytes = port.data(std::string(target), kDataWait);
    if (!bytes) continue;
    auto text = clip_text(*bytes);
    if (!text) return std::nullopt;
    return ClipCapture{clipboard::TextCapture{std::move(*text)}};
  }
  return std::nullopt;
}

struct PngRead {
  png_image image{};
  explicit PngRead(std::string_view png) {
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) image.warning_or_error |= 2;
  }
  ~PngRead() { png_image_free(&image); }
  bool ok() const { return (image.warning_or_error & PNG_IMAGE_ERROR) == 0 && image.width > 0 && image.height > 0; }
};

}  // namespace

Result<std::vector<std::string>> open_clipboard_retry(platform::ClipboardPort& port, kernel::Clock& clock) {
  for (int k = 1; k <= kOpenAttempts; ++k) {
    if (auto t = port.targets(kTargetsWait)) return std::move(*t);
    if (k < kOpenAttempts) clock.sleep_for(kOpenRetryStep * k);
  }
  return err(tr("剪贴板被其他程序占用"));
}

Result<std::optional<ClipCapture>> capture_clipboard(platform::ClipboardPort& port,
                                                     const std::atomic<std::uint32_t>& own_seq,
                                                     kernel::Clock& clock) {
  TAVIX_ASSIGN_OR_RETURN(all, open_clipboard_retry(port, clock));
  std::uint32_t seq = port.sequence();
  if (seq != 0 && seq == own_seq.load()) return std::optional<ClipCapture>{};
  Targets targets(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kMaxTargets)));
  if (targets.empty() || offered(targets, kExcludeTarget)) return std::optional<ClipCapture>{};
  if (offered(targets, kPasswordHintTarget)) {
    auto hint = port.data(std::string(kPasswordHintTarget), kDataWait);
    if (hint && *hint == "secret") return std::optional<ClipCapture>{};
  }
  if (offered(targets, kHistoryOptTarget)) {
    auto v = port.data(std::string(kHistoryOptTarget), kDataWait);
    if (v && opted_out(*v)) return std::optional<ClipCapture>{};
  }
  if (auto c = files_capture(port, targets)) return c;
  if (auto c = alpha_image(port, targets)) return c;
  if (auto c = bmp_image(port, targets)) return c;
  return text_capture(port, targets);
}

std::optional<std::string> clip_text(std::string_view utf8) {
  if (auto nul = utf8.find('\0'); nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
  std::string out;
  out.reserve(std::min(utf8.size(), kMaxTextUnits * 3));
  std::size_t units = 0;
  bool blank = true;
  for (std::size_t i = 0; i < utf8.size();) {
    text::Utf8Step st = text::utf8_decode_at(utf8, i);
    std::size_t u = st.cp >= 0x10000 ? 2 : 1;
    if (units + u > kMaxTextUnits) break;  // a pair that would be cut in two goes whole
    units += u;
    if (st.ok)
      out.append(utf8.substr(i, st.len));
    else
      out.append(text::kReplacementUtf8);
    if (blank && !text::is_white_space(st.cp)) blank = false;
    i += st.len;
  }
  if (blank) return std::nullopt;
  return out;
}

std::vector<std::string> clip_files(std::string_view text, bool gnome) {
  if (gnome) {
    auto nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  // Only the first 64 listed; of those, the ones that are files here.
  std::size_t at = 0, lines = 0;
  while (at < text.size() && lines < kMaxFiles) {
    auto nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.front() != '#') ++lines;
  }
  return platform::paths_from_uri_list(text.substr(0, at));
}

std::uint64_t edited_image_dib_bytes(std::uint32_t w, std::uint32_t h) {
  return 108 + std::uint64_t{w} * h * 4;
}

std::string edited_image_dib(std::uint32_t w, std::uint32_t h, std::string_view bgra) {
  std::string d(108, '\0');
  put_u32(d, 0, 108);
  put_u32(d, 4, w);
  put_u32(d, 8, static_cast<std::uint32_t>(-static_cast<std::int64_t>(h)));
  put_u16(d, 12, 1);
  put_u16(d, 14, 32);
  put_u32(d, 16, 3);
  put_u32(d, 20, static_cast<std::uint32_t>(std::uint64_t{w} * h * 4));
  put_u32(d, 40, 0x00FF0000);
  put_u32(d, 44, 0x0000FF00);
  put_u32(d, 48, 0x000000FF);
  put_u32(d, 52, 0xFF000000);
  put_u32(d, 56, 0x73524742);  // "sRGB"
  d.append(bgra);
  return d;
}

std::optional<clipboard::Size> png_size(std::string_view png) {
  PngRead r(png);
  if (!r.ok()) return std::nullopt;
  return clipboard::Size{r.image.width, r.image.height};
}

std::optional<std::string> decode_png_bgra(std::string_view png) {
  PngRead r(png);
  if (!r.ok()) return std::nullopt;
  r.image.format = PNG_FORMAT_BGRA;
  std::string out(PNG_IMAGE_SIZE(r.image), '\0');
  if (!png_image_finish_read(&r.image, nullptr, out.data(), 0, nullptr)) return std::nullopt;
  return out;
}

}  // namespace tavix::clipcapture
