/*
 * Takes the target and icon location out of a shell link and expands the %NAME% references in such
 * paths. parse_shell_link moves one position through the parts in file order: header, item list,
 * link info, counted strings, extra blocks. The header's flags say which parts exist, and each one
 * must be stepped over by its size even when its content is not wanted, or the next would be read
 * from the wrong place. resolve_shortcut adds only the file read, and expand_env_path is a
 * separate step for the caller.
 */
#include "icon_files/shell_link.h"

#include "core/fileio.h"
#include "text/utf8.h"

namespace tavix::icon_files {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum : std::uint32_t {
  kHasIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};
constexpr std::uint32_t kLocalPathFlag = 0x1;
constexpr std::uint32_t kEnvBlock = 0xA0000001;
constexpr std::uint32_t kIconEnvBlock = 0xA0000007;
// 8 bytes of size and signature, 260 bytes of ANSI text and 260 UTF-16 units: 8 + 260 + 520 = 788.
constexpr std::size_t kEnvBlockSize = 0x314;

std::optional<std::uint32_t> u32(std::string_view b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::optional<std::uint16_t> u16(std::string_view b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// UTF-16LE units to UTF-8, at most what a buffer of 1024 units holds before
// its NUL; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(std::string_view b, std::size_t at, std::size_t units) {
  std::string out;
  units = std::min(units, kLinkTextUnits - 1);
  for (std::size_t i = 0; i < units; ++i) {
    auto u = u16(b, at + 2 * i);
    if (!u || *u == 0) break;
    char32_t cp = *u;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
      auto lo = u16(b, at + 2 * i + 2);
      if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i then
        // passes over the low half.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    text::utf8_append(out, cp);
  }
  return out;
}

// A NUL-ended text of the link's code page: taken as UTF-8 when it is, else
// byte by byte as Latin-1.
std::string from_ansi(std::string_view b, std::size_t at) {
  if (at >= b.size()) return {};
  std::string_view s = b.substr(at);
  // Without a NUL, find answers npos and the minimum falls back to the limit.
  s = s.substr(0, std::min(s.find('\0'), kLinkTextUnits - 1));
  if (text::utf8_valid(s)) return std::string(s);
  std::string out;
  for (unsigned char c : s) text::utf8_append(out, c);
  return out;
}

// The UTF-16 length of a UTF-8 text.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    text::Utf8Step st = text::utf8_decode_at(s, i);
    n += st.ok && st.cp >= 0x10000 ? 2 : 1;
    // Moves at least one byte, so a zero length cannot stall the loop.
    i += st.len ? st.len : 1;
  }
  return n;
}

}  // namespace

std::optional<ShortcutInfo> parse_shell_link(std::string_view b) {
  // Once the full header is known to be there, the fixed-offset reads below can be dereferenced
  // untested.
  if (u32(b, 0) != kHeaderSize || b.size() < kHeaderSize) return std::nullopt;
  if (b.substr(4, 16) != std::string_view(reinterpret_cast<const char*>(kLinkClsid), 16)) return std::nullopt;
  const std::uint32_t flags = *u32(b, 0x14);
  ShortcutInfo info;
  info.icon_index = static_cast<std::int32_t>(*u32(b, 0x38));
  std::size_t at = kHeaderSize;
  if (flags & kHasIdList) {
    auto n = u16(b, at);
    if (!n) return std::nullopt;
    // The list is skipped unread; its 2-byte length does not count itself.
    at += 2 + *n;
  }
  if (flags & kHasLinkInfo) {
    auto size = u32(b, at), header = u32(b, at + 4), li_flags = u32(b, at + 8);
    if (!size || !header || !li_flags || *size < 0x1C || at + *size > b.size()) return std::nullopt;
    // Offsets in this part count from its start, and the narrowed view keeps texts from running
    // past its end.
    std::string_view li = b.substr(at, *size);
    if (*li_flags & kLocalPathFlag) {
      auto base = u32(li, 0x10), suffix = u32(li, 0x18);
      // Only a header of at least 0x24 bytes has the two offsets of the UTF-16 texts. They are
      // preferred; the ANSI pair is used when they give no target.
      if (*header >= 0x24) {
        auto base_w = u32(li, 0x1C), suffix_w = u32(li, 0x20);
        if (base_w && *base_w) {
          info.target = from_utf16(li, *base_w, kLinkTextUnits);
          if (suffix_w && *suffix_w) info.target += from_utf16(li, *suffix_w, kLinkTextUnits);
        }
      }
      if (info.target.empty() && base && *base) {
        info.target = from_ansi(li, *base);
        if (suffix && *suffix) info.target += from_ansi(li, *suffix);
      }
    }
    at += *size;
  }
  const bool unicode = flags & kIsUnicode;
  // The strings carry no tags, only this fixed order, so the list must not be rearranged.
  for (std::uint32_t f : {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments, kHasIconLocation}) {
    if (!(flags & f)) continue;
    auto count = u16(b, at);
    if (!count) return std::nullopt;
    // The count is in characters, so a UTF-16 string takes twice as many bytes.
    std::size_t bytes = unicode ? 2u * *count : *count;
    if (at + 2 + bytes > b.size()) return std::nullopt;
    if (f == kHasIconLocation)
      info.icon_location = unicode ? from_utf16(b, at + 2, *count) : from_ansi(std::string(b.substr(at + 2, bytes)), 0);
    at += 2 + bytes;
  }
  // Extra data: locations kept with environment references.
  while (at + 8 <= b.size()) {
    auto size = u32(b, at), sig = u32(b, at + 4);
    // A size below 8 ends the list. A block cut short also stops the walk, but what was read so
    // far is kept.
    if (!size || *size < 8 || at + *size > b.size()) break;
    if (*size >= kEnvBlockSize && (*sig == kEnvBlock || *sig == kIconEnvBlock)) {
      std::string wide = from_utf16(b, at + 8 + 260, 260);
      std::string value = wide.empty() ? from_ansi(std::string(b.substr(at + 8, 260)), 0) : wide;
      // The blocks only fill gaps: a target or icon location found earlier wins.
      if (*sig == kEnvBlock && info.target.empty()) info.target = value;
      if (*sig == kIconEnvBlock && info.icon_location.empty()) info.icon_location = value;
    }
    at += *size;
  }
  return info;
}

std::optional<ShortcutInfo> resolve_shortcut(const std::filesystem::path& path) {
  FileRead r = read_file(path, kMaxLinkBytes);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  return parse_shell_link(r.bytes);
}

std::string expand_env_path(std::string_view text, const EnvLookup& env) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    std::string_view name = text.substr(open + 1, close - open - 1);
    // An empty std::function would throw when called, so no lookup is treated as every name being
    // unset.
    std::optional<std::string> value = name.empty() || !env ? std::nullopt : env(name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Unset: kept, and its closing "%" may open the next reference.
      out.append(text.substr(open, close - open));
      // With only B set, "%A%B%" keeps "%A", then reads "%B%" from the shared sign and replaces
      // it.
      i = close;
    }
  }
  // Measured in UTF-16 units, not bytes, with one more for the NUL.
  if (utf16_units(out) + 1 > kLinkTextUnits) return std::string(text);
  return out;
}

}  // namespace tavix::icon_files
