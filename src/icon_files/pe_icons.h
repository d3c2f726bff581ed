// Icon groups out of Windows programs and libraries (PE files), read as
// plain data: the resource tree is walked from the file's bytes and nothing
// in the module is loaded or run. A group (RT_GROUP_ICON) lists its images;
// each image is an RT_ICON resource copied as it stands.
//
// Pure functions over one file read, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::icon_files {

// Modules larger than this are not read.
inline constexpr std::uintmax_t kMaxModuleBytes = 256ull * 1024 * 1024;

inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtGroupIcon = 14;

// The resources of one module image.
class PeResources {
 public:
  // None when the bytes are not a PE image with a readable resource tree.
  static std::optional<PeResources> parse(std::string image);

  // The integer identifiers of a type's resources (string names left out),
  // ascending, without repeats.
  std::vector<std::uint16_t> ids(std::uint16_t type) const;
  // A copy of the resource's bytes (its first language); none when missing,
  // empty or outside the file.
  std::optional<std::string> bytes(std::uint16_t type, std::uint16_t id) const;

 private:
  struct Section {
    std::uint32_t va = 0, size = 0, raw = 0, raw_size = 0;
  };
  std::optional<std::size_t> offset_of(std::uint32_t rva, std::uint32_t len) const;
  std::optional<std::uint32_t> subdir_of(std::uint32_t dir, std::uint16_t id) const;

  std::string image_;
  std::vector<Section> sections_;
  std::size_t root_ = 0;       // file offset of the resource tree
  std::uint32_t tree_size_ = 0;
};

// The chosen icon group of the module at `path` as a .ico: without
// `use_index` the smallest identifier; with it, index >= 0 is a position in
// the ascending identifiers and index < 0 names the identifier -index.
std::optional<std::string> group_icon_to_ico(const std::filesystem::path& path, bool use_index, std::int32_t index);

}  // namespace tavix::icon_files
