// What the item editor is opened with: the seed of a new item from an
// address, an extension entry or a command (the search panel's "新建为图标"),
// and the names such a seed gets.
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/menu.h"

namespace tavix::pagewin {

// The arguments of open_editor that decide the seed (absent = not given).
struct EditorSeedArgs {
  std::optional<std::string> id, url, entry, command, cwd;
};

// None for an existing item or when nothing seeds a new one. An address the
// URL rules refuse is that rule's error text.
Result<std::optional<EditorPrefill>> editor_prefill(const EditorSeedArgs& a);

// The package an "npx …" entry runs ("npx -y @scope/tool@2 web" -> "tool");
// empty for any other program or when only flags follow.
std::string npx_package_name(std::string_view entry);

// The file stem of the program a command runs, read as a Windows path
// (both separators, a drive letter): the quoted path when there are quotes,
// else the whole command. "C:\a\sync.cmd" -> "sync"; "notepad.exe" -> "notepad".
std::string command_file_stem(std::string_view command);

// The address's host without any leading "www." ("" when it has none).
std::string site_name(std::string_view normalized_url);

}  // namespace tavix::pagewin
