// The notebook tree as the disk has it: which folders are notebooks, which
// files are notes, and the one listing the notebook page draws. Nothing is
// kept between calls; every listing walks the folders again.
//
// The walk takes an entry's kind from d_type (fstatat where the file system
// gives none) and a note's time and size from one fstatat that follows no
// link. Symbolic links stand for junctions: a link to a folder is never a
// notebook, a link named x.md is never a note. Anything but a regular file
// (a FIFO named x.md, a device) is not a note either, so nothing that would
// block an open is ever listed.
//
// Threads: any thread; shares nothing but the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/notes.h"

namespace tavix::notes {

// The listing's records (records/notes.h), written for the page by their
// own writer.
using tavix::NoteMeta;
using tavix::NotebookNode;
using tavix::NotebookList;

// Whether the file name's last extension is md or markdown in any case (a
// name whose only "." is its first character has none).
bool is_markdown_ext(std::string_view file_name);

// The note name of a Markdown file name: the part before its last ".".
std::string_view note_stem(std::string_view file_name);

// Calls `visit(dir_fd, rel, depth)` for the folder `rel` below the root
// descriptor and then, depth first, for every admitted folder below it
// (no link, no name beginning with ".", not exactly "assets", valid UTF-8),
// siblings in order of their Unicode lower-case forms. Never fails.
using FolderVisitor = std::function<void(int dir_fd, const std::string& rel, std::uint32_t depth)>;
void walk_notebooks(int root_fd, const std::string& rel, std::uint32_t depth, const FolderVisitor& visit);

// The notes directly in the folder, newest first, then by name in byte
// order. An unreadable folder gives none.
std::vector<NoteMeta> list_book_notes(int dir_fd, const std::string& book);

// One notebook of the listing: its own notes counted, not listed (a
// notebook may hold 100,000 of them; the page asks for the notes it shows
// a page at a time with list_notes_page).
struct NotebookCount {
  std::string name;
  std::string path;
  std::uint32_t depth = 0;
  std::uint64_t count = 0;
};

// The tree the rail draws: every notebook in walk order with its count,
// and the count of the loose notes.
struct NotebookTree {
  std::string root;
  std::vector<NotebookCount> books;
  std::uint64_t loose = 0;
};

// The number of notes directly in the folder, from the enumeration alone
// (kinds from d_type, no file opened or queried where it gives one).
std::uint64_t count_book_notes(int dir_fd);

// The listing of `root`: creates the root (its failure is
// "建不了笔记目录：{e}") and, when no notebook exists, the folder "默认".
Result<NotebookTree> list_notebooks(const std::filesystem::path& root);

// Most notes one page may ask for.
inline constexpr std::uint32_t kMaxNotesPage = 500;

// `limit` notes (at most kMaxNotesPage) of the notebook `book` from
// `offset` on, in list_book_notes' order (files of equal time and name by
// their file name, so pages asked one after another meet), and how many
// there are in all. A notebook path that fails its check is
// "笔记本名字不对：{book}"; a folder that cannot be read has none.
struct NotesPage {
  std::uint64_t total = 0;
  std::vector<NoteMeta> notes;
};
Result<NotesPage> list_notes_page(const std::filesystem::path& root, std::string_view book, std::uint64_t offset,
                                  std::uint32_t limit);

}  // namespace tavix::notes
