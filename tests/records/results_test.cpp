// Written-only records: key order, left-out keys, and the value forms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict.h"
#include "records/clip.h"
#include "records/files.h"
#include "records/icons.h"
#include "records/media.h"
#include "records/menu.h"
#include "records/notes.h"
#include "records/results.h"
#include "records/status.h"
#include "support.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::FailsWith;

// Prints the value form, in which keys come out sorted, for comparison with write_compact, which
// keeps the order of the record's own fields.
std::string printed(const json& v) { return tavix::testing::compact_text(v); }

TEST(MenuRecords, CompactForms) {
  // An empty accent drops its key altogether, while the next card shows it written as the last
  // key.
  SelectCard plain{"邮箱", "复制邮箱", "copy", "a@b.c", ""};
  EXPECT_EQ(write_compact(plain),
            R"({"source":"邮箱","label":"复制邮箱","kind":"copy","value":"a@b.c"})");
  SelectCard colour{"颜色", "复制颜色", "copy", "#ff0000", "#ff0000"};
  EXPECT_NE(write_compact(colour).find(R"("accent":"#ff0000"})"), std::string::npos);

  MenuEntry hint{"提示", "", {}, false};
  EXPECT_EQ(write_compact(hint), R"({"label":"提示","command":"","args":{},"danger":false})");
  // args is json, so its own keys come out sorted, id before z, although they were given the other
  // way round. The keys around it keep field order.
  MenuEntry row{"打开", "open_item", json{{"z", 1}, {"id", "7"}}, true};
  EXPECT_EQ(write_compact(row),
            R"({"label":"打开","command":"open_item","args":{"id":"7","z":1},"danger":true})");

  // A strip that is not set is written as null, unlike an empty accent, whose key is left out.
  EXPECT_EQ(write_compact(CtxPayload{}), R"({"rows":[],"strip":null})");
  CtxPayload site{{hint}, SizeStrip{"site-1", "medium"}};
  EXPECT_EQ(write_compact(site),
            R"({"rows":[{"label":"提示","command":"","args":{},"danger":false}],)"
            R"("strip":{"label":"site-1","size":"medium"}})");

  EditorPrefill prefill;
  prefill.url = "https://a";
  EXPECT_EQ(write_compact(prefill),
            R"({"kind":"","name":"","url":"https://a","entry":"","command":"","cwd":""})");
  EXPECT_EQ(write_compact(std::optional<EditorPrefill>{}), "null");
}

TEST(ShellResults, CompactAndValueForms) {
  HistoryRow h{1718000000, "修改「a」", "agent", 3};
  EXPECT_EQ(write_compact(h), R"({"at":1718000000,"label":"修改「a」","actor":"agent","count":3})");
  EXPECT_EQ(printed(write_value(h)), R"({"actor":"agent","at":1718000000,"count":3,"label":"修改「a」"})");
  EXPECT_EQ(write_compact(std::vector<HistoryRow>{}), "[]");
  EXPECT_EQ(write_compact(ScreenRow{0, true, 0, 0, 1920, 1080}),
            R"({"index":0,"primary":true,"x":0,"y":0,"w":1920,"h":1080})");
  EXPECT_EQ(write_compact(BrightnessRow{"1920x1080", -1920, 0, 1920, 1080, false, false, "x"}),
            R"({"name":"1920x1080","left":-1920,"top":0,"width":1920,"height":1080,)"
            R"("primary":false,"ok":false,"note":"x"})");
  // The edge is written as a lower-case word, not as the number of the enumerator.
  EXPECT_EQ(write_compact(DockTarget{DockEdge::Left, 1}), R"({"edge":"left","monitor":1})");
  EXPECT_EQ(write_compact(AboutInfo{"TavixDock", "0.3.14", false, "https://s", ""}),
            R"({"name":"TavixDock","version":"0.3.14","devBuild":false,"site":"https://s","exe":""})");
  EXPECT_EQ(option_string_to_json(std::nullopt), "null");
  // The function returns JSON text, so a set string comes back quoted and escaped: the one
  // backslash in the path becomes two.
  EXPECT_EQ(option_string_to_json(std::string("C:\\node.exe")), R"("C:\\node.exe")");
}

TEST(ShellResults, BlobsArgumentIsAnObjectOfTexts) {
  using Blobs = std::map<std::string, std::string>;
  auto ok = read_json_value<Blobs>(json::parse(R"({"h1":"AAA","h2":""})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 2u);
  // The argument must be an object whose values are texts; an array is refused, and so is a number
  // as a value.
  EXPECT_TRUE(FailsWith(read_json_value<Blobs>(json::array()), {"invalid type"}));
  EXPECT_TRUE(FailsWith(read_json_value<Blobs>(json::parse(R"({"a":5})")), {"invalid type: integer `5`"}));
}

TEST(FileRecords, PanelAndPhoneOrders) {
  FileHit hit{"a.pdf", "C:\\d", "C:\\d\\a.pdf", "pdf", "doc", 10, -5, false, false};
  EXPECT_EQ(write_compact(hit).rfind("{\"name\":", 0), 0u);
  EXPECT_EQ(printed(write_value(hit)),
            R"({"dir":"C:\\d","ext":"pdf","isDir":false,"kind":"doc","missing":false,)"
            R"("modified":-5,"name":"a.pdf","path":"C:\\d\\a.pdf","size":10})");
  EXPECT_EQ(write_compact(FileSearchResult{}), R"({"hits":[],"total":0,"truncated":false})");
  // hits, total and truncated are already in sorted order, so here both forms give the same text.
  EXPECT_EQ(printed(write_value(FileSearchResult{})), R"({"hits":[],"total":0,"truncated":false})");
  EXPECT_EQ(write_compact(TextPreview{"", false, true, 9}),
            R"({"text":"","truncated":false,"binary":true,"size":9})");
  auto cats = file_categories();
  ASSERT_EQ(cats.size(), 10u);
  EXPECT_EQ(cats.front().id, "all");
  EXPECT_EQ(cats.back().id, "fav");
  EXPECT_EQ(cats.back().label, "收藏");
  EXPECT_EQ(write_compact(cats[6]), R"({"id":"archive","label":"压缩包"})");
}

TEST(FilePreview, CutUtf8TailIsDroppedBeforeTheValidityTest) {
  int legacy_calls = 0;
  // The fake decoder returns one question mark for each byte it gets, so the result shows how many
  // bytes reached it, and the counter shows whether it was called at all.
  auto legacy = [&](std::string_view b) {
    ++legacy_calls;
    return "legacy:" + std::string(b.size(), '?');
  };
  std::string text = "ab中文";  // 中 and 文 are three bytes each
  // The text is 2 + 3 + 3 = 8 bytes. Cutting one byte leaves two bytes of the last character,
  // cutting two leaves one; either remainder must go, which gives "ab中" both times.
  for (std::size_t cut = 1; cut <= 2; ++cut) {
    std::string bytes = text.substr(0, text.size() - cut);
    EXPECT_EQ(preview_text_from_bytes(bytes, true, legacy), "ab中") << cut;
  }
  // These are the first three bytes of a four-byte character, so the whole input is a cut tail and
  // nothing is left.
  EXPECT_EQ(preview_text_from_bytes("\xF0\x9F\x98", true, legacy), "");
  // If validity were tested before the tail is dropped, the cut inputs above would count as
  // invalid and reach the decoder.
  EXPECT_EQ(legacy_calls, 0);
  // A cut tail in a file read whole is damage, not truncation.
  EXPECT_EQ(preview_text_from_bytes(text.substr(0, text.size() - 1), false, legacy), "legacy:???????");
  // Bytes that are not UTF-8 anywhere go to the legacy decoder, tail and all.
  EXPECT_EQ(preview_text_from_bytes("\xB2\xE2\xCA\xD4\xE4", true, legacy), "legacy:?????");
  // Two calls: the 7 bytes of the file read whole, where the false flag rules out dropping a tail,
  // and the 5 bytes that are not UTF-8. Those arrive with their last byte, so a trial cut must not
  // alter what the decoder gets.
  EXPECT_EQ(legacy_calls, 2);
  EXPECT_EQ(preview_text_from_bytes("plain", true, legacy), "plain");
}

TEST(NotesRecords, TextAndPhoneOrders) {
  NotebookNode node{"b", "A/b", 1, {NoteMeta{"A/b", "计划", 5, 0}}};
  EXPECT_EQ(write_compact(node),
            R"({"name":"b","path":"A/b","depth":1,"notes":[{"book":"A/b","name":"计划","mtime":5,"size":0}]})");
  // Sorting reaches into nested records: in the inner note mtime now comes before name.
  EXPECT_EQ(printed(write_value(node)),
            R"({"depth":1,"name":"b","notes":[{"book":"A/b","mtime":5,"name":"计划","size":0}],"path":"A/b"})");
  EXPECT_EQ(write_compact(NotebookList{"C:\\n", {}, {}}), R"({"root":"C:\\n","books":[],"loose":[]})");
  EXPECT_EQ(write_compact(NoteWritten{false, 7}), R"({"written":false,"mtime":7})");
  EXPECT_EQ(write_compact(NoteHit{"", "n", 1, "s"}), R"({"book":"","name":"n","mtime":1,"snippet":"s"})");
  EXPECT_EQ(write_compact(NoteRef{"b", "n"}), R"({"book":"b","name":"n"})");
  EXPECT_EQ(write_compact(NoteText{"x\n", 2}), R"({"text":"x\n","mtime":2})");
}

TEST(ClipRecords, RowsStatusAndPhoneOrder) {
  ClipEntry e{"18f-0", "text", "abc", {}, 0, 0, 3, clip_content_hash("text", "abc"), 0, 99, true};
  // The row is a shorter view of the entry: the content hash and the number after it do not show
  // up among its keys.
  ClipRow row = clip_row(e);
  EXPECT_EQ(write_compact(row),
            R"({"id":"18f-0","kind":"text","text":"abc","files":[],"w":0,"h":0,"size":3,"at":99,"fav":true})");
  EXPECT_EQ(printed(write_value(row)),
            R"({"at":99,"fav":true,"files":[],"h":0,"id":"18f-0","kind":"text","size":3,"text":"abc","w":0})");
  EXPECT_EQ(write_compact(ClipStatus{true, false, 3, 2, 3000}),
            R"({"enabled":true,"listening":false,"count":3,"images":2,"bytes":3000})");
  EXPECT_EQ(write_compact(ClipEditTarget{"i", "image", "", 4, 5, true, {}}),
            R"({"id":"i","kind":"image","text":"","w":4,"h":5,"editable":true,"files":[]})");
  EXPECT_EQ(write_compact(ClipImagePreview{"data:image/bmp;base64,", 1, 2}),
            R"({"dataUrl":"data:image/bmp;base64,","w":1,"h":2})");
}

TEST(OtherRecords, MediaStatusAndIcons) {
  MediaState none;
  EXPECT_EQ(write_compact(none),
            R"({"state":0,"title":"","artist":"","album":"","source":"","positionMs":0,)"
            R"("durationMs":0,"atEpochMs":0,"artRev":0})");
  EXPECT_EQ(printed(write_value(none)).rfind("{\"album\":", 0), 0u);
  // The pushed text is the compact form placed unchanged under now, after a fixed t.
  EXPECT_EQ(media_push_text(none), "{\"t\":\"media\",\"now\":" + write_compact(none) + "}");
  EXPECT_EQ(write_compact(HotkeySlotStatus{}), R"({"live":"off","error":""})");
  // A map is written as an object with the map keys as names, and a default RunState still writes
  // its empty and zero fields.
  RunStateMap states{{"1", RunState{}}};
  EXPECT_EQ(write_compact(states),
            R"({"1":{"running":false,"starting":false,"healthy":false,"port":0,"url":"","open":false,)"
            R"("error":"","color":"","blink":false,"text":"","updatedAt":0}})");
  EXPECT_EQ(write_compact(IconRefreshResult{"s", "d", "h", false, "图标已是最新"}),
            R"({"src":"s","data":"d","hash":"h","changed":false,"message":"图标已是最新"})");
  EXPECT_EQ(write_compact(DataUrlMap{{"a", "data:x"}}), R"({"a":"data:x"})");
  EXPECT_EQ(write_compact(std::optional<ExtractedIcon>{}), "null");
}

}  // namespace
}  // namespace tavix
