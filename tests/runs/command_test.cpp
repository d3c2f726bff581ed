/*
 * Checks how the text of a command becomes an argument list, and the small rules around running
 * it. A command is started directly only if it splits into plain words and its program is found;
 * otherwise the whole text goes to the shell unchanged. The ssh, git and curl lists keep typed
 * text behind the end of the options. The last tests fix the failure message, the fingerprint of a
 * run's fields and the ids allowed as folder names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runs/command.h"
#include "support/temp_dir.h"

namespace tavix::runs {
namespace {
namespace fs = std::filesystem;

// The mode is set outright in both cases, so the result doesn't depend on the umask of the machine
// running the tests.
void make_file(const fs::path& p, bool exec) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, exec ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// The expected fallback: the command is one single argument, with its spaces and quotes untouched.
Argv shell(const std::string& cmd) { return {"/bin/sh", "-c", cmd}; }

TEST(ResolveCommand, DirectOnlyForPlainWordsOfAFoundProgram) {
  testing::TempDir t;
  const fs::path cwd = t / "work", bin = t / "bin", other = t / "other";
  make_file(cwd / "tool", true);
  make_file(bin / "tool", true);
  make_file(bin / "srv", true);
  make_file(bin / "data", false);
  make_file(other / "only-rel", true);
  make_file(t / "abs dir" / "prog", true);
  // The list starts with a relative entry and an empty one. Both are passed over, and the search
  // goes on to the two absolute folders.
  const std::string path = "rel-bin::" + other.string() + ":" + bin.string();
  // A relative PATH entry that holds the program is skipped.
  make_file(fs::current_path() / "rel-bin" / "relonly", true);
  struct Case {
    std::string cmd;
    Argv want;
  } cases[] = {
      {"  srv --port=8080 a,b @x %p +y  ", {(bin / "srv").string(), "--port=8080", "a,b", "@x", "%p", "+y"}},
      {"tool x", {(cwd / "tool").string(), "x"}},  // working folder before PATH
      {"srv \"two words\" 名字", {(bin / "srv").string(), "two words", "名字"}},
      {"\"" + (t / "abs dir" / "prog").string() + "\" a", {(t / "abs dir" / "prog").string(), "a"}},
      {"only-rel", {(other / "only-rel").string()}},
      {"missing-program x", shell("missing-program x")},
      {"data", shell("data")},  // not executable
      {"relonly", shell("relonly")},
      {"\"/no/such dir/prog\"", shell("\"/no/such dir/prog\"")},
      {"srv \"open", shell("srv \"open")},
      {"", shell("")},
  };
  // Falling back is no error here. A missing program, a file that isn't executable and an unclosed
  // quote all give the shell the original text, so it is the shell that reports the problem.
  for (const auto& c : cases) EXPECT_EQ(run_resolve_command(c.cmd, cwd.string(), path), c.want) << c.cmd;
  // This folder lies in the current directory and not in the temporary one, so it has to be
  // removed by hand.
  fs::remove_all(fs::current_path() / "rel-bin");
}

TEST(ResolveCommand, EveryCharacterWithMeaningToTheShellTakesTheShell) {
  testing::TempDir t;
  make_file(t / "bin" / "srv", true);
  const std::string path = (t / "bin").string();
  for (std::string special : {"&", "|", ";", "<", ">", "(", ")", "$", "`", "'", "\\", "*", "?", "[", "]", "~", "!",
                              "#", "{", "}", "^", "\r", "\n", "\x01"}) {
    // The program `srv` exists on the path, so the one special character is all that can send the
    // command to the shell.
    std::string cmd = "srv a" + special + "b";
    EXPECT_EQ(run_resolve_command(cmd, "", path), shell(cmd)) << special;
    std::string quoted = "srv \"a" + special + "b\"";  // quotes do not make them plain
    EXPECT_EQ(run_resolve_command(quoted, "", path), shell(quoted)) << special;
  }
}

TEST(FindOnPath, AbsoluteEntriesOnly) {
  testing::TempDir t;
  make_file(t / "a" / "git", false);
  make_file(t / "b" / "git", true);
  // The file in `a` is found first but isn't executable, so the search goes on. The empty entry
  // and "." are skipped, and the slash at the end of `b` is not doubled in the result.
  EXPECT_EQ(find_on_path("git", ":" + (t / "a").string() + ":.:" + (t / "b").string() + "/"), (t / "b" / "git").string());
  EXPECT_EQ(find_on_path("git", ""), "");
}

TEST(ArgumentLists, SshGitAndCurlEndTheirOptionsBeforeWhatTheUserTyped) {
  // The port is split off the host and passed with `-p`, and the remote command stays one argument
  // with only its outer spaces trimmed.
  EXPECT_EQ(ssh_argv("/usr/bin/ssh", " me@box:2222 ", "  serve --port 1  "),
            (Argv{"/usr/bin/ssh", "-o", "BatchMode=yes", "-tt", "-p", "2222", "--", "me@box", "serve --port 1"}));
  // "ssh" after the colon is no port, so the text isn't split. It begins with a dash, and only the
  // `--` before it makes ssh take it as the destination and not as an option.
  EXPECT_EQ(ssh_argv("/usr/bin/ssh", "-oProxyCommand=x:ssh", "c"),
            (Argv{"/usr/bin/ssh", "-o", "BatchMode=yes", "-tt", "--", "-oProxyCommand=x:ssh", "c"}));
  EXPECT_EQ(git_clone_args("--upload-pack=x", "/c/extensions/a"),
            (Argv{"clone", "--depth", "1", "--", "--upload-pack=x", "/c/extensions/a"}));
  EXPECT_EQ(git_pull_args("/c/extensions/a"), (Argv{"-C", "/c/extensions/a", "pull", "--ff-only"}));
  Argv curl = curl_probe_argv("/usr/bin/curl", "http://h/");
  EXPECT_EQ(Argv(curl.end() - 2, curl.end()), (Argv{"--", "http://h/"}));
  // The reply's body is thrown away; the probe has no use for the page itself.
  EXPECT_EQ(Argv(curl.begin() + 4, curl.begin() + 6), (Argv{"-o", "/dev/null"}));
}

TEST(GitMessage, ErrorFirstTrimmedAndOnlyTheLastThreeHundredCharacters) {
  EXPECT_EQ(git_failure_message("  fatal: no  \n", "out"), "fatal: no");
  // Error output of nothing but white space counts as empty, and the normal output is used in its
  // place.
  EXPECT_EQ(git_failure_message(" \n", " only out "), "only out");
  std::string lng;
  for (int i = 0; i < 350; ++i) lng += (i < 50 ? "前" : "x");
  // The text is 50 times 前 and then 300 times x, so keeping the end leaves exactly the x's.
  EXPECT_EQ(git_failure_message(lng, ""), std::string(300, 'x'));
}

TEST(Fingerprint, TenPartsJoinedByOneByte) {
  Item it;
  it.kind = "local";
  it.command = "c";
  it.cwd = "d";
  // Three filled parts, six empty ones and the port, 0 when unset, with nine separators between
  // them. The literal is broken up because c, d and 0 are hex digits and would otherwise be read
  // as part of `\x01`.
  EXPECT_EQ(run_fingerprint(it), std::string("local\x01" "c\x01" "d\x01\x01\x01\x01\x01\x01\x01" "0"));
  it.port = 8080;
  it.script = "s";
  EXPECT_EQ(run_fingerprint(it).substr(run_fingerprint(it).size() - 6), std::string("s\x01" "8080"));
}

TEST(FolderId, OnlyShortPlainIds) {
  // Allowed are 1 to 64 ASCII letters, digits, dashes and underscores. With no dots or slashes an
  // id can't lead out of the folder it is joined to, and 65 characters are already too many.
  for (const std::string& ok : std::vector<std::string>{"a", "1699999999999", "ext-1_b", std::string(64, 'z')}) EXPECT_TRUE(usable_folder_id(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", "../../x", "a/b", ".", "..", "a b", "名", std::string(65, 'z'), "a\\b"})
    EXPECT_FALSE(usable_folder_id(bad)) << bad;
}

}  // namespace
}  // namespace tavix::runs
