// Windows shell links (.lnk) read from their bytes: the icon location and
// index, and the target's local path. Only what the icon extraction needs
// is read; nothing is resolved against a file system. Also the expansion of
// %NAME% references such locations are written with.
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::icon_files {

// The texts of a link are read into buffers of this many UTF-16 units, the
// terminating NUL included.
inline constexpr std::size_t kLinkTextUnits = 1024;
// Link files larger than this are not read.
inline constexpr std::uintmax_t kMaxLinkBytes = 1024 * 1024;

struct ShortcutInfo {
  std::string icon_location;
  std::int32_t icon_index = 0;
  std::string target;
};

// None when the bytes are not a shell link (header size, class id) or are
// cut short before the parts the link says it has.
std::optional<ShortcutInfo> parse_shell_link(std::string_view bytes);
std::optional<ShortcutInfo> resolve_shortcut(const std::filesystem::path& path);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Replaces each %NAME% whose variable is set with its value; unset names
// and a lone "%" stay as written. When the result (with its NUL) would not
// fit in 1024 UTF-16 units the text is answered unchanged.
std::string expand_env_path(std::string_view text, const EnvLookup& env);

}  // namespace tavix::icon_files
