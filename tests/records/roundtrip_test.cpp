// Every record, written in each form and read back, is the same record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict.h"
#include "records/clip.h"
#include "records/dock.h"
#include "records/downloads.h"
#include "records/files.h"
#include "records/icons.h"
#include "records/item.h"
#include "records/media.h"
#include "records/menu.h"
#include "records/notes.h"
#include "records/prefs.h"
#include "records/results.h"
#include "records/status.h"
#include "records/sync.h"
#include "records/update.h"
#include "records/vault.h"
#include "support.h"

namespace tavix {
namespace {

using nlohmann::json;

// Samples with every field away from its default, and texts that need escaping.
const std::string kOdd = "q\"\\/\n\t\x01 中文 \x7f";

// The pointer parameter only selects the overload by type; it is not read, and callers pass null.
// size and kind are blank although their defaults are "large" and "website", so a writer that
// dropped blank texts would be caught.
Item sample(Item*) {
  Item it{"1", kOdd, "https://a/", "#fff", "", "data:x", "", "cmd", "C:\\", "u@h:22", "r", "e",
          65535, "http://127.0.0.1:1", "js", "m", true, "9", "#000"};
  return it;
}
AppPrefs sample(AppPrefs*) {
  AppPrefs p;
  p.iconSize = 4294967295u;
  p.theme = kOdd;
  p.dockBlur = false;
  p.phonePort = 0;
  // An engine with two empty texts is still complete, because its fields are required to be
  // present, not to be filled.
  p.searchEngines = {{"", ""}, {kOdd, "u{q}"}};
  p.mediaRoots = {{"n", "p"}};
  p.panelPos = "search:1,-2";
  p.mediaWebPort = 65535;
  return p;
}
SearchEngine sample(SearchEngine*) { return {kOdd, ""}; }
MediaRoot sample(MediaRoot*) { return {"", kOdd}; }
DockSettings sample(DockSettings*) {
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit number and not exact as a
  // double, so it survives only if it is carried as unsigned throughout.
  return {DockEdge::Left, 18446744073709551615ull, std::array<std::int32_t, 4>{INT32_MIN, -1, 0, INT32_MAX}};
}
SavedGeom sample(SavedGeom*) { return {-1, INT32_MIN, INT32_MAX, 5, "", true}; }
// The second key holds quotes, a control character and non-ASCII text, so map keys need the same
// escaping as values.
WindowStates sample(WindowStates*) { return {{"item:1", {1, 2, 3, 4, "phone", true}}, {kOdd, {}}}; }
// args carries an integer, a fraction and a null inside an array, and the whole tree must come
// back equal.
MenuEntry sample(MenuEntry*) { return {kOdd, "cmd", json{{"b", {1, 2.5, nullptr}}, {"a", "x"}}, true}; }
// The null cast picks the MenuEntry overload, which must be declared above this function.
CtxPayload sample(CtxPayload*) { return {{sample((MenuEntry*)nullptr), MenuEntry{}}, SizeStrip{"l", "small"}}; }
SelectPayload sample(SelectPayload*) {
  // One card has no accent and one has. The first is written without the key and must read back
  // with an empty text.
  return {kOdd, {SelectCard{"s", "l", "k", "v", ""}, SelectCard{"s", "l", "k", "v", "#abc"}}};
}
EditorPrefill sample(EditorPrefill*) { return {"local", kOdd, "u", "e", "c", "d"}; }
HistoryRow sample(HistoryRow*) { return {18446744073709551615ull, kOdd, "user", 50}; }
// The ends of the signed 64-bit range must come through as integers, since a double cannot hold
// INT64_MAX exactly.
ScreenRow sample(ScreenRow*) { return {3, true, INT64_MIN, -1, 1920, INT64_MAX}; }
BrightnessRow sample(BrightnessRow*) { return {kOdd, -1, 2, 3, 4, true, false, "n"}; }
DockTarget sample(DockTarget*) { return {DockEdge::Left, 2}; }
AboutInfo sample(AboutInfo*) { return {"TavixDock", "0.3.14", true, "https://s", kOdd}; }
FileSearchResult sample(FileSearchResult*) {
  return {{FileHit{"a", "b", "c", "", "other", 1, -1, true, true}}, 5000, true};
}
TextPreview sample(TextPreview*) { return {kOdd, true, false, 1048576}; }
FileCategory sample(FileCategory*) { return {"fav", "收藏"}; }
NotebookList sample(NotebookList*) {
  return {"C:\\n", {NotebookNode{"b", "A/b", 1, {NoteMeta{"A/b", kOdd, 1, 2}}}}, {NoteMeta{}}};
}
NoteHit sample(NoteHit*) { return {"b", "n", 3, kOdd}; }
NoteText sample(NoteText*) { return {kOdd, 4}; }
NoteWritten sample(NoteWritten*) { return {true, 5}; }
NoteRef sample(NoteRef*) { return {"", kOdd}; }
Vault sample(Vault*) {
  Entry e{"18f-a", "t", "u", kOdd, "url", "n\nn", "g", {"x", ""}, true, "otpauth://x", {{"f", "v", true}}, 1, 2};
  return {{e, Entry{}}};
}
EntryInput sample(EntryInput*) { return {"", "t", "u", "p", "url", "n", "g", {"a"}, true, "s", {{"", "", true}}}; }
VaultRow sample(VaultRow*) { return {"i", "t", "u", "h", "g", {kOdd}, true, true, 7}; }
VaultStatus sample(VaultStatus*) { return {true, false, 2, {"Home", "work"}, 240, 600}; }
// The code is text, so its leading zeros stay.
TotpCode sample(TotpCode*) { return {"000042", 1}; }
ImportResult sample(ImportResult*) { return {1, 2, 3, 4}; }
std::vector<ClipEntry> sample(std::vector<ClipEntry>*) {
  return {ClipEntry{"18f-0", "files", "a\nb", {"a", "b"}, 0, 0, 2, "0123456789abcdef", 0, 9, true},
          ClipEntry{"18f-1", "image", "", {}, 640, 480, 921654, "fedcba9876543210", 8, 10, false}};
}
ClipEditTarget sample(ClipEditTarget*) { return {"i", "files", kOdd, 0, 0, true, {"a"}}; }
ClipImagePreview sample(ClipImagePreview*) { return {"data:image/bmp;base64,Qk0=", 1, 1}; }
ClipStatus sample(ClipStatus*) { return {true, true, 3, 2, 3000}; }
Persisted sample(Persisted*) { return {Release{"1.2.0", kOdd, "u", 5, "ab", "2024"}, "1.2.0", "C:\\x.exe", 9}; }
// A release with nothing but defaults stands beside a member that is not set; the unset one must
// come back unset.
UpdateResp sample(UpdateResp*) { return {Release{}, std::nullopt}; }
IconCache sample(IconCache*) { return {{"https://a/", IconEntry{"0123456789abcdef", "image/png", "s", 5, true}}}; }
IconDataMap sample(IconDataMap*) { return {{"https://a/", IconData{"data:x", "h", "s"}}}; }
IconRefreshResult sample(IconRefreshResult*) { return {"s", "d", "h", true, "已更新图标"}; }
PhoneIconPush sample(PhoneIconPush*) { return {"u", "h", "AA=="}; }
ExtractedIcon sample(ExtractedIcon*) { return {"s", "d", "n", "p", "256, 32, 16"}; }
std::vector<Download> sample(std::vector<Download>*) {
  return {Download{"d1", "u", "n", "p", 1, 2, "failed", 3, 4, "应用退出已取消"}};
}
std::vector<MediaItem> sample(std::vector<MediaItem>*) { return {MediaItem{1, "a/b.jpg", "b.jpg", "image", 5, 6, "p"}}; }
MediaRootInfo sample(MediaRootInfo*) { return {0, "n", "p", 7}; }
MediaState sample(MediaState*) { return {1, "t", "a", "al", "s", INT64_MIN, INT64_MAX, 5, 6}; }
RunStateMap sample(RunStateMap*) {
  return {{"1", RunState{true, false, true, 8080, "u", true, "e", "#0f0", true, "t", 9}}};
}
HotkeySlotStatus sample(HotkeySlotStatus*) { return {"Alt+Space", "Alt+V 无法注册：x"}; }
SyncMeta sample(SyncMeta*) { return {"2024-06-10T08:00:00+00:00", INT64_MIN, "", INT64_MAX, "error", kOdd}; }

// The fixture is empty: gtest needs a class template here to make one test per record type.
template <class T>
class RoundTrip : public ::testing::Test {};

using Records = ::testing::Types<
    Item, AppPrefs, SearchEngine, MediaRoot, DockSettings, SavedGeom, WindowStates, MenuEntry,
    CtxPayload, SelectPayload, EditorPrefill, HistoryRow, ScreenRow, BrightnessRow, DockTarget,
    AboutInfo, FileSearchResult, TextPreview, FileCategory, NotebookList, NoteHit, NoteText,
    NoteWritten, NoteRef, Vault, EntryInput, VaultRow, VaultStatus, TotpCode,
    ImportResult, std::vector<ClipEntry>, ClipEditTarget, ClipImagePreview, ClipStatus,
    Persisted, UpdateResp, IconCache, IconDataMap, IconRefreshResult, PhoneIconPush,
    ExtractedIcon, std::vector<Download>, std::vector<MediaItem>, MediaRootInfo, MediaState,
    RunStateMap, HotkeySlotStatus, SyncMeta>;
// To cover a new record, add its type to the list and a sample() overload for it. A listed type
// without an overload does not compile, while an overload without a list entry gets no test of its
// own.
TYPED_TEST_SUITE(RoundTrip, Records);

TYPED_TEST(RoundTrip, EveryForm) {
  // Each record is written in three forms and read back four ways: from both texts, from the json
  // value, and from that value printed as text.
  const TypeParam rec = sample(static_cast<TypeParam*>(nullptr));
  const std::string pretty = write_pretty(rec);
  const std::string compact = write_compact(rec);
  const json value = write_value(rec);

  auto from_pretty = read_json_text<TypeParam>(pretty);
  ASSERT_TRUE(from_pretty.ok()) << from_pretty.error() << "\n" << pretty;
  EXPECT_TRUE(*from_pretty == rec) << pretty;
  auto from_compact = read_json_text<TypeParam>(compact);
  ASSERT_TRUE(from_compact.ok()) << from_compact.error();
  EXPECT_TRUE(*from_compact == rec) << compact;
  auto from_value = read_json_value<TypeParam>(value);
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_TRUE(*from_value == rec);
  // The printed value has its keys sorted, so this read also shows that the reader does not depend
  // on field order in an object.
  auto from_printed_value = read_json_text<TypeParam>(tavix::testing::compact_text(value));
  ASSERT_TRUE(from_printed_value.ok()) << from_printed_value.error();
  EXPECT_TRUE(*from_printed_value == rec);

  // The layouts: compact has no white space outside strings, pretty no
  // final line feed, and both agree with the value on content.
  EXPECT_EQ(json::parse(compact), json::parse(pretty));
  // Objects are compared by content, so the sorted keys of the value do not count as a difference
  // from the field order of the text.
  EXPECT_EQ(json::parse(compact), value);
  EXPECT_NE(pretty.back(), '\n');
  // kOdd holds a line feed, so for the records that use it this also requires the line feed to be
  // written as an escape and not raw.
  EXPECT_EQ(compact.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tavix
