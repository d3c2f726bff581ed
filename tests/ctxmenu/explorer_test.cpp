// A file manager's folder and selection through the sampler's thread over
// the fake accessibility tree, as the menu's show asks for them.
#include <gtest/gtest.h>

#include "ctxmenu/target.h"
#include "keys/long_press.h"
#include "keys/sampler.h"
#include "platform/fake_accessibility.h"

namespace tavix::ctxmenu {
namespace {

struct Sampler {
  platform::FakeAccessibility a11y;
  keys::TextFieldFlags flags;
  std::unique_ptr<keys::TextFieldSampler> sampler;
  void start() {
    sampler = std::make_unique<keys::TextFieldSampler>(&a11y, flags);
    sampler->start();
  }
  ExplorerInfo ask(std::uint32_t pid, std::string title, int x = -1, int y = -1) {
    auto r = sampler->query_file_manager(pid, std::move(title), x, y);
    if (!r) return explorer_info(std::nullopt);
    return explorer_info(FileManagerAnswers{std::move(r->location), std::move(r->selection)},
                         std::chrono::milliseconds(2000));
  }
};

TEST(CtxExplorer, LocationAndSelectedRows) {
  Sampler s;
  s.a11y.frames = {
      {"f1", 10, "Docs - File Manager", 0, 0, 800, 600, std::string("/home/u/Docs/"),
       std::vector<std::string>{"My File.txt", "b"}},
      {"f2", 10, "Other", 800, 0, 1600, 600, std::string("file:///home/u/My%20Pics"), std::vector<std::string>{}},
      {"f3", 10, "Relative", 0, 600, 800, 1200, std::string("Docs"), std::vector<std::string>{"a"}},
      {"f4", 11, "Icons", 0, 0, 800, 600, std::string("/srv"), std::nullopt},
  };
  s.start();
  ExplorerInfo a = s.ask(10, "Docs - File Manager");
  EXPECT_EQ(a.folder, "/home/u/Docs");
  ASSERT_TRUE(a.selected_paths);
  EXPECT_EQ(*a.selected_paths, (std::vector<std::string>{"/home/u/Docs/My File.txt", "/home/u/Docs/b"}));
  // No title match: the frame at the point; a file: address.
  ExplorerInfo b = s.ask(10, "", 900, 10);
  EXPECT_EQ(b.folder, "/home/u/My Pics");
  EXPECT_EQ(b.selected_paths, std::vector<std::string>{});
  // A relative text is no folder, and then there is no selection either.
  ExplorerInfo c = s.ask(10, "Relative");
  EXPECT_FALSE(c.folder);
  EXPECT_FALSE(c.selected_paths);
  // An icon view offers no rows: the selection is unknown, the folder known.
  ExplorerInfo d = s.ask(11, "Icons");
  EXPECT_EQ(d.folder, "/srv");
  EXPECT_FALSE(d.selected_paths);
  // Another program's process: nothing.
  ExplorerInfo e = s.ask(99, "Docs - File Manager");
  EXPECT_FALSE(e.folder);
}

TEST(CtxExplorer, ASamplerThatDoesNotRunLeavesBothAbsent) {
  Sampler s;  // never started
  ExplorerInfo a = explorer_info(std::nullopt);
  EXPECT_FALSE(a.folder);
  EXPECT_FALSE(a.selected_paths);
  s.a11y.open_error = "no bus";
  s.start();
  ExplorerInfo b = s.ask(10, "x");
  EXPECT_FALSE(b.folder);
  EXPECT_FALSE(b.selected_paths);
}

}  // namespace
}  // namespace tavix::ctxmenu
