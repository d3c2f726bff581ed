/*
 * Turns a root, a notebook path and a name into an open folder descriptor plus one entry name,
 * then creates, renames, trashes or locates that entry through the pair. Renames and deletions of
 * a notebook work in its parent folder, with the last path segment as the entry. Both deletions
 * end in recycle, which turns the descriptor back into a path because the trash takes one. No
 * state is kept between calls, so a name found free can be taken a moment later, and the creating
 * and renaming calls themselves detect that.
 */
#include "notes/notebooks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "i18n/i18n.h"
#include "notes/folder.h"
#include "notes/names.h"
#include "notes/note_files.h"
#include "prefs/prefs_file.h"
#include "text/trim.h"

namespace tavix::notes {

namespace {

// A notebook name the walk would hide: its notes would vanish with it.
bool hidden_by_walk(std::string_view name) { return name.starts_with('.') || name == "assets"; }

// The real path of an open folder, from the descriptor, so that the trash
// is handed the folder that was opened without links.
std::string real_path_of(int fd) {
  // A failed lookup gives an empty string, which both callers treat as an entry that is gone.
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : p.string();
}

// A negative `dir_fd` stands for a folder that could not be opened, so the delete commands pass
// theirs on unchecked and the answer is given here.
Status recycle(int dir_fd, const std::string& entry, platform::Trash* trash) {
  struct stat st{};
  std::string dir = dir_fd >= 0 ? real_path_of(dir_fd) : std::string();
  if (dir_fd < 0 || !stat_at(dir_fd, entry, st) || dir.empty()) return err(tr("这个已经不在了"));
  // Tested after the existence check, so a missing entry is reported as gone even when there is no
  // trash.
  if (!trash) return err(tr_fmt("删到回收站失败（{rc}）", {{"rc", "-1"}}));
  auto r = trash->trash((std::filesystem::path(dir) / entry).string());
  switch (r.kind) {
    case platform::TrashResult::Kind::Moved:
      return {};
    case platform::TrashResult::Kind::Cancelled:
      return err(tr("删除被取消了"));
    case platform::TrashResult::Kind::Failed:
      break;
  }
  return err(tr_fmt("删到回收站失败（{rc}）", {{"rc", std::to_string(r.code)}}));
}

// "a/b/c" gives "a/b"; a top-level "a" gives "", which open_folder is handed to mean the root
// itself.
std::string parent_rel(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string last_segment(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

std::filesystem::path notes_root(const std::filesystem::path& config_dir) {
  std::string dir(text::trim(prefs::load_prefs(config_dir).notebookDir));
  if (!dir.empty()) return dir;
  return config_dir / "notes";
}

Result<std::string> create_notebook(const std::filesystem::path& root, std::string_view name) {
  int e = 0;
  auto root_fd = open_root(root, true, &e);
  if (!root_fd.ok()) return err(tr_fmt("建不了笔记目录：{e}", {{"e", os_error(e)}}));
  auto clean = valid_entry_name(name);
  if (!clean || hidden_by_walk(*clean)) return err(tr_fmt("这个名字不能用：{name}", {{"name", name}}));
  // A name already in use leads to another free one, not an error, so the answer can differ from
  // `name`.
  while (true) {
    std::string free = unique_note_path(root_fd->get(), *clean);
    if (::mkdirat(root_fd->get(), free.c_str(), 0777) == 0) return free;
    // Another writer took the name between the choice and the creation.
    if (errno != EEXIST) return err(tr_fmt("建不了笔记本：{e}", {{"e", os_error(errno)}}));
  }
}

Result<std::string> rename_notebook(const std::filesystem::path& root, std::string_view name, std::string_view to) {
  TAVIX_ASSIGN_OR_RETURN(place, book_name_check(root, name));
  if (place.rel.empty()) return err(tr("笔记根本身不能改名"));
  auto clean = valid_entry_name(to);
  if (!clean || hidden_by_walk(*clean)) return err(tr_fmt("这个名字不能用：{name}", {{"name", to}}));
  std::string old_name = last_segment(place.rel);
  // Must come before the check for a taken name, which would otherwise find the notebook itself
  // and refuse.
  if (*clean == old_name) return std::string(name);
  auto taken = [&] { return err(tr_fmt("已经有一个叫「{to_name}」的笔记本了", {{"to_name", *clean}})); };
  int e = 0;
  auto root_fd = open_root(root, false, &e);
  UniqueFd parent;
  if (root_fd.ok()) {
    parent = open_folder(root_fd->get(), parent_rel(place.rel), false);
    e = parent.ok() ? 0 : errno;
  }
  if (!parent.ok()) return err(tr_fmt("改不了名字：{e}", {{"e", os_error(e)}}));
  struct stat st{};
  if (stat_at(parent.get(), *clean, st)) return taken();
  // The check above only answers the common case early; RENAME_NOREPLACE covers a name taken since
  // then, and EEXIST gives the same message.
  if (::syscall(SYS_renameat2, parent.get(), old_name.c_str(), parent.get(), clean->c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return taken();
    return err(tr_fmt("改不了名字：{e}", {{"e", os_error(errno)}}));
  }
  // Renaming "work/old" to "new" answers "work/new"; a top-level "old" answers just "new".
  std::string parent_path = parent_rel(place.rel);
  return parent_path.empty() ? *clean : parent_path + "/" + *clean;
}

Status delete_notebook(const std::filesystem::path& root, std::string_view name, platform::Trash* trash) {
  TAVIX_ASSIGN_OR_RETURN(place, book_name_check(root, name));
  if (place.rel.empty()) return err(tr("笔记根本身不能删除"));
  auto root_fd = open_root(root, false, nullptr);
  UniqueFd parent;
  if (root_fd.ok()) parent = open_folder(root_fd->get(), parent_rel(place.rel), false);
  return recycle(parent.get(), last_segment(place.rel), trash);
}

Status delete_note(const std::filesystem::path& root, std::string_view book, std::string_view name,
                   platform::Trash* trash) {
  // locate_note succeeds even when the folder cannot be opened, leaving `at.dir` unset for recycle
  // to report.
  TAVIX_ASSIGN_OR_RETURN(at, locate_note(root, book, name, nullptr));
  return recycle(at.dir.get(), at.file, trash);
}

Result<std::string> note_file_path(const std::filesystem::path& root, std::string_view book, std::string_view name) {
  TAVIX_ASSIGN_OR_RETURN(at, locate_note(root, book, name, nullptr));
  struct stat st{};
  std::string dir = at.dir.ok() ? real_path_of(at.dir.get()) : std::string();
  // An unopened folder leaves `dir` empty, so the test stops before stat_at gets its descriptor.
  if (dir.empty() || !stat_at(at.dir.get(), at.file, st)) return err(tr("这条笔记不在了"));
  return (std::filesystem::path(dir) / at.file).string();
}

}  // namespace tavix::notes
