// How an item becomes a child's argument vector: a command found directly or
// given to /bin/sh, the ssh and git argument lists, the launch fingerprint,
// and which ids may name a folder. Pure functions (the look-ups read the file
// system), safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/item.h"

namespace tavix::runs {

using Argv = std::vector<std::string>;

// "/bin/sh", "-c" and the trimmed command.
Argv run_local_shell(std::string_view command);

// The command split into words and run directly when every word is plain
// (letters, digits and _ @ % + = : , . / -, blanks too inside double quotes,
// no quote left open) and the program is found: a bare name in the working
// folder, then in the absolute entries of `path_var`; a path with a "/" as
// written (relative: inside the working folder first). The program must be a
// regular file the user may execute. Anything else takes the shell form.
Argv run_resolve_command(std::string_view command, std::string_view cwd, std::string_view path_var);

// The first regular executable file called `name` in the absolute entries
// of `path_var` (empty and relative entries are skipped); "" when none.
std::string find_on_path(std::string_view name, std::string_view path_var);

// ssh in batch mode with a terminal, the port when the host text has one,
// "--" so a host text cannot pass as an option, the host and the command.
Argv ssh_argv(std::string_view ssh_program, std::string_view host_text, std::string_view command);

Argv git_clone_args(std::string_view repo, std::string_view dir);
Argv git_pull_args(std::string_view dir);

// The probe: curl's HTTP status of the address (any status answers).
Argv curl_probe_argv(std::string_view curl_program, std::string_view url);

// git's message for a failed run: its standard error trimmed, else its
// standard output trimmed, only the last 300 characters kept.
std::string git_failure_message(std::string_view err, std::string_view out);

// The item's kind, command, cwd, host, repo, entry, url, urlHint, script
// and port (decimal) joined with the byte 0x01.
std::string run_fingerprint(const Item& item);

// 1 to 64 ASCII letters, digits, "-" or "_": an id that can name a folder
// of its own inside extensions/ and nothing outside it.
bool usable_folder_id(std::string_view id);

}  // namespace tavix::runs
