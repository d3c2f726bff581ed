// The record of what this machine's user agreed to run: the first start
// takes over what is there, a changed runnable field is not confirmed, the
// file holds hashes only, a second instance's confirmations are seen, and a
// damaged file or a FIFO in its place confirms nothing and blocks nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/fileio.h"
#include "store/confirmed_runs.h"
#include "support/quiet_log.h"
#include "support/temp_dir.h"

namespace tavix::store {
namespace {

// The name is the same for every item, as it plays no part in a confirmation. Fields not set here
// stay at their defaults.
Item runner(std::string id, std::string kind, std::string command) {
  Item it;
  it.id = std::move(id);
  it.name = "n";
  it.kind = std::move(kind);
  it.command = std::move(command);
  return it;
}

// A missing file reads as an empty text here, so a search that must find nothing proves something
// only together with one that must find something.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ConfirmedRuns, TheFirstStartTakesOverWhatIsThereAndLaterOnesDoNot) {
  testing::TempDir dir;
  auto file = dir / "confirmed_runs.json";
  Item before = runner("a", "local", "echo before");
  {
    // The first instance ends with this block, so the next one can know of the item only through
    // the file.
    ConfirmedRuns c(file);
    ASSERT_TRUE(c.adopt_if_new({before}).ok());
    EXPECT_TRUE(c.confirmed(before));
  }
  ConfirmedRuns again(file);
  Item later = runner("b", "indicator", "");
  later.script = "host.setIndicator({})";
  // Succeeds although it takes over nothing, because the file from the first start exists. The new
  // item then has to be confirmed one by one.
  ASSERT_TRUE(again.adopt_if_new({before, later}).ok());
  EXPECT_TRUE(again.confirmed(before));
  EXPECT_FALSE(again.confirmed(later)) << "an item that arrived after the first start is not taken over";
}

TEST(ConfirmedRuns, EveryRunnableFieldCountsAndOnlyHashesAreKept) {
  testing::TempDir dir;
  ConfirmedRuns c(dir / "confirmed_runs.json");
  ASSERT_TRUE(c.adopt_if_new({}).ok());
  // The odd word in the command is there to be searched for in the file afterwards.
  Item base = runner("a", "remote", "uptime --secret-token-xyz");
  base.host = "me@box";
  base.name = "Box";
  ASSERT_TRUE(c.confirm(base).ok());
  EXPECT_TRUE(c.confirmed(base));
  Item renamed = base;
  renamed.name = "Other";
  renamed.url = "http://x/";
  EXPECT_TRUE(c.confirmed(renamed)) << "fields that run nothing do not matter";
  for (auto change : std::vector<std::function<void(Item&)>>{
           [](Item& i) { i.kind = "local"; }, [](Item& i) { i.command += " ; rm -rf ~"; },
           [](Item& i) { i.script = "x"; }, [](Item& i) { i.host = "evil@box"; },
           [](Item& i) { i.repo = "https://evil/"; }, [](Item& i) { i.entry = "sh"; },
           [](Item& i) { i.id = "b"; }}) {
    // Every change starts from a fresh copy of the confirmed item, so exactly one field differs
    // each time and no change can hide behind another.
    Item changed = base;
    change(changed);
    EXPECT_FALSE(c.confirmed(changed));
  }
  // Fields that meet across a boundary are told apart.
  Item shifted = base;
  // The letter z moves from the end of the command to the start of the host. Written one after the
  // other, both pairs read "uptime --secret-token-xyzme@box", so a hash over the joined text could
  // not tell them apart.
  shifted.command = "uptime --secret-token-xy";
  shifted.host = "zme@box";
  EXPECT_FALSE(c.confirmed(shifted));
  std::string text = slurp(dir / "confirmed_runs.json");
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  EXPECT_EQ(text.find("me@box"), std::string::npos) << text;
  // Finding the hash shows that the file was really written, which gives the two searches above
  // their meaning.
  EXPECT_NE(text.find(run_fields_hash(base)), std::string::npos) << text;
  // This item was not confirmed before; its kind alone decides, although it has a command.
  EXPECT_TRUE(c.confirmed(runner("w", "website", "anything"))) << "a site runs nothing";
}

TEST(ConfirmedRuns, AnEarlierVersionStaysConfirmedForAnUndo) {
  testing::TempDir dir;
  ConfirmedRuns c(dir / "confirmed_runs.json");
  Item v1 = runner("a", "local", "v1");
  ASSERT_TRUE(c.confirm(v1).ok());
  // Together with v1 this makes exactly kConfirmedPerItem versions of one item, so the list is
  // full but nothing has dropped out yet.
  for (int i = 2; i <= static_cast<int>(kConfirmedPerItem); ++i) ASSERT_TRUE(c.confirm(runner("a", "local", "v" + std::to_string(i))).ok());
  EXPECT_TRUE(c.confirmed(v1));
  // One more goes over the limit, and the oldest entry, v1, makes room.
  ASSERT_TRUE(c.confirm(runner("a", "local", "newest")).ok());
  EXPECT_FALSE(c.confirmed(v1)) << "only the newest few are kept";
}

TEST(ConfirmedRuns, ASecondInstanceOnTheFolderSeesTheOthersConfirmations) {
  testing::TempDir dir;
  auto file = dir / "confirmed_runs.json";
  ConfirmedRuns a(file), b(file);
  Item x = runner("x", "local", "x"), y = runner("y", "local", "y");
  ASSERT_TRUE(a.adopt_if_new({}).ok());
  // b is asked once before a confirms, so b has already had a chance to read the file. The answer
  // has to change afterwards, which means b may not rely on what it saw first.
  EXPECT_FALSE(b.confirmed(x));
  ASSERT_TRUE(a.confirm(x).ok());
  EXPECT_TRUE(b.confirmed(x));
  // b writes the whole record, so it has to take in a's entry first; otherwise x would be lost
  // from the file.
  ASSERT_TRUE(b.confirm(y).ok());
  EXPECT_TRUE(a.confirmed(x) && a.confirmed(y)) << "b's write kept a's confirmation";
  EXPECT_TRUE(ConfirmedRuns(file).confirmed(y));
}

TEST(ConfirmedRuns, ADamagedFileOrAFifoConfirmsNothingAndIsNoFirstStart) {
  testing::QuietLog quiet;
  Item x = runner("x", "local", "x");
  // Both rounds get their own folder, the first with a damaged file and the second with a FIFO.
  for (bool fifo : {false, true}) {
    testing::TempDir dir;
    auto file = dir / "confirmed_runs.json";
    if (fifo)
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else
      ASSERT_TRUE(write_file_atomic(file, "{\"x\": [\"" + run_fields_hash(x) + "\"").ok());
    // The damaged text contains the right hash for x and lacks only its closing bracket and brace.
    // Searching it for the hash would confirm x; parsing it does not.
    ConfirmedRuns c(file);
    ASSERT_TRUE(c.adopt_if_new({x}).ok());  // returns: a FIFO is never opened
    EXPECT_FALSE(c.confirmed(x)) << (fifo ? "fifo" : "damaged");
    // A new confirmation has to get past what lies there and leave a file that a fresh instance
    // can read.
    ASSERT_TRUE(c.confirm(x).ok());
    EXPECT_TRUE(ConfirmedRuns(file).confirmed(x));
    // Comparing with !fifo covers both rounds: a .bad copy for the damaged file, none for the
    // FIFO, which holds no content worth keeping.
    EXPECT_EQ(std::filesystem::exists(dir / "confirmed_runs.json.bad"), !fifo) << "the damaged file is kept aside";
  }
}

}  // namespace
}  // namespace tavix::store
