// Note and notebook names: the text checks that turn a notebook path and a
// note name sent by a page (or, later, by the phone over the LAN) into a
// place below the notes root, the cleaning of a typed new name, and the
// choice of a free name for a new note or notebook.
//
// The checks look at text only and touch no disk; `unique_note_path` alone
// looks at a folder. Links are not the checks' business: every file
// operation below the root opens its way without following one (folder.h).
//
// Threads: pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::notes {

// The notebook folder every new text note goes into; a real folder name, so
// never translated.
inline constexpr std::string_view kDefaultBook = "默认";

// The name unchanged, or nothing for the empty text, "." and "..", a name
// holding "/" or "\" or a character below U+0020.
std::optional<std::string> safe_file_name(std::string_view name);

// A checked notebook: its folder and its path below the root with "/"
// between the segments (empty for the root itself).
struct BookPlace {
  std::filesystem::path folder;
  std::string rel;
};

// The folder of the notebook path `book` (split at "/" only: on this file
// system "\" is an ordinary character of a name), or "笔记本名字不对：{book}".
Result<BookPlace> book_name_check(const std::filesystem::path& root, std::string_view book);

// A checked note: its notebook and its file name "<name>.md".
struct NotePlace {
  BookPlace book;
  std::string file;  // name + ".md"
  std::filesystem::path path() const { return book.folder / file; }
};

// "笔记名字不对：{name}" is tested before the notebook. Like the notebook
// segments, a name may hold "\" (an ordinary character here); new names
// go through valid_entry_name, which still refuses it.
Result<NotePlace> note_name_check(const std::filesystem::path& root, std::string_view book,
                                  std::string_view name);

// A typed name made into the name of a new note or notebook: trimmed,
// checked, one trailing ".md" or ".markdown" (any case) removed; nothing
// when refused.
std::optional<std::string> valid_entry_name(std::string_view typed);

// The notebook path of `folder` below `root` ("/"-joined), empty when it is
// the root or not inside it.
std::string rel_book_path(const std::filesystem::path& root, const std::filesystem::path& folder);

// A name that is neither "<c>.md" nor "<c>" in the folder `dir_fd`: `name`,
// then name-2, name-3, … Creates nothing.
std::string unique_note_path(int dir_fd, std::string_view name);

}  // namespace tavix::notes
