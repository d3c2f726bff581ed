/*
 * Turns the texts stored in an item into argument vectors, and picks the message shown when git
 * fails. A typed command goes through split_plain and then a look-up of its program; if either
 * comes up empty, run_resolve_command hands the whole text to run_local_shell instead. The ssh,
 * clone and curl lists put "--" ahead of their positional values. Nothing is started here and no
 * state is kept between calls.
 */
#include "runs/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "runs/address.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::runs {
namespace {

constexpr std::size_t kGitMessageChars = 300;

// Directories usually carry the execute bit too, so access() alone would accept one. stat()
// follows links, so a link to a program counts.
bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool plain_ascii(char c) {
  if (text::is_ascii_alpha(c) || text::is_ascii_digit(c)) return true;
  switch (c) {
    case '_': case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-':
      return true;
    default:
      return false;
  }
}

// The words of a command made only of plain characters, or nothing when a
// character needs the shell (or a quote is left open).
bool split_plain(std::string_view cmd, Argv& words) {
  std::string cur;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < cmd.size();) {
    text::Utf8Step st = text::utf8_decode_at(cmd, i);
    if (!st.ok) return false;
    char c = cmd[i];
    // A quote may open in the middle of a word: a"b c"d is the single word "ab cd". Setting
    // in_word here makes "" an empty argument rather than nothing.
    if (st.len == 1 && c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (st.len == 1 && (c == ' ' || c == '\t')) {
      if (quoted) {
        cur.push_back(c);
      } else if (in_word) {
        words.push_back(std::move(cur));
        cur.clear();
        in_word = false;
      }
    } else if (st.len == 1 ? plain_ascii(c) : !text::is_white_space(st.cp)) {
      cur.append(cmd.substr(i, st.len));
      in_word = true;
    } else {
      // Characters such as $, * or | end up here even inside double quotes, where only blanks gain
      // a new meaning.
      return false;
    }
    i += st.len;
  }
  if (quoted) return false;
  if (in_word) words.push_back(std::move(cur));
  // The first word must not be empty: run_resolve_command reads its first character unchecked.
  return !words.empty() && !words.front().empty();
}

}  // namespace

Argv run_local_shell(std::string_view command) {
  return {"/bin/sh", "-c", std::string(text::trim(command))};
}

std::string find_on_path(std::string_view name, std::string_view path_var) {
  std::size_t start = 0;
  while (start <= path_var.size()) {
    std::size_t end = path_var.find(':', start);
    if (end == std::string_view::npos) end = path_var.size();
    std::string_view dir = path_var.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string p(dir);
      if (p.back() != '/') p.push_back('/');
      p.append(name);
      if (executable_file(p)) return p;
    }
    start = end + 1;
  }
  return {};
}

Argv run_resolve_command(std::string_view command, std::string_view cwd_in, std::string_view path_var) {
  std::string_view cmd = text::trim(command);
  Argv words;
  if (cmd.empty() || !split_plain(cmd, words)) return run_local_shell(cmd);
  const std::string& prog = words.front();
  std::string cwd(text::trim(cwd_in));
  std::string found;
  if (prog.front() == '/') {
    if (executable_file(prog)) found = prog;
  } else if (prog.find('/') == std::string::npos) {
    // With the working folder /srv/app, the word "run" is tried as /srv/app/run before any entry
    // of path_var.
    if (!cwd.empty() && executable_file((std::filesystem::path(cwd) / prog).string()))
      found = (std::filesystem::path(cwd) / prog).string();
    else
      found = find_on_path(prog, path_var);
  } else {
    if (!cwd.empty() && executable_file((std::filesystem::path(cwd) / prog).string()))
      found = (std::filesystem::path(cwd) / prog).string();
    else if (executable_file(prog))
      found = prog;
  }
  if (found.empty()) return run_local_shell(cmd);
  // The child may start in another folder: a relative find must not move.
  std::error_code ec;
  auto abs = std::filesystem::absolute(found, ec);
  // /srv/app/./run is stored as /srv/app/run; if the absolute path can't be made, the path stays
  // as found.
  words.front() = ec ? std::move(found) : abs.lexically_normal().string();
  return words;
}

Argv ssh_argv(std::string_view ssh_program, std::string_view host_text, std::string_view command) {
  HostPort hp = split_host_port(host_text);
  // BatchMode makes ssh fail instead of asking for a password, and the doubled t requests a
  // terminal even when ssh's own input is not one.
  Argv a{std::string(ssh_program), "-o", "BatchMode=yes", "-tt"};
  if (hp.port) {
    a.push_back("-p");
    a.push_back(std::to_string(*hp.port));
  }
  a.push_back("--");
  a.push_back(std::move(hp.host));
  a.push_back(std::string(text::trim(command)));
  return a;
}

Argv git_clone_args(std::string_view repo, std::string_view dir) {
  return {"clone", "--depth", "1", "--", std::string(repo), std::string(dir)};
}

// With --ff-only a folder whose history has diverged makes the pull fail instead of creating a
// merge.
Argv git_pull_args(std::string_view dir) { return {"-C", std::string(dir), "pull", "--ff-only"}; }

Argv curl_probe_argv(std::string_view curl_program, std::string_view url) {
  // The body goes to /dev/null, so standard output holds just the status that probe_with_curl
  // parses.
  return {std::string(curl_program), "-s", "-L", "-k", "-o", "/dev/null", "-w", "%{http_code}",
          "--connect-timeout", "2", "--max-time", "2", "--", std::string(url)};
}

std::string git_failure_message(std::string_view err, std::string_view out) {
  std::string msg = text::utf8_lossy(text::trim(err));
  if (msg.empty()) msg = text::utf8_lossy(text::trim(out));
  std::size_t n = text::utf8_count(msg);
  if (n <= kGitMessageChars) return msg;
  // A message of 350 characters loses its first 50. Counting characters, not bytes, keeps the cut
  // from splitting one.
  std::size_t skip = text::utf8_first_chars(msg, n - kGitMessageChars).size();
  return msg.substr(skip);
}

std::string run_fingerprint(const Item& it) {
  std::string f;
  for (const std::string* s : {&it.kind, &it.command, &it.cwd, &it.host, &it.repo, &it.entry, &it.url, &it.urlHint,
                               &it.script}) {
    f.append(*s);
    // The separator keeps field borders apart: "ab" then "c" must not give the same text as "a"
    // then "bc".
    f.push_back('\x01');
  }
  f.append(std::to_string(it.port));
  return f;
}

bool usable_folder_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!text::is_ascii_alpha(c) && !text::is_ascii_digit(c) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace tavix::runs
