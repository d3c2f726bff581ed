/*
 * Checks how dock settings and preferences are read from and written to JSON files in a temporary
 * directory. Reading never reports an error to the caller here: a missing or malformed file gives
 * the defaults.
 */
#include "dock/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fileio.h"
#include "support/temp_dir.h"

namespace tavix::dock {
namespace {

// Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
// statement, so a read that follows sees the whole text.
void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(DockFiles, SettingsReadAndWritten) {
  tavix::testing::TempDir dir;
  // Nothing here creates "sub", so saving has to.
  auto p = dir / "sub" / "settings.json";
  EXPECT_EQ(load_dock_settings_at(p), DockSettings{});  // missing
  DockSettings s{DockEdge::Left, 1, std::array<std::int32_t, 4>{-2560, 0, 0, 1440}};
  ASSERT_TRUE(save_dock_settings_at(p, s).ok());
  // Compares exact bytes, which pins the key order, the two-space indent and the missing final
  // newline.
  EXPECT_EQ(read_file(p).bytes,
            "{\n  \"edge\": \"left\",\n  \"monitor\": 1,\n  \"monitor_bounds\": [\n    -2560,\n    0,\n    0,\n    1440\n  ]\n}");
  EXPECT_EQ(load_dock_settings_at(p), s);

  struct Row {
    const char* text;
    DockSettings want;
  };
  // A bad file is dropped whole: {"monitor": 1} does not keep its monitor. A leading byte order
  // mark is accepted.
  const Row rows[] = {
      {"{\"monitor\": 1}", DockSettings{}},                                  // no edge: defaults
      {"\xEF\xBB\xBF{\"edge\":\"left\",\"monitor\":2}", DockSettings{DockEdge::Left, 2, std::nullopt}},
      {"{\"edge\":\"left\",\"edge\":\"right\"}", DockSettings{}},             // repeated key
      {"{\"edge\":\"up\"}", DockSettings{}},
      {"not json", DockSettings{}},
  };
  for (const Row& r : rows) {
    write(p, r.text);
    EXPECT_EQ(load_dock_settings_at(p), r.want) << r.text;
  }
}

TEST(DockFiles, PrefsFileGivesDefaultsWhenUnreadable) {
  tavix::testing::TempDir dir;
  auto p = dir / "prefs.json";
  EXPECT_EQ(read_prefs_file_at(p), default_prefs());
  write(p, "\xEF\xBB\xBF{\"dockStyle\":\"center\",\"hideOnFullscreen\":false}");
  AppPrefs got = read_prefs_file_at(p);
  EXPECT_EQ(got.dockStyle, "center");
  EXPECT_FALSE(got.hideOnFullscreen);
  // Cut-off JSON gives the defaults, not the values read a moment before.
  write(p, "{\"dockStyle\":");
  EXPECT_EQ(read_prefs_file_at(p), default_prefs());
}

}  // namespace
}  // namespace tavix::dock
