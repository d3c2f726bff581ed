/*
 * Turns folders on disk into notebook trees, note counts and pages of notes. Both listings open
 * the root first; list_notebooks then has walk_notebooks hand each folder's descriptor to a
 * visitor that counts its notes, while list_notes_page opens one checked folder and sorts only as
 * far as the page reaches. Folder contents come through read_entries, whose entry types decide
 * what is descended into or admitted as a note. Descriptors passed between these functions are
 * borrowed, and the function that opened one keeps it open until its callees are done.
 */
#include "notes/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "i18n/i18n.h"
#include "notes/folder.h"
#include "notes/names.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "vault/text.h"

namespace tavix::notes {

namespace {

struct Entry {
  std::string name;
  unsigned char type;
};

// The entries of a folder, read through its own descriptor (which stays
// open for the caller). Entries the enumeration does not deliver are gone.
std::vector<Entry> read_entries(int dir_fd) {
  std::vector<Entry> out;
  // closedir also closes the stream's descriptor, so the stream gets a duplicate and dir_fd
  // survives. Duplicates share one read position, and walk_notebooks reads a folder again after
  // its visitor has counted it; without the rewind that second read would start at the end and
  // find nothing.
  int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return out;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return out;
  }
  ::rewinddir(dir);
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (!stat_at(dir_fd, d->d_name, st)) continue;
      // DT_FIFO stands here for every remaining kind, since callers only ask whether an entry is a
      // folder or a regular file.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    out.push_back({std::string(name), type});
  }
  ::closedir(dir);
  return out;
}

}  // namespace

bool is_markdown_ext(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = file_name.substr(dot + 1);
  return text::iequals_ascii(ext, "md") || text::iequals_ascii(ext, "markdown");
}

// "a.b.md" gives "a.b" and ".md" gives itself. The result is a view into the argument and must not
// outlive it.
std::string_view note_stem(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

// The visitor runs before the check, so it must cope with a folder that could not be opened. Each
// level keeps its descriptor open while its children are walked, so a branch holds one per level.
void walk_notebooks(int root_fd, const std::string& rel, std::uint32_t depth, const FolderVisitor& visit) {
  UniqueFd dir = open_folder(root_fd, rel, false);
  visit(dir.get(), rel, depth);
  if (!dir.ok()) return;
  struct Child {
    std::string name;
    std::string key;
  };
  std::vector<Child> kids;
  for (Entry& e : read_entries(dir.get())) {
    if (e.type != DT_DIR) continue;
    // The comparison is exact: "Assets" is still admitted as a notebook.
    if (e.name.starts_with('.') || e.name == "assets" || !text::utf8_valid(e.name)) continue;
    std::string key = vault::lower_unicode(e.name);
    kids.push_back({std::move(e.name), std::move(key)});
  }
  // Byte order of UTF-8 is code point order.
  std::stable_sort(kids.begin(), kids.end(), [](const Child& a, const Child& b) { return a.key < b.key; });
  for (const Child& kid : kids) {
    walk_notebooks(root_fd, rel.empty() ? kid.name : rel + "/" + kid.name, depth + 1, visit);
  }
}

namespace {

// A note file of the folder as the listing admits it, with its metadata.
struct NoteFile {
  NoteMeta meta;
  std::string file;
};

std::vector<NoteFile> note_files(int dir_fd, const std::string& book) {
  std::vector<NoteFile> notes;
  if (dir_fd < 0) return notes;
  for (Entry& e : read_entries(dir_fd)) {
    if (e.type != DT_REG || !is_markdown_ext(e.name)) continue;
    std::string_view stem = note_stem(e.name);
    if (!text::utf8_valid(stem)) continue;
    struct stat st{};
    // The type is checked again because the name may have been replaced since the enumeration.
    if (!stat_at(dir_fd, e.name, st) || !S_ISREG(st.st_mode)) continue;
    // `stem` points into e.name, so it must be copied before the name is moved away; braced
    // initializers run left to right, which guarantees that order.
    NoteFile f{{book, std::string(stem), mtime_ms(st), static_cast<std::uint64_t>(st.st_size)}, std::move(e.name)};
    notes.push_back(std::move(f));
  }
  return notes;
}

bool newer_first(const NoteMeta& a, const NoteMeta& b) {
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return a.name < b.name;
}

}  // namespace

std::vector<NoteMeta> list_book_notes(int dir_fd, const std::string& book) {
  std::vector<NoteMeta> notes;
  for (NoteFile& f : note_files(dir_fd, book)) notes.push_back(std::move(f.meta));
  std::stable_sort(notes.begin(), notes.end(), newer_first);
  return notes;
}

// With no stat per note, this can differ from list_notes_page's total when a file vanishes in
// between.
std::uint64_t count_book_notes(int dir_fd) {
  std::uint64_t n = 0;
  if (dir_fd < 0) return n;
  for (const Entry& e : read_entries(dir_fd)) {
    if (e.type == DT_REG && is_markdown_ext(e.name) && text::utf8_valid(note_stem(e.name))) ++n;
  }
  return n;
}

Result<NotebookTree> list_notebooks(const std::filesystem::path& root) {
  auto root_fd = open_root(root, true, nullptr);
  if (!root_fd.ok()) return err(tr_fmt("建不了笔记目录：{e}", {{"e", root_fd.error()}}));
  NotebookTree tree;
  tree.root = root.string();
  walk_notebooks(root_fd->get(), "", 0, [&](int dir_fd, const std::string& rel, std::uint32_t depth) {
    if (rel.empty()) return;
    std::size_t slash = rel.rfind('/');
    // The root returned above, so depth is at least 1 and the subtraction cannot wrap: "a/b"
    // arrives at depth 2 and is stored as name "b", depth 1.
    tree.books.push_back(
        {slash == std::string::npos ? rel : rel.substr(slash + 1), rel, depth - 1, count_book_notes(dir_fd)});
  });
  tree.loose = count_book_notes(root_fd->get());
  if (tree.books.empty()) {
    std::string book(kDefaultBook);
    // EEXIST counts as success because another caller may have made the folder since the walk. Any
    // other failure leaves the list empty without an error.
    if (::mkdirat(root_fd->get(), book.c_str(), 0777) == 0 || errno == EEXIST) {
      tree.books.push_back({book, book, 0, 0});
    }
  }
  return tree;
}

Result<NotesPage> list_notes_page(const std::filesystem::path& root, std::string_view book, std::uint64_t offset,
                                  std::uint32_t limit) {
  TAVIX_ASSIGN_OR_RETURN(place, book_name_check(root, book));
  NotesPage page;
  auto root_fd = open_root(root, false, nullptr);
  if (!root_fd.ok()) return page;
  UniqueFd dir = open_folder(root_fd->get(), place.rel, false);
  std::vector<NoteFile> files = note_files(dir.get(), place.rel);
  page.total = files.size();
  // Past the end, the page is empty but still carries the total. This also keeps the start
  // iterator below within range.
  if (offset >= files.size()) return page;
  // Only the notes up to the page's end are put in order.
  auto end = files.begin() + static_cast<std::ptrdiff_t>(
                                 std::min<std::uint64_t>(files.size(), offset + std::min(limit, kMaxNotesPage)));
  // partial_sort is not stable, and "x.md" and "x.markdown" can tie on time and name, so the file
  // name settles the order. With 1200 files, offset 1000 and limit 900, the limit becomes 500, the
  // end is capped at 1200, and 200 notes are returned.
  std::partial_sort(files.begin(), end, files.end(), [](const NoteFile& a, const NoteFile& b) {
    if (newer_first(a.meta, b.meta)) return true;
    if (newer_first(b.meta, a.meta)) return false;
    return a.file < b.file;
  });
  for (auto it = files.begin() + static_cast<std::ptrdiff_t>(offset); it != end; ++it) {
    page.notes.push_back(std::move(it->meta));
  }
  return page;
}

}  // namespace tavix::notes
