#include "clipcapture/capture.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "clipboard/dib.h"
#include "clipcapture/writer.h"
#include "core/log.h"
#include "core/owned_threads.h"
#include "i18n/i18n.h"
#include "image/picture_size.h"
#include "platform/uri_list.h"
#include "records/clip.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::clipcapture {
namespace {

using clipboard::ClipCapture;
using Targets = std::vector<std::string>;

bool offered(const Targets& t, std::string_view name) { return std::find(t.begin(), t.end(), name) != t.end(); }

struct MemReader {
  const unsigned char* p;
  std::size_t left;
};

void read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
  if (n > r->left) png_error(png, "truncated");
  std::memcpy(out, r->p, n);
  r->p += n;
  r->left -= n;
}

void put_u16(char* s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put_u32(char* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The edited-image header: V4, 32 bits, top-down, the standard masks with
// an alpha mask, sRGB.
void write_edited_header(char* d, std::uint32_t w, std::uint32_t h) {
  std::memset(d, 0, kEditedHeaderBytes);
  put_u32(d, 0, kEditedHeaderBytes);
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
}

// A picture's content hash made while the picture is decoded: the decoder
// tells how many of the bitmap's bytes are final, and a thread of its own
// hashes up to there and waits for more. The hash (one multiply a byte,
// each waiting for the last: it cannot be split) is then done soon after
// the last row, instead of adding its whole length after the decode; the
// value is the hash of the whole bitmap all the same. Without a thread it
// is made at the end.
class RowHash {
 public:
  RowHash() = default;
  RowHash(const RowHash&) = delete;
  RowHash& operator=(const RowHash&) = delete;
  ~RowHash() { abandon(); }

  // Hashes `bytes` as they become final; none is yet. Once per object.
  void start(std::string_view bytes) {
    all_ = bytes;
    threaded_ = job_.start([this] { run(); }).ok();
  }
  // The first `n` bytes are final.
  void ready(std::size_t n) {
    {
      std::lock_guard g(mu_);
      ready_ = std::min(n, all_.size());
    }
    cv_.notify_one();
  }
  // Every byte is final: the hash of all of them.
  std::string finish() {
    ready(all_.size());
    job_.join();
    if (!threaded_) hasher_.add(all_);
    return hasher_.hex();
  }
  // The decode failed: the job ends without reading further.
  void abandon() {
    {
      std::lock_guard g(mu_);
      abandoned_ = true;
    }
    cv_.notify_one();
    job_.join();
  }

 private:
  void run() {
    std::size_t at = 0;
    while (at < all_.size()) {
      std::size_t upto = 0;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return ready_ > at || abandoned_; });
        if (abandoned_) return;
        upto = ready_;
      }
      hasher_.add(all_.substr(at, upto - at));  // bytes the decoder no longer writes
      at = upto;
    }
  }

  std::string_view all_;
  ClipContentHasher hasher_{"image"};  // the job's until it is joined
  bool threaded_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t ready_ = 0;   // under mu_
  bool abandoned_ = false;  // under mu_
  OwnedThreads job_{1};
};

// The decoder tells the hash about this many bytes at a time.
constexpr std::size_t kHashStepBytes = 64 * 1024;

// Reads the PNG into `out` (resized to the edited-image bitmap of its
// size) as that bitmap's header and top-down BGRA rows, hashed by `hash`
// as they are decoded; `limit` stops a picture whose bitmap would be
// larger. libpng reports errors by longjmp, so nothing with a destructor
// lives in this frame between setjmp and the end.
enum class PngOutcome { Ok, Bad, TooBig };
PngOutcome read_png(std::string_view bytes, std::uint64_t limit, std::string* out, clipboard::Size* size,
                    RowHash* hash) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return PngOutcome::Bad;
  png_infop info = png_create_info_struct(png);
  MemReader reader{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  std::vector<png_bytep>* volatile rows = nullptr;
  volatile PngOutcome outcome = PngOutcome::Bad;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, read_mem);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    size->w = w;
    size->h = h;
    std::uint64_t total = edited_image_dib_bytes(w, h);
    if (w == 0 || h == 0 || w > clipboard::kDibMaxSide || h > clipboard::kDibMaxSide) {
      outcome = PngOutcome::Bad;
    } else if (total > limit) {
      outcome = PngOutcome::TooBig;
    } else {
      png_set_expand(png);
      png_set_strip_16(png);
      png_set_gray_to_rgb(png);
      png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
      png_set_bgr(png);
      const int passes = png_set_interlace_handling(png);
      png_read_update_info(png, info);
      out->resize(total);
      write_edited_header(out->data(), w, h);
      hash->start(*out);
      hash->ready(kEditedHeaderBytes);
      const std::size_t stride = std::size_t{w} * 4;
      auto row = [out, stride](png_uint_32 y) {
        return reinterpret_cast<png_bytep>(out->data() + kEditedHeaderBytes + y * stride);
      };
      if (passes == 1) {
        // Row by row, each final once read: the hash follows close behind.
        const png_uint_32 step = static_cast<png_uint_32>(std::max<std::size_t>(1, kHashStepBytes / stride));
        for (png_uint_32 y = 0; y < h; ++y) {
          png_read_row(png, row(y), nullptr);
          if ((y + 1) % step == 0) hash->ready(kEditedHeaderBytes + (y + 1) * stride);
        }
      } else {
        // Interlaced: every row changes until the last pass.
        auto* list = new std::vector<png_bytep>(h);
        rows = list;
        for (png_uint_32 y = 0; y < h; ++y) (*list)[y] = row(y);
        png_read_image(png, list->data());
      }
      outcome = PngOutcome::Ok;
    }
  }
  delete rows;
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return outcome;
}

// The picture most programs copy, an 8-bit RGBA PNG without interlace,
// is inflated here by libdeflate, about twice as fast as zlib's inflate,
// which is all libpng can use, and most of a copied picture's time. What
// this reader does not find plainly well formed (another layout, a chunk
// it does not know, a bad checksum, a stream that is not exactly the
// rows) is left to libpng as before: what is accepted, and the pixels
// made, stay libpng's. Only once every row is in and every filter byte is
// valid does the hash start, so a picture left to libpng starts it anew.
namespace plain_png {

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Ancillary chunks before the pixels that change nothing in the rows read
// with the transforms read_png sets.
bool harmless(std::string_view type) {
  static constexpr std::string_view kKnown[] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "pHYs",
                                                "tEXt", "zTXt", "iTXt", "tIME", "bKGD", "eXIf"};
  return std::find(std::begin(kKnown), std::end(kKnown), type) != std::end(kKnown);
}

// The Paeth predictor of the PNG filters.
inline unsigned char paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes row `y`'s filter in place: its filtered bytes at `src` (just past
// the filter byte) become the pixels at `dst`, which lies before `src` (the
// rows close up as each drops its filter byte), so each byte is read
// before anything is written over it. `prev`: the row above, unfiltered,
// or nullptr for the first.
void unfilter(int filter, const unsigned char* src, unsigned char* dst, const unsigned char* prev, std::size_t n) {
  constexpr std::size_t kPx = 4;
  switch (filter) {
    case 0:
      std::memmove(dst, src, n);
      break;
    case 1:
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i] + (i >= kPx ? dst[i - kPx] : 0));
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i] + (prev ? prev[i] : 0));
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        int a = i >= kPx ? dst[i - kPx] : 0, b = prev ? prev[i] : 0;
        dst[i] = static_cast<unsigned char>(src[i] + ((a + b) >> 1));
      }
      break;
    default:  // 4, checked before
      for (std::size_t i = 0; i < n; ++i) {
        int a = i >= kPx ? dst[i - kPx] : 0, b = prev ? prev[i] : 0, c = prev && i >= kPx ? prev[i - kPx] : 0;
        dst[i] = static_cast<unsigned char>(src[i] + paeth(a, b, c));
      }
      break;
  }
}

void rgba_to_bgra(unsigned char* row, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 4) std::swap(row[i], row[i + 2]);
}

// True when the picture was read into `out` (the edited-image bitmap) and
// handed to `hash`; false leaves `out` empty and `hash` unstarted.
bool read(std::string_view bytes, std::uint64_t limit, std::string* out, clipboard::Size* size, RowHash* hash) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t len = bytes.size();
  if (len < 8 || std::memcmp(p, kSignature, 8) != 0) return false;
  std::uint32_t w = 0, h = 0;
  std::vector<std::string_view> idat;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    if (len - at < 12) return false;
    const std::uint32_t n = be32(p + at);
    if (n > len - at - 12) return false;
    const std::string_view type(bytes.data() + at + 4, 4);
    const unsigned char* data = p + at + 8;
    if (libdeflate_crc32(0, p + at + 4, n + 4) != be32(data + n)) return false;
    at += 12 + std::size_t{n};
    if (w == 0) {
      // IHDR first: 8-bit RGBA, deflate, the standard filters, no interlace.
      if (type != "IHDR" || n != 13 || data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 ||
          data[12] != 0)
        return false;
      w = be32(data);
      h = be32(data + 4);
      if (w == 0 || h == 0 || w > clipboard::kDibMaxSide || h > clipboard::kDibMaxSide ||
          edited_image_dib_bytes(w, h) > limit)
        return false;
    } else if (type == "IDAT") {
      idat.emplace_back(reinterpret_cast<const char*>(data), n);
    } else if (!idat.empty()) {
      // The pixel data's chunks follow one another, and the end follows them.
      ended = type == "IEND" && n == 0;
      if (!ended) return false;
    } else if (!harmless(type)) {
      return false;
    }
  }
  if (idat.empty()) return false;

  std::string joined;
  std::string_view stream = idat.front();
  if (idat.size() > 1) {
    for (std::string_view part : idat) joined.append(part);
    stream = joined;
  }
  const std::size_t stride = std::size_t{w} * 4, filtered = std::size_t{h} * (stride + 1);
  // The filtered rows are inflated right behind the header, one filter byte
  // a row longer than the bitmap, and closed up in place.
  out->resize(kEditedHeaderBytes + filtered);
  auto* base = reinterpret_cast<unsigned char*>(out->data()) + kEditedHeaderBytes;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const bool inflated =
      d && libdeflate_zlib_decompress(d, stream.data(), stream.size(), base, filtered, nullptr) == LIBDEFLATE_SUCCESS;
  if (d) libdeflate_free_decompressor(d);
  bool filters_ok = inflated;
  for (std::uint32_t y = 0; filters_ok && y < h; ++y) filters_ok = base[std::size_t{y} * (stride + 1)] <= 4;
  if (!filters_ok) {
    out->clear();
    return false;
  }

  size->w = w;
  size->h = h;
  write_edited_header(out->data(), w, h);
  hash->start(std::string_view(out->data(), kEditedHeaderBytes + std::size_t{h} * stride));
  hash->ready(kEditedHeaderBytes);
  const std::uint32_t step = static_cast<std::uint32_t>(std::max<std::size_t>(1, kHashStepBytes / stride));
  for (std::uint32_t y = 0; y < h; ++y) {
    const unsigned char* src = base + std::size_t{y} * (stride + 1);
    unsigned char* dst = base + std::size_t{y} * stride;
    unfilter(src[0], src + 1, dst, y ? dst - stride : nullptr, stride);
    // The row above is no longer needed as it was decoded: it takes the
    // bitmap's byte order and is final.
    if (y) {
      rgba_to_bgra(dst - stride, stride);
      if (y % step == 0) hash->ready(kEditedHeaderBytes + std::size_t{y} * stride);
    }
  }
  rgba_to_bgra(base + std::size_t{h - 1} * stride, stride);
  out->resize(kEditedHeaderBytes + std::size_t{h} * stride);
  return true;
}

}  // namespace plain_png

void log_too_big(std::uint64_t n) { log_raw("[clip] 图片太大，跳过（" + std::to_string(n) + " 字节）"); }

// The history opt-out: a value of at least 4 bytes whose first 32-bit
// little-endian number is 0.
bool opted_out(std::string_view v) {
  if (v.size() < 4) return false;
  return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
}

std::optional<ClipCapture> image_capture(std::string dib, std::uint32_t format, std::string hash = {}) {
  auto info = clipboard::parse_dib(dib);
  if (!info) return std::nullopt;
  return ClipCapture{clipboard::ImageCapture{std::move(dib), *info, format, std::move(hash)}};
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
  if (target == "image/png") {
    // Straight into the DIB behind its header: no second copy of the pixels.
    std::string dib;
    clipboard::Size size;
    RowHash hash;
    PngOutcome got = plain_png::read(*bytes, kMaxImageDib, &dib, &size, &hash)
                         ? PngOutcome::Ok
                         : read_png(*bytes, kMaxImageDib, &dib, &size, &hash);
    switch (got) {
      case PngOutcome::Bad: return std::nullopt;
      case PngOutcome::TooBig: log_too_big(edited_image_dib_bytes(size.w, size.h)); return std::nullopt;
      case PngOutcome::Ok: break;
    }
    std::string made = hash.finish();
    return image_capture(std::move(dib), kFormatEditedImage, std::move(made));
  }
  // The size a picture's header claims is checked before anything decodes
  // it: a few bytes can claim 12000 x 12000 pixels. Types whose header is
  // not read here are stopped by the decoder itself at the same bound.
  if (auto claimed = image::picture_size(*bytes);
      claimed && edited_image_dib_bytes(claimed->w, claimed->h) > kMaxImageDib) {
    log_too_big(edited_image_dib_bytes(claimed->w, claimed->h));
    return std::nullopt;
  }
  auto px = port.decode_image(target, *bytes, (kMaxImageDib - kEditedHeaderBytes) / 4);
  if (!px) return std::nullopt;
  if (edited_image_dib_bytes(px->w, px->h) > kMaxImageDib) {
    log_too_big(edited_image_dib_bytes(px->w, px->h));
    return std::nullopt;
  }
  std::uint32_t w = px->w, h = px->h;
  std::optional<std::string> bgra = std::move(px->bgra);
  if (!bgra || w == 0 || h == 0 || w > clipboard::kDibMaxSide || h > clipboard::kDibMaxSide ||
      bgra->size() != std::size_t{w} * h * 4)
    return std::nullopt;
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

// What one owner's targets give, read target by target.
std::optional<ClipCapture> read_candidate(platform::ClipboardPort& port, const Targets& all) {
  Targets targets(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kMaxTargets)));
  if (targets.empty() || offered(targets, kExcludeTarget)) return std::nullopt;
  if (offered(targets, kPasswordHintTarget)) {
    auto hint = port.data(std::string(kPasswordHintTarget), kDataWait);
    if (hint && *hint == "secret") return std::nullopt;
  }
  if (offered(targets, kHistoryOptTarget)) {
    auto v = port.data(std::string(kHistoryOptTarget), kDataWait);
    if (v && opted_out(*v)) return std::nullopt;
  }
  if (auto c = files_capture(port, targets)) return c;
  if (auto c = alpha_image(port, targets)) return c;
  if (auto c = bmp_image(port, targets)) return c;
  return text_capture(port, targets);
}

}  // namespace

Result<std::vector<std::string>> open_clipboard_retry(platform::ClipboardPort& port, Clock& clock) {
  for (int k = 1; k <= kOpenAttempts; ++k) {
    if (auto t = port.targets(kTargetsWait)) return std::move(*t);
    if (k < kOpenAttempts) clock.sleep_for(kOpenRetryStep * k);
  }
  return err(tr("剪贴板被其他程序占用"));
}

Result<std::optional<ClipCapture>> capture_clipboard(platform::ClipboardPort& port,
                                                     const std::atomic<std::uint32_t>& own_seq,
                                                     Clock& clock) {
  // X has no clipboard lock to hold across the reads: a write of ours (or
  // another program's copy) may land between any two of them, and the
  // bytes read after it are the new owner's. So the number is read before
  // the first read and again after the last one; when it moved, what was
  // read is not all of the change that woke us, and that later change has
  // a round of its own. The own-write test is made at both ends: the
  // number a write of ours made is recorded as our own only once the write
  // returns, which it has by the time a read came back.
  std::uint32_t seq = port.sequence();
  auto own = [&] { return seq != 0 && seq == own_seq.load(); };
  TAVIX_ASSIGN_OR_RETURN(all, open_clipboard_retry(port, clock));
  if (own()) return std::optional<ClipCapture>{};
  std::optional<ClipCapture> c = read_candidate(port, all);
  if (port.sequence() != seq || own()) return std::optional<ClipCapture>{};
  return c;
}

std::optional<std::string> clip_text(std::string_view utf8) {
  if (auto nul = utf8.find('\0'); nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
  std::string out;
  out.reserve(std::min(utf8.size(), kMaxTextUnits * 3));
  std::size_t units = 0;
  bool blank = true;
  for (std::size_t i = 0; i < utf8.size();) {
    // A run of ASCII goes across whole: one unit a byte.
    std::size_t run = std::min(text::utf8_ascii_end(utf8, i), i + (kMaxTextUnits - units));
    if (run > i) {
      std::string_view ascii = utf8.substr(i, run - i);
      if (blank && ascii.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos) blank = false;
      out.append(ascii);
      units += ascii.size();
      i = run;
      continue;
    }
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
  std::vector<std::string> paths = platform::paths_from_uri_list(text.substr(0, at));
  // The history keeps text: a name that is not UTF-8 would be stored with
  // U+FFFD in it and name a file that does not exist. Such a file is left
  // out rather than pointing somewhere else.
  std::erase_if(paths, [](const std::string& p) {
    if (text::utf8_valid(p)) return false;
    log_raw("[clip] 文件名不是 UTF-8，跳过：" + file_uri(p));
    return true;
  });
  return paths;
}

std::uint64_t edited_image_dib_bytes(std::uint32_t w, std::uint32_t h) {
  return kEditedHeaderBytes + std::uint64_t{w} * h * 4;
}

std::string edited_image_dib(std::uint32_t w, std::uint32_t h, std::string_view bgra) {
  std::string d(kEditedHeaderBytes, '\0');
  write_edited_header(d.data(), w, h);
  d.append(bgra);
  return d;
}

}  // namespace tavix::clipcapture
