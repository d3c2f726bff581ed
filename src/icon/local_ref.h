// Icon references to files on this machine: which texts of an item's `icon`
// field are local, reading their bytes, the editor's preview and the form
// the store saves the field in.
//
// The forms, on the text trimmed of white space: "icons/…" or "icons\…"
// (exact case; relative to the program's folder, a backslash read as a
// separator, a ".." segment refused), "file:…" of at least 6 bytes (any
// case; read only with an empty or "localhost" host), an absolute POSIX path
// ending in ".ico" (any case, even when missing), or an absolute path naming
// an existing regular file.
//
// Threads: stateless, safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::icon {

// Files outside this size range are not read.
inline constexpr std::size_t kMinLocalIconBytes = 4;
inline constexpr std::size_t kMaxLocalIconBytes = 4 * 1024 * 1024;

// The folder of the running program (/proc/self/exe's parent), or none.
std::optional<std::filesystem::path> program_dir();

bool is_local_ref(std::string_view text);

// The file's bytes (not looked at), or none. Relative references resolve
// against `program_folder` (none: they give none).
std::optional<std::string> read_local_icon(std::string_view text,
                                           const std::optional<std::filesystem::path>& program_folder);

// The editor's preview: a data URL of the file when it is an image, else "".
std::string icon_preview(std::string_view src, const std::optional<std::filesystem::path>& program_folder);

// Trims; keeps "data:image/…" (any case), local references and anything
// with "://"; puts "https://" in front of the rest. Empty stays empty.
std::string normalize_icon_ref(std::string_view text);

}  // namespace tavix::icon
