// Where an extracted icon is written: the base name made from the source
// file's name, and the create-new-only write that never replaces a file
// (an identical file is reused, other names get "-2" … "-1000").
//
// Any thread; the write takes no lock: creating with O_EXCL keeps two
// writers of one name apart.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::icon_files {

// Candidates "<base>.ico", "<base>-2.ico" … "<base>-1000.ico".
inline constexpr int kMaxIconNameCandidates = 1000;
// Base names keep at most this many characters.
inline constexpr std::size_t kMaxBaseChars = 64;

// The extension after the file name's last dot, ASCII lower-cased; empty
// when there is none (a name whose only dot leads has none).
std::string lower_extension(const std::filesystem::path& path);

// A base name from a file stem: control and forbidden characters removed,
// trailing dots and spaces cut, 64 characters at most, "icon" when nothing
// is left, and "_" after a reserved device name (con -> con_).
std::string icon_base_name(std::string_view stem);

// The path written or reused, or the error text.
Result<std::filesystem::path> unique_icon_file(const std::filesystem::path& folder, std::string_view base,
                                               std::string_view bytes);

}  // namespace tavix::icon_files
