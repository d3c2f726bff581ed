// The saved form of the table: one binary file in the local data folder,
// written atomically with mode 0600 (it lists the user's file names). It
// holds the roots and every entry in path order (a parent before its
// children), each as its parent's place in the file, flags, size, date and
// name. A file that is short, too long, or names a parent that is not an
// earlier folder does not load.
//
// Pure functions over bytes, and the file's read and write; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "fileindex/table.h"

namespace tavix::fileindex {

// The bytes of the table (not const: the path order is brought up to date).
std::string encode_table(Table& table);
Result<Table> decode_table(std::string_view bytes);

// Writes the table over `file` (atomic, mode 0600).
Status save_table(Table& table, const std::filesystem::path& file);

}  // namespace tavix::fileindex
