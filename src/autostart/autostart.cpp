#include "autostart/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fileio.h"
#include "core/log.h"
#include "core/paths.h"

namespace tavix::autostart {
namespace fs = std::filesystem;
namespace {

std::string store_error(const char* word, int code) {
  return std::string(word) + "启动项写入失败（注册表错误 " + std::to_string(code) + "）";
}

// Writes through a temp file in the same folder and renames it over the
// entry, so a session manager never reads half an entry. Returns 0 or errno.
int write_atomically(const fs::path& path, const std::string& bytes) {
  WriteOptions o;
  o.temp_name = path.filename().string() + ".tmp";
  auto failure = write_file_atomic_os(path, bytes, o);
  return failure ? failure->code : 0;
}

}  // namespace

fs::path entry_path() { return roaming_base() / "autostart" / kEntryName; }

Result<fs::path> own_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("拿不到程序自己的路径：" + ec.message());
  return p;
}

Result<std::string> entry_text(const fs::path& exe) {
  const std::string path = exe.string();
  // Exec= takes a quoted argument: inside the quotes ", `, $ and \ are escaped
  // with a backslash, "%" is doubled (field codes), and the value as a whole
  // then escapes each backslash once more.
  std::string quoted = "\"";
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return err("拿不到程序自己的路径：" + path);
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += static_cast<char>(c);
  }
  quoted += '"';
  std::string exec;
  for (char c : quoted) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=TavixDock\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status set_autostart(bool on, const Target& target) {
  auto exe = target.exe();
  if (!exe.ok()) return Error{exe.error()};
  if (!on) {
    if (::unlink(target.entry.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
      return err(store_error("移除开机", errno));
    return {};
  }
  auto text = entry_text(*exe);
  if (!text.ok()) return Error{text.error()};
  if (int e = write_atomically(target.entry, *text); e != 0) return err(store_error("开机", e));
  return {};
}

void sync_autostart(bool autostart_pref, const Target& target) {
  if (!autostart_pref) return;
  auto st = set_autostart(true, target);
  if (!st.ok()) log_raw("[autostart] " + st.error());
}

}  // namespace tavix::autostart
