/*
 * Installs the skill into an agent's folder, removes it, and tells a folder this program wrote
 * from a foreign one. The marker file decides that: skill_marker_check must find a readable one
 * before anything is removed, and a folder with other content is reported as a conflict and left
 * alone. Installing goes from detection through the folder checks to the writes, with the marker
 * last. Links are examined with lstat, so a linked folder is refused and not followed.
 */
#include "skill/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "i18n/i18n.h"
#include "records/schema.h"
#include "skill/texts.h"

namespace tavix {
namespace rec {
template <>
struct Schema<skill::Marker> {
  static constexpr std::string_view name = "Marker";
  // These names are the keys of marker files already on disk; renaming one changes the stored
  // format.
  static constexpr auto fields =
      std::make_tuple(field("version", &skill::Marker::version), field("sha", &skill::Marker::sha),
                      field("installedAt", &skill::Marker::installedAt));
  static skill::Marker base() { return {}; }
};
}  // namespace rec
TAVIX_RECORD_CODECS(skill::Marker)
}  // namespace tavix

namespace tavix::skill {
namespace fs = std::filesystem;

namespace {

std::string sys_error(int e) { return std::error_code(e, std::generic_category()).message(); }

// Gives nothing when the file cannot be opened or read; an empty file gives an empty string.
std::optional<std::string> read_small_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Tested after the append, so the text can pass 1 MiB by up to one buffer of 8192 bytes.
    if (out.size() > (1u << 20)) break;  // no marker or launcher is this big
  }
  ::close(fd);
  return out;
}

// True when the folder's listing opens and yields no entry.
bool empty_folder(const fs::path& p) {
  DIR* d = ::opendir(p.c_str());
  // A folder that cannot be listed counts as not empty, so the marker check calls it a conflict
  // and not a free place.
  if (!d) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  ::closedir(d);
  return empty;
}

bool is_dir_nofollow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The reference points into p, so it must not be kept longer than the path itself.
const std::string& display(const fs::path& p) { return p.native(); }

}  // namespace

std::string marker_text(const Marker& m) { return write_pretty(m); }

Result<Marker> read_marker(std::string_view text) { return read_json_text<Marker>(text); }

// A path that does not exist passes, since the install creates it later. The callers end `what`
// with a space to set the path apart from the text that follows.
Status skill_dir_guard(const fs::path& path, std::string_view what) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode))
    return Error{tr_fmt("{what}是一个符号链接（指向别处），不去跟着它写。请先在文件管理器里处理掉它，再装一次。",
                        {{"what", what}})};
  if (S_ISDIR(st.st_mode)) return {};
  return Error{tr_fmt("{what}已经存在，但不是目录。请先把它挪走。", {{"what", what}})};
}

MarkerCheck skill_marker_check(const fs::path& folder) {
  MarkerCheck out;
  Status guard = skill_dir_guard(folder, display(folder) + " ");
  if (!guard.ok()) {
    out.kind = MarkerCheck::Kind::Conflict;
    out.conflict = guard.error();
    return out;
  }
  // The guard lets both a directory and a missing path through; this line sorts out the missing
  // one, which leaves the kind at its default.
  if (!is_dir_nofollow(folder)) return out;
  if (auto text = read_small_file(folder / std::string(kMarkerFile))) {
    auto m = read_marker(*text);
    // A marker that does not parse is treated like none at all. The file itself keeps the folder
    // from being empty, so the check ends in a conflict below.
    if (m.ok()) {
      out.kind = MarkerCheck::Kind::Found;
      out.marker = std::move(m).value();
      return out;
    }
  }
  if (empty_folder(folder)) return out;
  out.kind = MarkerCheck::Kind::Conflict;
  out.conflict = tr_fmt(
      "{dir} 里有内容，但不是本程序装的（缺少 {marker}）。为了避免覆盖别的工具装的同名技能，这里不动它；确定不需要的话，请先手动删掉那个目录。",
      {{"dir", display(folder)}, {"marker", kMarkerFile}});
  return out;
}

Status skill_write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto failed = [&](int e) {
    return Error{tr_fmt("写不了 {path}：{e}", {{"path", display(path)}, {"e", sys_error(e)}})};
  };
  // O_NOFOLLOW: a link put where one of our files goes is not written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return failed(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked; done moves on by what it took and the loop sends the
    // rest.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return failed(e);
    }
    done += static_cast<size_t>(n);
  }
  // open applies the mode only to a file it creates, and cuts it by the umask: 0755 under umask
  // 077 becomes 0700. fchmod sets the exact mode on new and existing files alike.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return failed(errno);
  return {};
}

void restore_launcher_mode(const fs::path& folder) {
  fs::path cmd = folder / "dock.cmd";
  struct stat st{};
  if (::lstat(cmd.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & S_IXUSR) != 0) return;
  auto bytes = read_small_file(cmd);
  // Only a launcher identical to the built-in one is made executable; an edited or older one keeps
  // its mode.
  if (!bytes || *bytes != skill_launcher_text()) return;
  (void)::chmod(cmd.c_str(), 0755);
}

Result<std::string> install_skill_into(const SkillEnv& e, std::string_view agent_id, const InstallFacts& facts) {
  TAVIX_ASSIGN_OR_RETURN(row, agent_by_id(agent_id));
  // Runs the detection over all rows, because the shared row may count as detected only through
  // another agent; detect_agent on that row alone would miss this.
  std::vector<AgentInfo> all = detect_agents(e);
  const AgentInfo* mine = nullptr;
  for (const auto& a : all)
    if (a.id == row->id) mine = &a;
  if (!mine || !mine->detected)
    return Error{tr_fmt("这台机器上没有检测到 {name}（{reason}）",
                        {{"name", tr(row->name)}, {"reason", mine ? mine->reason : std::string()}})};

  fs::path skills = agent_skills_dir(e, *row);
  fs::path target = skills / std::string(kSkillFolder);
  // The parent folder is checked too: O_NOFOLLOW in skill_write_file covers just the last part of
  // a path, so a linked skills folder would otherwise be written through.
  if (Status s = skill_dir_guard(skills, display(skills) + " "); !s.ok()) return Error{s.error()};
  MarkerCheck check = skill_marker_check(target);
  if (check.kind == MarkerCheck::Kind::Conflict) return Error{check.conflict};
  // Noted before the writes, since afterwards a marker exists in both cases; it picks "updated" or
  // "installed" for the answer.
  bool had_marker = check.kind == MarkerCheck::Kind::Found;

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Error{tr_fmt("建不了 {path}：{e}", {{"path", display(target)}, {"e", ec.message()}})};

  if (Status s = skill_write_file(target / "SKILL.md", skill_md_text()); !s.ok()) return Error{s.error()};
  if (Status s = skill_write_file(target / "dock.py", dock_py_text()); !s.ok()) return Error{s.error()};
  if (Status s = skill_write_file(target / "dock.cmd", skill_launcher_text(), 0755); !s.ok()) return Error{s.error()};
  // Written after the other three files, so an update that fails on one of them keeps the old
  // marker, and the old hash still shows that an update is due.
  Marker m{facts.version, skill_sha(), facts.now_ms};
  if (Status s = skill_write_file(target / std::string(kMarkerFile), marker_text(m)); !s.ok())
    return Error{s.error()};

  return had_marker ? tr_fmt("已更新 {path}", {{"path", display(target)}})
                    : tr_fmt("已安装到 {path}", {{"path", display(target)}});
}

// Does not ask whether the agent is detected, so a skill can be removed after its agent is gone.
Result<std::string> uninstall_skill_from(const SkillEnv& e, std::string_view agent_id) {
  TAVIX_ASSIGN_OR_RETURN(row, agent_by_id(agent_id));
  fs::path target = agent_skills_dir(e, *row) / std::string(kSkillFolder);
  MarkerCheck check = skill_marker_check(target);
  if (check.kind == MarkerCheck::Kind::Conflict) return Error{check.conflict};
  if (check.kind == MarkerCheck::Kind::None)
    return Error{tr_fmt("{dir} 里没有已安装的技能。", {{"dir", display(target)}})};
  // remove_all takes a link inside the folder away without following it.
  std::error_code ec;
  // Takes the whole folder, including files that the install did not write.
  fs::remove_all(target, ec);
  if (ec) return Error{tr_fmt("删不掉 {path}：{e}", {{"path", display(target)}, {"e", ec.message()}})};
  return tr_fmt("已从 {path} 卸载", {{"path", display(target)}});
}

}  // namespace tavix::skill
