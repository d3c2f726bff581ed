/*
 * Reads icon groups from a PE file held in memory and rebuilds the chosen one as a .ico. parse
 * checks the headers, records the sections and locates the resource tree; ids and bytes then walk
 * that tree through subdir_of. Two kinds of address meet here: tree offsets count from root_,
 * while the data itself is given by an RVA that offset_of maps to a file position through the
 * sections. group_icon_to_ico ties these together, first picking a group, then fetching each image
 * the group names.
 */
#include "icon_files/pe_icons.h"

#include <algorithm>

#include "core/fileio.h"
#include "icon_files/ico_file.h"

namespace tavix::icon_files {
namespace {

constexpr std::size_t kMaxSections = 96;
constexpr std::size_t kMaxDirEntries = 4096;
constexpr std::size_t kGroupHeader = 6;
constexpr std::size_t kGroupEntry = 14;
constexpr std::uint32_t kResourceDirIndex = 2;

// Little-endian read. Comparing the bytes left, not at + 2, with the need keeps a huge offset from
// wrapping past the check.
std::optional<std::uint16_t> u16(std::string_view b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::optional<std::uint32_t> u32(std::string_view b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

std::optional<PeResources> PeResources::parse(std::string image) {
  PeResources pe;
  pe.image_ = std::move(image);
  // The view is taken after the move, so it looks at the bytes pe now owns.
  std::string_view b = pe.image_;
  if (b.size() < 0x40 || b.substr(0, 2) != "MZ") return std::nullopt;
  auto lfanew = u32(b, 0x3C);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header after it.
  if (!lfanew || *lfanew > b.size() || b.size() - *lfanew < 24) return std::nullopt;
  std::size_t nt = *lfanew;
  if (b.substr(nt, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  std::size_t coff = nt + 4;
  auto nsections = u16(b, coff + 2);
  auto opt_size = u16(b, coff + 16);
  if (!nsections || !opt_size || *nsections > kMaxSections) return std::nullopt;
  std::size_t opt = coff + 20;
  auto magic = u16(b, opt);
  if (!magic) return std::nullopt;
  std::size_t count_at = 0, dirs_at = 0;
  // PE32 and PE32+ differ in the width of some header fields, so the directory count and table sit
  // 16 bytes further on in the second form.
  if (*magic == 0x10B) {
    count_at = opt + 92;
    dirs_at = opt + 96;
  } else if (*magic == 0x20B) {
    count_at = opt + 108;
    dirs_at = opt + 112;
  } else {
    return std::nullopt;
  }
  auto ndirs = u32(b, count_at);
  // The resource directory is the third entry, so the table must count at least 3 and its first 24
  // bytes must lie inside the optional header.
  if (!ndirs || *ndirs <= kResourceDirIndex || dirs_at + 8 * (kResourceDirIndex + 1) > opt + *opt_size)
    return std::nullopt;
  auto res_rva = u32(b, dirs_at + 8 * kResourceDirIndex);
  auto res_size = u32(b, dirs_at + 8 * kResourceDirIndex + 4);
  if (!res_rva || !res_size || *res_rva == 0 || *res_size == 0) return std::nullopt;
  // Section headers follow the optional header at its stated size, 40 bytes each.
  std::size_t sec = opt + *opt_size;
  for (std::size_t i = 0; i < *nsections; ++i, sec += 40) {
    auto vsize = u32(b, sec + 8), va = u32(b, sec + 12), raw_size = u32(b, sec + 16), raw = u32(b, sec + 20);
    if (!vsize || !va || !raw_size || !raw) return std::nullopt;
    pe.sections_.push_back({*va, std::max(*vsize, *raw_size), *raw, *raw_size});
  }
  // The root must have room for its 16-byte directory header; entries are checked as they are
  // read.
  auto root = pe.offset_of(*res_rva, 16);
  if (!root) return std::nullopt;
  pe.root_ = *root;
  pe.tree_size_ = *res_size;
  return pe;
}

// Maps an RVA to a file offset, requiring all len bytes to be stored in one section. With va
// 0x2000 and raw 0x400, RVA 0x2010 is 0x10 into the section and gives 0x410.
std::optional<std::size_t> PeResources::offset_of(std::uint32_t rva, std::uint32_t len) const {
  for (const auto& s : sections_) {
    if (rva < s.va) continue;
    // 64-bit sums, so that a large RVA or length cannot wrap below the limits.
    std::uint64_t within = rva - s.va;
    if (within + len > s.raw_size) continue;  // only bytes the file holds
    std::uint64_t at = static_cast<std::uint64_t>(s.raw) + within;
    if (at + len > image_.size()) return std::nullopt;
    return static_cast<std::size_t>(at);
  }
  return std::nullopt;
}

// The tree's offsets are relative to its root; `dir` is one of them.
std::optional<std::uint32_t> PeResources::subdir_of(std::uint32_t dir, std::uint16_t id) const {
  std::string_view b = image_;
  if (dir > tree_size_ || tree_size_ - dir < 16) return std::nullopt;
  auto named = u16(b, root_ + dir + 12), numbered = u16(b, root_ + dir + 14);
  if (!named || !numbered) return std::nullopt;
  // The header's counts come from the file; the cap bounds the scan.
  std::size_t total = std::min<std::size_t>(static_cast<std::size_t>(*named) + *numbered, kMaxDirEntries);
  for (std::size_t i = 0; i < total; ++i) {
    std::size_t e = root_ + dir + 16 + 8 * i;
    auto name = u32(b, e), target = u32(b, e + 4);
    if (!name || !target) return std::nullopt;
    // A set top bit marks an entry named by a string, which cannot match a number. The target is
    // returned with its own top bit, which tells callers whether it is a directory or a leaf.
    if ((*name & 0x80000000u) == 0 && (*name & 0xFFFF) == id) return *target;
  }
  return std::nullopt;
}

std::vector<std::uint16_t> PeResources::ids(std::uint16_t type) const {
  std::vector<std::uint16_t> out;
  auto t = subdir_of(0, type);
  // A type must lead to a directory of identifiers; a leaf here yields an empty list.
  if (!t || (*t & 0x80000000u) == 0) return out;
  std::uint32_t dir = *t & 0x7FFFFFFFu;
  std::string_view b = image_;
  if (dir > tree_size_ || tree_size_ - dir < 16) return out;
  auto named = u16(b, root_ + dir + 12), numbered = u16(b, root_ + dir + 14);
  if (!named || !numbered) return out;
  std::size_t total = std::min<std::size_t>(static_cast<std::size_t>(*named) + *numbered, kMaxDirEntries);
  for (std::size_t i = 0; i < total; ++i) {
    auto name = u32(b, root_ + dir + 16 + 8 * i);
    if (!name) break;
    if ((*name & 0x80000000u) == 0) out.push_back(static_cast<std::uint16_t>(*name & 0xFFFF));
  }
  // group_icon_to_ico relies on this order for positions, for the smallest identifier and for its
  // binary search.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Descends type, identifier, language, then reads the data entry that gives the RVA and size.
std::optional<std::string> PeResources::bytes(std::uint16_t type, std::uint16_t id) const {
  auto t = subdir_of(0, type);
  if (!t || (*t & 0x80000000u) == 0) return std::nullopt;
  auto n = subdir_of(*t & 0x7FFFFFFFu, id);
  if (!n) return std::nullopt;
  std::uint32_t leaf = *n;
  if (leaf & 0x80000000u) {
    // The language level: the first entry, whichever language it is.
    std::uint32_t dir = leaf & 0x7FFFFFFFu;
    std::string_view b = image_;
    // 16 bytes of directory header and one 8-byte entry.
    if (dir > tree_size_ || tree_size_ - dir < 24) return std::nullopt;
    auto named = u16(b, root_ + dir + 12), numbered = u16(b, root_ + dir + 14);
    if (!named || !numbered || *named + *numbered == 0) return std::nullopt;
    auto first = u32(b, root_ + dir + 16 + 4);
    if (!first || (*first & 0x80000000u)) return std::nullopt;
    leaf = *first;
  }
  if (leaf > tree_size_ || tree_size_ - leaf < 16) return std::nullopt;
  auto rva = u32(image_, root_ + leaf), size = u32(image_, root_ + leaf + 4);
  if (!rva || !size || *size == 0) return std::nullopt;
  // Unlike the offsets above, this address is relative to the module, not to the tree root.
  auto at = offset_of(*rva, *size);
  if (!at) return std::nullopt;
  return image_.substr(*at, *size);
}

std::optional<std::string> group_icon_to_ico(const std::filesystem::path& path, bool use_index, std::int32_t index) {
  FileRead r = read_file(path, kMaxModuleBytes);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  auto pe = PeResources::parse(std::move(r.bytes));
  if (!pe) return std::nullopt;
  auto groups = pe->ids(kRtGroupIcon);
  std::optional<std::uint16_t> chosen;
  if (!use_index) {
    if (!groups.empty()) chosen = groups.front();
  } else if (index >= 0) {
    if (static_cast<std::size_t>(index) < groups.size()) chosen = groups[static_cast<std::size_t>(index)];
  } else {
    // Widened before negating, since -INT32_MIN does not fit in 32 bits. An index of -101 asks for
    // identifier 101; the 65535 limit keeps the cast from cutting a larger number down to a wrong
    // match.
    std::int64_t want = -static_cast<std::int64_t>(index);
    if (want <= 65535 && std::binary_search(groups.begin(), groups.end(), static_cast<std::uint16_t>(want)))
      chosen = static_cast<std::uint16_t>(want);
  }
  if (!chosen) return std::nullopt;
  auto group = pe->bytes(kRtGroupIcon, *chosen);
  if (!group) return std::nullopt;
  std::string_view g = *group;
  auto reserved = u16(g, 0), type = u16(g, 2), count = u16(g, 4);
  // This length check covers each entry up front, so the loop below may dereference its reads
  // without testing them.
  if (!reserved || !type || !count || *reserved != 0 || *type != 1 || *count < 1 ||
      g.size() < kGroupHeader + kGroupEntry * *count)
    return std::nullopt;
  std::vector<IconImage> images;
  for (std::size_t i = 0; i < *count; ++i) {
    std::size_t e = kGroupHeader + kGroupEntry * i;
    std::uint16_t id = *u16(g, e + 12);
    if (id == 0) continue;
    auto bytes = pe->bytes(kRtIcon, id);
    // A missing image is skipped and the rest kept; the group fails only when none is left.
    if (!bytes || bytes->empty()) continue;
    IconImage img;
    img.width = static_cast<std::uint8_t>(g[e]);
    img.height = static_cast<std::uint8_t>(g[e + 1]);
    img.colors = static_cast<std::uint8_t>(g[e + 2]);
    img.planes = *u16(g, e + 4);
    img.bit_count = *u16(g, e + 6);
    img.bytes = std::move(*bytes);
    images.push_back(std::move(img));
  }
  if (images.empty()) return std::nullopt;
  return build_ico_file(images);
}

}  // namespace tavix::icon_files
