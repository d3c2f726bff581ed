/*
 * Feeds uri-list text to paths_from_uri_list and compares the returned paths, order included. One
 * test runs a table of fixed inputs; the other builds its text at run time from the name
 * gethostname reports, as that differs between machines. Both expect a line without a local path
 * to be dropped while the lines around it still count.
 */
#include "platform/uri_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace tavix::platform {
namespace {

struct Case {
  const char* name;
  std::string_view text;
  // Expected paths in input order; an empty list means that no line may yield one.
  std::vector<std::string> paths;
};

TEST(UriList, LocalPathsInOrder) {
  const Case cases[] = {
      {"two files, CRLF as the format says, trailing line end",
       "file:///home/ann/a.png\r\nfile:///home/ann/b%20c.txt\r\n",
       {"/home/ann/a.png", "/home/ann/b c.txt"}},
      {"LF only, no final line end", "file:///x\nfile:///y", {"/x", "/y"}},
      {"comments and blank lines skipped", "# from the file manager\r\n\r\nfile:///tmp/n.md\r\n", {"/tmp/n.md"}},
      {"localhost in any case, empty host and the short form", "file://localhost/a\nfile://LocalHost/b\nfile:/c",
       {"/a", "/b", "/c"}},
      {"another machine's file is not a local path", "file://server/share/a\nfile://localhostx/b\nfile:///ok", {"/ok"}},
      {"other schemes and relative references skipped", "https://example.com/a\nmailto:x@y\nfile:rel\nfile:///z",
       {"/z"}},
      {"UTF-8 escapes decode to the bytes", "file:///tmp/%E7%AC%94%E8%AE%B0.md", {"/tmp/笔记.md"}},
      {"a literal UTF-8 path stays as it is", "file:///tmp/笔记.md", {"/tmp/笔记.md"}},
      {"broken escapes and an escaped NUL skip the line", "file:///a%2\nfile:///b%zz\nfile:///c%00d\nfile:///e%",
       {}},
      {"escaped slash and percent", "file:///a%2Fb%25c", {"/a/b%c"}},
      {"scheme in capitals, surrounding blanks", "  FILE:///Up \r\n", {"/Up"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_from_uri_list(c.text), c.paths) << c.name;
}

// Some file managers name this machine in the URI instead of leaving the
// host empty.
TEST(UriList, ThisMachinesHostNameIsLocal) {
  // gethostname is offered one byte less than the zeroed buffer holds, so the text stays
  // terminated even for a name of 255 bytes.
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  std::string host = buf;
  ASSERT_FALSE(host.empty());
  std::string upper = host;
  // toupper is undefined for a negative char value other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For a host named box the lines name box, BOX, boxx and xbox; only the first two are this
  // machine.
  std::string text = "file://" + host + "/tmp/a%20b\r\nfile://" + upper + "/c\r\nfile://" + host + "x/d\r\nfile://x" +
                     host + "/e\r\n";
  EXPECT_EQ(paths_from_uri_list(text), (std::vector<std::string>{"/tmp/a b", "/c"}))
      << "the name in any case; a longer or shorter name is another machine";
}

}  // namespace
}  // namespace tavix::platform
