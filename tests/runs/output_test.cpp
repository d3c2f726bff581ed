/*
 * Checks the path of a child's output from raw bytes to the lines kept for display. Bytes are
 * appended to a buffer of bounded size and taken out as valid UTF-8. record_output then splits
 * each take into lines, holds an unfinished line per stream for the next take, and logs the lines
 * it keeps. output_tail shortens kept lines to a short text.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "runs/output.h"
#include "support/quiet_log.h"

namespace tavix::runs {
namespace {

const tavix::Clock::time_point kT0{};

std::vector<std::string> lines_of(const OutputLines& o) { return {o.lines.begin(), o.lines.end()}; }

TEST(OutputBuffer, CutToNewestHalfMegabyteOncePastOneMegabyte) {
  OutputBuffer b;
  std::string chunk(8192, 'a');
  for (int i = 0; i < 128; ++i) b.append(chunk);  // exactly 1 MiB: kept
  EXPECT_EQ(b.size(), kBufferLimit);
  // 128 chunks of 8192 bytes are 1048576, the limit itself. This one byte more sets off the cut,
  // and the Z at the end shows that the newest bytes stay.
  b.append("Z");
  EXPECT_EQ(b.size(), kBufferKeep);
  std::string t = b.take_text();
  EXPECT_EQ(t.back(), 'Z');
  EXPECT_EQ(b.size(), 0u);
}

TEST(OutputBuffer, IncompleteSequenceWaitsForTheNextTake) {
  OutputBuffer b;
  const std::string zhong = "中";  // three bytes
  b.append("ab" + zhong.substr(0, 2));
  EXPECT_EQ(b.take_text(), "ab");
  // Completes the held character. 0xff can start no UTF-8 sequence, so it becomes the replacement
  // character at once instead of being held.
  b.append(zhong.substr(2) + "\xff" + "c");
  EXPECT_EQ(b.take_text(), zhong + "\xEF\xBF\xBD" + "c");
  EXPECT_EQ(b.take_text(), "");
}

TEST(RecordOutput, SplitsLinesLikeTheDockShowsThem) {
  testing::QuietLog q;
  struct Case {
    const char* name;
    std::vector<std::string> takes;
    std::vector<std::string> want;
    std::string partial;
  } cases[] = {
      {"carriage returns at the end go", {"one\r\r\ntwo\r\n"}, {"one", "two"}, ""},
      {"blank lines dropped", {"  \t\n\r\nx\n \n"}, {"x"}, ""},
      {"no line feed: held", {"wait"}, {}, "wait"},
      {"held across takes", {"he", "llo\nwor"}, {"hello"}, "wor"},
      {"inner carriage return kept", {"a\rb\n"}, {"a\rb"}, ""},
  };
  for (const auto& c : cases) {
    OutputLines o;
    for (const auto& t : c.takes) record_output(o, t, "本地", Stream::Out, kT0);
    EXPECT_EQ(lines_of(o), c.want) << c.name;
    EXPECT_EQ(o.out.text, c.partial) << c.name;
    // The time is set by a kept line, so text that is only held leaves it unset.
    EXPECT_EQ(o.first_output_at.has_value(), !c.want.empty()) << c.name;
  }
}

TEST(RecordOutput, LongLinesCutAtFiveHundredCharactersWhateverTheTakes) {
  testing::QuietLog q;
  std::string line;
  for (int i = 0; i < 700; ++i) line += "é";
  std::string want;
  for (int i = 0; i < 500; ++i) want += "é";
  want += "…";
  OutputLines whole;
  record_output(whole, line + "\nnext\n", "本地", Stream::Out, kT0);
  EXPECT_EQ(lines_of(whole), (std::vector<std::string>{want, "next"}));
  // The same line in parts with no line feed yet: shown once it passes
  // the cut, its rest dropped up to the line feed.
  OutputLines parts;
  // é is two bytes, so 1400 bytes go in as 14 parts of 50 whole characters; the cut counts
  // characters, not bytes.
  for (std::size_t i = 0; i < line.size(); i += 100) record_output(parts, line.substr(i, 100), "本地", Stream::Out, kT0);
  record_output(parts, "\nnext\n", "本地", Stream::Out, kT0);
  EXPECT_EQ(lines_of(parts), (std::vector<std::string>{want, "next"}));
}

TEST(RecordOutput, BareCarriageReturnsCannotGrowThePartialLine) {
  testing::QuietLog q;
  OutputLines o;
  for (int i = 0; i < 20000; ++i) record_output(o, "progress 42%\r", "本地", Stream::Err, kT0);
  // 260000 bytes go in without a line feed. A UTF-8 character has at most four bytes, so the bound
  // is the line cut in bytes plus a little. The one line is the cut one, shown once.
  EXPECT_LE(o.err.text.size(), 4 * kLineChars + 32);
  EXPECT_EQ(o.lines.size(), 1u);
  EXPECT_TRUE(o.out.text.empty());
}

TEST(RecordOutput, KeepsTheNewestTwoHundredLinesPerProcess) {
  testing::QuietLog q;
  OutputLines o;
  std::string text;
  for (int i = 0; i < 250; ++i) text += "line " + std::to_string(i) + "\n";
  record_output(o, text, "本地", Stream::Out, kT0);
  ASSERT_EQ(o.lines.size(), kLinesKept);
  EXPECT_EQ(o.lines.front(), "line 50");
  EXPECT_EQ(o.lines.back(), "line 249");
}

TEST(RecordOutput, WritesEachKeptLineWithItsLabel) {
  std::vector<std::string> logged;
  // The sink holds a reference to logged, so it is taken off before the test ends. The blank
  // second line is neither kept nor logged.
  set_log_sink([&](std::string_view l) { logged.emplace_back(l); });
  OutputLines o;
  record_output(o, "up\n\n", "远程", Stream::Out, kT0);
  set_log_sink(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("[run:远程] up", 0), 0u);
}

TEST(OutputTail, LastSixLinesAndFourHundredCharacters) {
  std::deque<std::string> seven{"1", "2", "3", "4", "5", "6", "7"};
  EXPECT_EQ(output_tail(seven), "2\n3\n4\n5\n6\n7");
  EXPECT_EQ(output_tail({}), "");
  std::deque<std::string> long_one{std::string(500, 'x')};
  EXPECT_EQ(output_tail(long_one), std::string(400, 'x') + "…");
}

}  // namespace
}  // namespace tavix::runs
