/*
 * Gets .ico bytes out of a chosen file by its extension, derives a file name from its stem, and
 * stores the bytes in an icons folder. The bytes are complete in memory before a folder is
 * created, so a file without an icon leaves nothing behind. A failure to store beside the program
 * is not reported but leads to the configuration folder, where a failure ends the call with an
 * error.
 */
#include "icon_files/extract.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "icon/cache.h"
#include "icon_files/ico_file.h"
#include "icon_files/icon_files.h"
#include "icon_files/pe_icons.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::icon_files {
namespace {

namespace fs = std::filesystem;

// Quotes have to go before the extension is read: a quoted path ending in a.ico would otherwise
// have the extension ico with a quote behind it and match nothing.
std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

bool is_module(const std::string& ext) { return ext == "exe" || ext == "dll"; }

// Tries the link's icon location first and its target second. A location of another type, or one
// that yields no icon, does not end the search.
std::optional<std::string> from_shortcut(const fs::path& path, const ExtractEnv& env) {
  auto link = resolve_shortcut(path);
  if (!link) return std::nullopt;
  std::string location = expand_env_path(strip_quotes(text::trim(link->icon_location)), env.env);
  if (!location.empty()) {
    std::string ext = lower_extension(location);
    std::optional<std::string> got;
    if (ext == "ico") got = read_ico_file(location);
    else if (is_module(ext)) got = group_icon_to_ico(location, true, link->icon_index);
    if (got) return got;
  }
  std::string target = expand_env_path(text::trim(link->target), env.env);
  // The link's index belongs to its icon location. The flag passed with it is therefore true for
  // the target only when that location is blank; otherwise it is false, as for a program chosen
  // directly.
  if (!target.empty() && is_module(lower_extension(target)))
    return group_icon_to_ico(target, text::trim(link->icon_location).empty(), link->icon_index);
  return std::nullopt;
}

std::optional<std::string> ico_bytes_for(const fs::path& path, const ExtractEnv& env) {
  auto type_icon = [&]() -> std::optional<std::string> {
    return env.type_icon ? env.type_icon(path) : std::nullopt;
  };
  std::string ext = lower_extension(path);
  // There is no fallback here: a .ico that read_ico_file refuses makes the extraction fail, while
  // links and programs go on to the type's icon.
  if (ext == "ico") return read_ico_file(path);
  if (ext == "lnk") {
    if (auto got = from_shortcut(path, env)) return got;
    return type_icon();
  }
  if (is_module(ext)) {
    if (auto got = group_icon_to_ico(path, false, 0)) return got;
    return type_icon();
  }
  if (ext == "desktop" && env.desktop_icon) {
    if (auto got = env.desktop_icon(path)) return got;
  }
  return type_icon();
}

std::string stem_for(const fs::path& path, const ExtractEnv& env) {
  std::string stem = path.stem().string();
  // A link called " .lnk" has a blank stem, so the name comes from its target: a target file
  // app.exe gives "app".
  if (lower_extension(path) == "lnk" && text::trim(stem).empty()) {
    if (auto link = resolve_shortcut(path)) {
      fs::path target = expand_env_path(text::trim(link->target), env.env);
      if (!target.stem().empty()) stem = target.stem().string();
    }
  }
  return text::utf8_lossy(stem);
}

// The reference of a file written beside the program: its path relative to
// the program folder with backslashes, or the full path when it is not
// under it.
std::string program_ref(const fs::path& written, const fs::path& program) {
  // This compares the paths as text, without the disk. For /opt/app/icons/a.ico and /opt/app it
  // gives icons/a.ico, answered as icons\a.ico; a path outside starts with "..", and an empty one
  // means that no relation exists.
  fs::path rel = written.lexically_relative(program);
  if (rel.empty() || rel.begin()->string() == "..") return written.string();
  std::string s = rel.generic_string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

bool runs_from_build_tree(const fs::path& program_dir) {
  std::error_code ec;
  // Dots are resolved first, so that each parent_path below really goes one folder up.
  fs::path dir = program_dir.lexically_normal();
  for (;;) {
    // Looked for before the test for the root, so the root is searched as well: /a/b is tried as
    // /a/b, /a and then /.
    if (fs::is_regular_file(dir / kBuildTreeMarker, ec)) return true;
    if (!dir.has_relative_path()) return false;  // the root
    fs::path up = dir.parent_path();
    if (up == dir) return false;
    dir = std::move(up);
  }
}

std::string extracted_icon_json(const ExtractedIcon& e) {
  // The ordered type keeps the keys as they are inserted; the plain one would sort them by name.
  nlohmann::ordered_json j;
  j["src"] = e.src;
  j["data"] = e.data;
  j["name"] = e.name;
  j["path"] = e.path;
  j["sizes"] = e.sizes;
  return j.dump();
}

Result<ExtractedIcon> extract_icon_from(const fs::path& path, const ExtractEnv& env) {
  std::string name = path.has_filename() ? text::utf8_lossy(path.filename().string()) : text::utf8_lossy(path.string());
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return err(tr_fmt("找不到文件：{path}", {{"path", path.string()}}));
  auto bytes = ico_bytes_for(path, env);
  if (!bytes) return err(tr_fmt("「{name}」没有可以提取的图标", {{"name", name}}));
  std::string base = icon_base_name(stem_for(path, env));

  std::optional<std::string> src;
  fs::path written;
  if (env.program_dir && !runs_from_build_tree(*env.program_dir)) {
    fs::path folder = *env.program_dir / "icons";
    std::error_code mk;
    fs::create_directories(folder, mk);
    if (!mk && fs::is_directory(folder, mk)) {
      auto w = unique_icon_file(folder, base, *bytes);
      if (w.ok()) {
        written = *w;
        src = program_ref(written, *env.program_dir);
      }
    }
  }
  // Still empty when the program folder is unknown, lies in a build tree, or could not be created
  // or written.
  if (!src) {
    if (env.config.empty()) return err(tr_fmt("找不到配置目录：{e}", {{"e", tr("找不到配置目录")}}));
    fs::path folder = env.config / "icons";
    std::error_code mk;
    fs::create_directories(folder, mk);
    if (mk) return err(tr_fmt("无法创建图标目录：{e}", {{"e", mk.message()}}));
    TAVIX_ASSIGN_OR_RETURN(w, unique_icon_file(folder, base, *bytes));
    written = w;
    src = written.string();
  }
  ExtractedIcon out;
  out.src = *src;
  // Made from the bytes in memory, which equal the stored file whether unique_icon_file wrote it
  // or found it already there.
  out.data = icon::icon_data_url("image/x-icon", *bytes);
  out.name = name;
  out.path = written.string();
  out.sizes = ico_sizes_text(*bytes);
  return out;
}

}  // namespace tavix::icon_files
