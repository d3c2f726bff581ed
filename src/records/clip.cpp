/*
 * Defines the JSON tables of the clipboard records and the helpers that work on their content. A
 * stored ClipEntry is cut down to a ClipRow by clip_row, while the hasher turns a kind and its
 * content into the hex text that clip_same_content compares along with the content itself. A
 * separate helper formats platform error codes.
 */
#include "records/clip.h"

#include <cstdio>

#include "records/schema.h"
#include "text/fnv.h"

namespace tavix {

namespace rec {

template <>
struct Schema<ClipEntry> {
  static constexpr std::string_view name = "ClipEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &ClipEntry::id), field("kind", &ClipEntry::kind), field("text", &ClipEntry::text),
      field("files", &ClipEntry::files), field("w", &ClipEntry::w), field("h", &ClipEntry::h),
      field("size", &ClipEntry::size), field("hash", &ClipEntry::hash),
      field("fmt", &ClipEntry::fmt), field("at", &ClipEntry::at), field("fav", &ClipEntry::fav));
  static ClipEntry base() { return {}; }
};

// Has the keys of ClipEntry except "hash" and "fmt", which a row does not carry.
template <>
struct Schema<ClipRow> {
  static constexpr std::string_view name = "ClipRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &ClipRow::id), field("kind", &ClipRow::kind), field("text", &ClipRow::text),
      field("files", &ClipRow::files), field("w", &ClipRow::w), field("h", &ClipRow::h),
      field("size", &ClipRow::size), field("at", &ClipRow::at), field("fav", &ClipRow::fav));
  static ClipRow base() { return {}; }
};

template <>
struct Schema<ClipEditTarget> {
  static constexpr std::string_view name = "ClipEditTarget";
  static constexpr auto fields = std::make_tuple(
      field("id", &ClipEditTarget::id), field("kind", &ClipEditTarget::kind),
      field("text", &ClipEditTarget::text), field("w", &ClipEditTarget::w),
      field("h", &ClipEditTarget::h), field("editable", &ClipEditTarget::editable),
      field("files", &ClipEditTarget::files));
  static ClipEditTarget base() { return {}; }
};

template <>
struct Schema<ClipImagePreview> {
  static constexpr std::string_view name = "ClipImagePreview";
  static constexpr auto fields =
      std::make_tuple(field("dataUrl", &ClipImagePreview::dataUrl),
                      field("w", &ClipImagePreview::w), field("h", &ClipImagePreview::h));
  static ClipImagePreview base() { return {}; }
};

template <>
struct Schema<ClipStatus> {
  static constexpr std::string_view name = "ClipStatus";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &ClipStatus::enabled), field("listening", &ClipStatus::listening),
      field("count", &ClipStatus::count), field("images", &ClipStatus::images),
      field("bytes", &ClipStatus::bytes));
  static ClipStatus base() { return {}; }
};

}  // namespace rec

// The braces fill ClipRow by position, so this order must follow its members; swapping neighbours
// such as w and h could go unnoticed by the compiler.
ClipRow clip_row(const ClipEntry& e) {
  return ClipRow{e.id, e.kind, e.text, e.files, e.w, e.h, e.size, e.at, e.fav};
}

// Each call to fnv1a64 takes the previous hash as its starting value, so the kind, the separator
// and the content form one continuous run of bytes.
ClipContentHasher::ClipContentHasher(std::string_view kind) {
  // The kind, a zero byte, the content: the zero keeps ("ab","c") and ("a","bc") apart.
  h_ = text::fnv1a64(std::string_view("\0", 1), text::fnv1a64(kind));
}

// Content may arrive in pieces: adding "ab" and then "c" gives the same hash as adding "abc",
// because the state simply carries on.
void ClipContentHasher::add(std::string_view bytes) { h_ = text::fnv1a64(bytes, h_); }

// Leaves the state unchanged, so more bytes can be added after reading the text.
std::string ClipContentHasher::hex() const { return text::hex64(h_); }

std::string clip_content_hash(std::string_view kind, std::string_view content) {
  ClipContentHasher h(kind);
  h.add(content);
  return h.hex();
}

bool clip_same_content(std::string_view kind_a, std::string_view hash_a,
                       std::string_view content_a, std::string_view kind_b,
                       std::string_view hash_b, std::string_view content_b) {
  // Equal hashes alone do not prove equal content, so the content is compared too; the hash test
  // before it usually settles a difference without reading long content.
  return kind_a == kind_b && hash_a == hash_b && content_a == content_b;
}

std::string fmt_platform_error(std::string_view message, std::uint32_t code) {
  // "0x", eight digits and the closing zero take 11 bytes, so 16 is enough for any 32-bit code.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  // Code 5 without a message gives "0x00000005"; with the message "Denied" it gives "Denied
  // (0x00000005)".
  if (message.empty()) return hex;
  return std::string(message) + " (" + hex + ")";
}

TAVIX_RECORD_CODECS(ClipEntry)
TAVIX_RECORD_CODECS(std::vector<ClipEntry>)
TAVIX_RECORD_CODECS(ClipRow)
TAVIX_RECORD_CODECS(std::vector<ClipRow>)
TAVIX_RECORD_CODECS(ClipEditTarget)
TAVIX_RECORD_CODECS(ClipImagePreview)
TAVIX_RECORD_CODECS(ClipStatus)

}  // namespace tavix
