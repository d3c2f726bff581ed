/*
 * Checks the value rules behind site windows: the label a key hashes to, the title a window gets,
 * the preset an item asks for, and the arithmetic that turns a preset into a size and a position.
 * Nothing here opens a window. Inputs go in as plain values and are compared with results written
 * out by hand, so a changed hash, fallback or rounding fails here directly.
 */
#include <gtest/gtest.h>

#include "sites/preset_math.h"
#include "sites/site_key.h"

namespace tavix::sites {
namespace {

TEST(SiteKey, LabelsAreTheKeysHashInHex) {
  // Compared with literals, so a change to the hash or the prefix fails; the commands test uses
  // the second label as a constant too.
  EXPECT_EQ(site_label_for("item:1"), "site-819c4e80582f779e");
  EXPECT_EQ(site_label_for("item:seed-github"), "site-bd2985c99645c631");
  EXPECT_EQ(site_label_for("https://example.com/"), "site-9cc8cc3c185320c2");
  // Past one 8-byte block and on a block's edge (7 bytes + the 0xFF ending).
  EXPECT_NE(site_label_for("item:12"), site_label_for("item:13"));
  EXPECT_TRUE(is_site_label(site_label_for("item:123")));
}

TEST(SiteKey, TitleIsGivenTextElseHostWithoutWww) {
  struct Case {
    std::optional<std::string> title;
    std::string url, want;
  } cases[] = {
      {std::nullopt, "https://www.www.site.test/a", "site.test"},
      {"   ", "https://www.site.test/", "site.test"},
      {"\u3000", "https://mail.site.test/", "mail.site.test"},
      {" Mail ", "https://www.site.test/", " Mail "},
      {std::nullopt, "https://wwwx.test/", "wwwx.test"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(site_title(c.title, *u), c.want) << c.url;
  }
  // No host to fall back on, so the title is the fixed word.
  auto opaque = url::parse("data:text/plain,x");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(site_title(std::nullopt, *opaque), "site");
}

TEST(SiteKey, ItemPresetByIdElseByExactAddress) {
  auto item = [](std::string id, std::string url, std::string size) {
    Item it;
    it.id = std::move(id);
    it.url = std::move(url);
    it.size = std::move(size);
    return it;
  };
  std::vector<Item> items = {item("1", "https://a.test/", "phone"), item("2", "https://b.test/", "small"),
                             item("3", "https://c.test/", "medium"), item("4", "https://d.test/", ""),
                             item("1", "https://e.test/", "small")};
  EXPECT_EQ(item_window_preset(items, "1", "https://zzz.test/"), SiteSize::Phone);  // the first with the id
  EXPECT_EQ(item_window_preset(items, "3", ""), SiteSize::Medium);
  EXPECT_EQ(item_window_preset(items, "4", ""), SiteSize::Large);
  EXPECT_EQ(item_window_preset(items, "9", "https://b.test/"), SiteSize::Large);  // an id never falls back
  EXPECT_EQ(item_window_preset(items, std::nullopt, "https://b.test/"), SiteSize::Small);
  // Without the final slash the address is another string, and no match means Large.
  EXPECT_EQ(item_window_preset(items, std::nullopt, "https://b.test"), SiteSize::Large);
  EXPECT_EQ(item_window_preset({}, std::nullopt, "https://b.test/"), SiteSize::Large);
}

TEST(SiteKey, SizeWords) {
  EXPECT_EQ(size_from_word("phone"), SiteSize::Phone);
  EXPECT_EQ(size_from_word("small"), SiteSize::Small);
  EXPECT_EQ(size_from_word("medium"), SiteSize::Medium);
  for (const char* w : {"large", "", "Small", "huge"}) EXPECT_EQ(size_from_word(w), SiteSize::Large) << w;
  EXPECT_EQ(size_word(SiteSize::Medium), "medium");
  EXPECT_EQ(size_variant(SiteSize::Medium), "Medium");
}

TEST(PresetMath, SizesAndCentring) {
  Rect work{0, 0, 1920, 1040};
  // 390 x 844 times 1.5 is 585 x 1266; the height is then cut to 1040.
  EXPECT_EQ(preset_inner_size(SiteSize::Phone, work, 1.5), (Size{585, 1040}));   // cut to the work area
  EXPECT_EQ(preset_inner_size(SiteSize::Phone, Rect{0, 0, 2560, 1400}, 1.5), (Size{585, 1266}));
  // A third each way: 1040 / 3 = 346.67 gives 347. Medium is two thirds: 693.33 gives 693.
  EXPECT_EQ(preset_inner_size(SiteSize::Small, work, 1.0), (Size{640, 347}));
  EXPECT_EQ(preset_inner_size(SiteSize::Medium, work, 1.0), (Size{1280, 693}));
  // Centred with the frame; the half rounds away from zero.
  EXPECT_EQ(centred_position(Rect{100, 50, 2020, 1090}, {10, 31}, Size{640, 347}), (std::pair{735, 381}));
  // (1920 - 1921) / 2 = -0.5 becomes -1.
  EXPECT_EQ(centred_position(work, {0, 0}, Size{1921, 1041}), (std::pair{-1, -1}));
}

}  // namespace
}  // namespace tavix::sites
