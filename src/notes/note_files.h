// Note files: reading and decoding a note, the save rule that never
// overwrites another program's change, atomic writes, new notes under a
// free name, renames, and saving a selected text as a note.
//
// A note is addressed as {book, name}. Its file is "<name>.md"; when that
// does not exist, the one file named <name> plus ".md" or ".markdown" in any
// letter case stands for it (the listing shows those too), and a rename
// keeps that file's extension.
//
// New names never replace an existing file: a new note is written to an
// unnamed file and linked in under its name, which fails rather than
// replaces when another writer got there first, and the next free name is
// taken then. Renames use RENAME_NOREPLACE.
//
// Threads: any thread; the file system is the only shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "notes/folder.h"
#include "notes/tree.h"

namespace tavix::notes {

struct NoteText {
  std::string text;
  std::uint64_t mtime = 0;
};

struct NoteWritten {
  bool written = false;
  std::uint64_t mtime = 0;
};

struct NoteRef {
  std::string book;
  std::string name;
};

// The note's bytes: UTF-8 as they are, anything else decoded from the
// legacy code page `codeset` (filesearch::decode_ansi_text).
std::string decode_note_bytes(std::string_view bytes, std::string_view codeset);
// The same, keeping the buffer of UTF-8 bytes rather than copying it.
std::string decode_note_bytes(std::string&& bytes, std::string_view codeset);

// The largest note that is opened: a note is read whole into memory and
// handed to a page, which holds it again; past this the read is refused
// with "这条笔记太大了（{mb} MB），超过 64 MB 的笔记打不开" and nothing changes.
inline constexpr std::uint64_t kMaxOpenedNote = std::uint64_t{64} << 20;

Result<NoteText> load_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                           std::string_view codeset);

// read_note's answer, {"text":…,"mtime":…} as compact JSON, with the
// failures of load_note. The file is read into the one buffer the answer
// is then escaped into in place, so a large note costs one copy here.
Result<std::vector<std::uint8_t>> read_note_answer(const std::filesystem::path& root, std::string_view book,
                                                   std::string_view name, std::string_view codeset);

Result<NoteWritten> write_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                               std::string_view text, std::optional<std::uint64_t> mtime,
                               std::optional<std::string_view> base, bool force, std::string_view codeset);

// `name` absent or blank gives tr("新笔记").
Result<NoteMeta> create_note(const std::filesystem::path& root, std::string_view book,
                             std::optional<std::string_view> name);

Result<std::string> rename_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                                std::string_view to);

// The title from the first line of the trimmed text; the note goes into
// "默认".
Result<NoteRef> save_text_to_note(const std::filesystem::path& root, std::string_view text);

// The title save_text_to_note gives a trimmed body (tr("新笔记") when the
// first line gives none).
std::string title_of(std::string_view body);

// A note found below the root: its folder opened without links and the
// file name that stands for it. Shared with delete and reveal.
struct NoteAt {
  UniqueFd dir;
  std::string file;
  std::string rel;  // the notebook path, "/"-separated
};

// The name and notebook checks, then the folder; a folder that cannot be
// opened (missing, or a link on the way) is the errno in `open_errno`.
Result<NoteAt> locate_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                           int* open_errno);

}  // namespace tavix::notes
