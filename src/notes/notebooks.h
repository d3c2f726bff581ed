// The notes root and the commands on whole notebooks and on a note's place:
// creating, renaming and deleting notebooks, deleting notes to the trash,
// and finding the file a reveal shows.
//
// Every command resolves the root anew from the preferences (the disk is the
// only state), and reaches below it only through folders opened without
// links (folder.h).
//
// Threads: any thread; the file system is the only shared state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/trash.h"

namespace tavix::notes {

// The notes root of the configuration folder `config_dir`: its preference
// notebookDir when that is set (load_prefs keeps it trimmed and absolute),
// else the folder "notes" in it. Not created here.
std::filesystem::path notes_root(const std::filesystem::path& config_dir);

// A new notebook directly in the root; the answer is its name.
Result<std::string> create_notebook(const std::filesystem::path& root, std::string_view name);

// Gives the notebook `name` (a path) the last segment `to`; the answer is
// its new path.
Result<std::string> rename_notebook(const std::filesystem::path& root, std::string_view name, std::string_view to);

Status delete_notebook(const std::filesystem::path& root, std::string_view name, platform::Trash* trash);
Status delete_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                   platform::Trash* trash);

// The real path of an existing note's file, for the file manager; fails
// with "这条笔记不在了".
Result<std::string> note_file_path(const std::filesystem::path& root, std::string_view book, std::string_view name);

}  // namespace tavix::notes
