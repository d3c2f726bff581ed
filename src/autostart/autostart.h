// Starting the dock when the user signs in: a freedesktop autostart entry
// "TavixDock.desktop" in the user's autostart folder ($XDG_CONFIG_HOME/autostart),
// written when the preference is switched on and removed when it is off.
// Runs on the calling thread and keeps no state.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"

namespace tavix::autostart {

inline constexpr const char* kEntryName = "TavixDock.desktop";

// Where the entry lives: roaming_base()/autostart/TavixDock.desktop.
std::filesystem::path entry_path();

// The path of the running program, or the system's error text.
Result<std::filesystem::path> own_executable();

// The entry's text for a program path. The path is quoted and escaped by the
// desktop-entry rules so blanks, quotes, "$", "%" and backslashes stay part of
// the one program path; a path holding a line break or a control character
// cannot be written and fails.
Result<std::string> entry_text(const std::filesystem::path& exe);

// Where and what: injectable for tests; the defaults are the real ones.
struct Target {
  std::filesystem::path entry = entry_path();
  std::function<Result<std::filesystem::path>()> exe = own_executable;
};

// On: writes the entry with the running program's path (creating the folder).
// Off: removes it; an entry that is not there counts as success. Errors are
// Chinese and not translated: "拿不到程序自己的路径：…", "开机启动项写入失败（注册表错误 N）",
// "移除开机启动项写入失败（注册表错误 N）" with N the system's error number.
Status set_autostart(bool on, const Target& target = {});

// Start-up: when the preference is on, writes the entry again so it names the
// program that runs now; when off, leaves any entry alone. A failure is logged
// as "[autostart] " and the text.
void sync_autostart(bool autostart_pref, const Target& target = {});

}  // namespace tavix::autostart
