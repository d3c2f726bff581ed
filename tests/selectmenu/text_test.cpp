// The selection's normal form and the stack's placement.
#include <gtest/gtest.h>

#include "selectmenu/limits.h"
#include "selectmenu/normalize.h"
#include "selectmenu/placement.h"

namespace tavix::selectmenu {
namespace {

TEST(NormalizeSelection, CleansAsTheCardsNeedIt) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"\u200B \n\t\u2060\uFEFF \u200C\u200D ", ""},          // zero-width and white space only
      {"\u300C\u5173\u952E\u8BCD\u300D\u3002", "\u5173\u952E\u8BCD"},  // corner brackets and 。
      {"  a\r\n  b\u3000c ", "a b c"},                     // runs become one space
      {"(\"x\")", "x"},
      {"\u3010 x \u3011", " x "},                          // white space laid bare stays
      {"a.b.", "a.b"},
      {"\u200Bmail@x.cn\u200B", "mail@x.cn"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_selection(r.in), r.out) << r.in;
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "\u6C49";
  std::string kept = normalize_selection(long_text);
  EXPECT_EQ(kept.size(), 256u * 3);
}

TEST(NormalizeSelection, LogsTheLengthNeverTheText) {
  std::string t(41, 'p');
  EXPECT_EQ(describe_for_log(t), "41 字");
  EXPECT_EQ(describe_for_log("\u5BC6\u7801"), "2 字");
}

PlaceInput base(DockEdge edge, std::uint32_t dpi = 96) {
  PlaceInput in;
  in.strip = edge == DockEdge::Right ? Rect{1844, 0, 1920, 1080} : Rect{0, 0, 76, 1080};
  in.work = edge == DockEdge::Right ? Rect{0, 0, 1844, 1080} : Rect{76, 0, 1920, 1080};
  in.dpi_at = [dpi](std::int32_t, std::int32_t) { return dpi; };
  in.edge = edge;
  in.press = {100, 100};
  in.release = {200, 110};
  return in;
}

TEST(Placement, SizesFollowCardsAndDpi) {
  EXPECT_EQ(height_dip(1), 114);
  EXPECT_EQ(height_dip(6), 434);
  EXPECT_EQ(height_dip(9), 434);
  struct Row {
    int cards;
    std::uint32_t dpi;
    int w, h;
  } rows[] = {{1, 96, 300, 114}, {6, 96, 300, 434}, {1, 144, 450, 171}, {6, 144, 450, 651}, {0, 96, 300, 114}};
  for (const auto& r : rows) {
    auto in = base(DockEdge::Right, r.dpi);
    in.cards = r.cards;
    auto p = place_stack(in);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value().w, r.w) << r.cards << " " << r.dpi;
    EXPECT_EQ(p.value().h, r.h) << r.cards << " " << r.dpi;
    EXPECT_EQ(p.value().dpi, r.dpi);
  }
}

TEST(Placement, BesideTheDockOnEitherEdge) {
  auto r = place_stack(base(DockEdge::Right));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().x, 1844 - 300 - 8);
  EXPECT_EQ(r.value().y, (1080 - 114) / 2);
  EXPECT_FALSE(r.value().moved);
  auto l = place_stack(base(DockEdge::Left));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.value().x, 76 + 8);
}

TEST(Placement, MovesOffTheSelection) {
  // A selection across the stack's place: above when there is room.
  auto in = base(DockEdge::Right);
  in.press = {1500, 500};
  in.release = {1700, 520};
  auto above = place_stack(in).value();
  EXPECT_TRUE(above.moved);
  EXPECT_EQ(above.y, 500 - 12 - 8 - 114);
  // No room above: below.
  in.press = {1500, 50};
  in.release = {1700, 500};
  auto below = place_stack(in).value();
  EXPECT_TRUE(below.moved);
  EXPECT_EQ(below.y, 500 + 12 + 8);
  // A selection the full height: the far side (left of it with the dock right).
  in.press = {1500, 0};
  in.release = {1700, 1079};
  auto far = place_stack(in).value();
  EXPECT_TRUE(far.moved);
  EXPECT_EQ(far.x, 1500 - 12 - 8 - 300);
  // Dock left: the far side is to the right.
  auto inl = base(DockEdge::Left);
  inl.press = {150, 0};
  inl.release = {300, 1079};
  auto farl = place_stack(inl).value();
  EXPECT_TRUE(farl.moved);
  EXPECT_EQ(farl.x, 300 + 12 + 8);
  // Nowhere free: overlap, not moved.
  in.press = {0, 0};
  in.release = {1843, 1079};
  auto over = place_stack(in).value();
  EXPECT_FALSE(over.moved);
  EXPECT_EQ(over.x, 1844 - 300 - 8);
}

TEST(Placement, NeedsTheStripAndTheWorkArea) {
  auto in = base(DockEdge::Right);
  in.strip.reset();
  EXPECT_EQ(place_stack(in).error(), "没有工具条的位置");
  in = base(DockEdge::Right);
  in.work.reset();
  EXPECT_EQ(place_stack(in).error(), "没有工作区");
}

}  // namespace
}  // namespace tavix::selectmenu
