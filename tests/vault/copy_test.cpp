// Copying secrets through the rows: which copies are armed, the texts of a
// refused copy, and the delayed clear and the clear on lock against a fake
// clipboard whose sequence numbers show whose write is on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "rows_support.h"
#include "vault/totp.h"

namespace tavix::vault {
namespace {

using testing::Answer;
using testing::SecretRows;

// Two entries cover the cases: "e1" has a value for every selector and three custom fields, while
// "e2" has only a title, so its selectors hit the empty paths. Each test block builds its own
// instance, so the clipboard number, the timers and the clear generation start afresh and can be
// compared with absolute values.
struct CopyRows : SecretRows {
  CopyRows() {
    EntryList entries;
    Entry e = testing::make_entry("e1", "Mail");
    e.username = secret("me@example.org");
    e.password = secret("hunter2-pw");
    e.url = secret("https://mail.example.org");
    e.totp = secret("JBFHX9CSUMMI2IFV");
    // The tests address these fields by position: 0 is hidden and filled, 1 is plain, 2 is hidden
    // but empty. A field inserted before them shifts every index used below, and a fourth one
    // makes index 3 valid, which the refusal test needs to be out of range.
    e.fields.push_back(Field{secret("PIN"), secret("1234"), true});
    e.fields.push_back(Field{secret("Note"), secret("plain"), false});
    e.fields.push_back(Field{secret("Empty"), secret(""), true});
    entries.push_back(e);
    Entry empty = testing::make_entry("e2", "Bare");
    entries.push_back(empty);
    h.make_cheap_vault(std::move(entries));
    (void)h.core->vault_touch();
  }
  // The payload is put together by hand, so both strings go through quoted to stay valid JSON; an
  // empty selector still reaches the row as an empty string.
  Answer copy(std::string_view field, std::string_view id = "e1") {
    return call("vault_copy", "{\"id\":" + testing::quoted(id) + ",\"field\":" + testing::quoted(field) + "}");
  }
  Answer copy_field(std::uint32_t index, std::string_view id = "e1") {
    return call("vault_copy_field", "{\"id\":" + testing::quoted(id) + ",\"index\":" + std::to_string(index) + "}");
  }
};

TEST(VaultCopy, WhatEachSelectorCopiesAndWhetherItArms) {
  CopyRows r;
  // The expected code comes from the same test clock, milliseconds turned into seconds. The clock
  // does not move during this test, so the row computes its code for the same moment.
  const std::string code = totp_code("JBFHX9CSUMMI2IFV", r.h.now_ms.load() / 1000)->code;
  struct Case {
    std::string field;
    std::string value;
    // Selectors match by exact case and fall back to the password. So "URL" is not the address but
    // an unknown name, which copies hunter2-pw and arms it, while "url" copies the address and
    // arms nothing.
    bool armed;
  } cases[] = {{"password", "hunter2-pw", true}, {"Password", "hunter2-pw", true}, {"pw", "hunter2-pw", true},
               {"", "hunter2-pw", true},         {"url", "https://mail.example.org", false},
               {"username", "me@example.org", false}, {"totp", code, true}, {"URL", "hunter2-pw", true}};
  for (const auto& c : cases) {
    // The generation carries over from case to case, so it is read again before each copy; whether
    // it moved is what tells an armed copy from a plain one.
    const std::uint64_t gen = r.h.core->clip_generation();
    auto a = r.copy(c.field);
    ASSERT_TRUE(a.ok) << c.field << ": " << a.json;
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(r.clip.holds(), c.value) << c.field;
    EXPECT_EQ(r.clip.hinted, c.armed) << c.field << ": the secret hint";
    EXPECT_EQ(r.h.core->clip_generation() != gen, c.armed) << c.field;
    if (c.armed) {
      EXPECT_EQ(r.h.core->clip_armed_seq(), r.clip.seq) << c.field;
    }
  }

  // The hidden mark alone decides here: the hidden PIN is armed and the plain note is not.
  struct FieldCase {
    std::uint32_t index;
    const char* value;
    bool armed;
  } fields[] = {{0, "1234", true}, {1, "plain", false}};
  for (const auto& c : fields) {
    const std::uint64_t gen = r.h.core->clip_generation();
    ASSERT_TRUE(r.copy_field(c.index).ok);
    EXPECT_EQ(r.clip.holds(), c.value);
    EXPECT_EQ(r.h.core->clip_generation() != gen, c.armed) << c.index;
  }
}

TEST(VaultCopy, RefusedCopiesArmNothingAndLeaveTheClipboard) {
  CopyRows r;
  // Foreign text goes on first, so a refused copy that wrote or cleared anything would show in the
  // text or in the write count.
  r.clip.user_copies("mine");
  struct Case {
    std::string row, payload, error;
  } cases[] = {
      {"vault_copy", R"({"id":"e2","field":"password"})", "这一项是空的"},
      {"vault_copy", R"({"id":"e2","field":"totp"})", "动态口令密钥不正确"},
      {"vault_copy", R"({"id":"nope","field":"password"})", "条目不存在"},
      {"vault_copy_field", R"({"id":"e1","index":3})", "条目不存在"},  // index == number of fields
      {"vault_copy_field", R"({"id":"e1","index":2})", "这一项是空的"},
      {"vault_copy_field", R"({"id":"e2","index":0})", "条目不存在"},
  };
  // An index past the end gets the same text as an unknown id, but an existing field with no value
  // gets the "empty" text. For "e1", index 2 is therefore a different refusal from index 3.
  for (const auto& c : cases) {
    auto a = r.call(c.row, c.payload);
    EXPECT_FALSE(a.ok) << c.payload;
    EXPECT_EQ(a.json, testing::quoted(c.error)) << c.payload;
  }
  // A negative index cannot go through copy_field, which takes an unsigned number, so the payload
  // is written out. Only the refusal is pinned, not its text.
  EXPECT_FALSE(r.call("vault_copy_field", R"({"id":"e1","index":-1})").ok);
  EXPECT_EQ(r.clip.holds(), "mine");
  EXPECT_EQ(r.clip.writes, 0);
  EXPECT_EQ(r.h.core->clip_generation(), 0u);
  EXPECT_EQ(r.h.core->clip_armed_seq(), 0u);

  // The id, selector and index used next would all copy from an open vault, so the lock alone
  // causes these refusals.
  r.h.core->lock_vault();
  EXPECT_EQ(r.copy("password").json, testing::quoted("已锁定"));
  EXPECT_EQ(r.copy_field(0).json, testing::quoted("已锁定"));
  EXPECT_EQ(r.clip.holds(), "mine");
}

TEST(VaultCopy, DelayedClearEmptiesOnlyTheVaultsOwnLastCopy) {
  {  // Nothing else happens: empty after 30 s, not before.
    CopyRows r;
    ASSERT_TRUE(r.copy("password").ok);
    r.advance_secs(29);
    EXPECT_EQ(r.clip.holds(), "hunter2-pw");
    r.advance_secs(1);
    EXPECT_EQ(r.clip.holds(), std::nullopt);
    EXPECT_EQ(r.clip.clears, 1);
  }
  {  // The user copies something else within the delay: it stays.
    CopyRows r;
    ASSERT_TRUE(r.copy("password").ok);
    // The clock then reaches second 65, well past the clear due at second 30, so the text has
    // outlived the clear and not merely come before it.
    r.advance_secs(5);
    r.clip.user_copies("my text");
    r.advance_secs(60);
    EXPECT_EQ(r.clip.holds(), "my text");
  }
  {  // The username copied within the delay stays.
    CopyRows r;
    ASSERT_TRUE(r.copy("password").ok);
    r.advance_secs(5);
    // This copy arms nothing, yet it takes the armed password's place on the clipboard, so the
    // clear still due from the first copy must leave it alone.
    ASSERT_TRUE(r.copy("username").ok);
    r.advance_secs(60);
    EXPECT_EQ(r.clip.holds(), "me@example.org");
  }
  {  // Two armed copies 10 s apart: emptied 30 s after the second.
    CopyRows r;
    ASSERT_TRUE(r.copy("password").ok);
    r.advance_secs(10);
    ASSERT_TRUE(r.copy_field(0).ok);
    // Now 30 s after the first copy, the moment its own clear would have been due, and the second
    // value must survive it. The 9 s and 1 s steps then reach second 40, which is 30 s after the
    // second copy.
    r.advance_secs(20);
    EXPECT_EQ(r.clip.holds(), "1234");
    r.advance_secs(9);
    EXPECT_EQ(r.clip.holds(), "1234");
    r.advance_secs(1);
    EXPECT_EQ(r.clip.holds(), std::nullopt);
  }
  {  // Armed with the number the write returned: another program's copy
     // landing right after it is not taken for the vault's.
    CopyRows r;
    r.clip.snatch_after_write = true;
    ASSERT_TRUE(r.copy("password").ok);
    // The other program's write takes the next number: if the vault's write got n, the clipboard
    // now stands at n + 1 and the armed number must still be n. Reading the current number after
    // the write would give n + 1 and claim the foreign text.
    EXPECT_EQ(r.h.core->clip_armed_seq(), r.clip.seq - 1);
    r.advance_secs(30);
    EXPECT_EQ(r.clip.holds(), "someone else");
    r.h.core->lock_vault();
    r.advance_secs(0);
    EXPECT_EQ(r.clip.holds(), "someone else");
  }
}

TEST(VaultCopy, LockTakesTheArmedCopyBackAtOnce) {
  {  // Delay 0: no timer; the copy stays until the lock, which empties it.
    CopyRows r;
    r.clip_clear = 0;
    ASSERT_TRUE(r.copy("password").ok);
    EXPECT_EQ(r.timers.pending(), 0u);
    r.advance_secs(3600 - 1);
    EXPECT_EQ(r.clip.holds(), "hunter2-pw");
    ASSERT_TRUE(r.call("vault_lock", "{}").ok);
    r.advance_secs(0);
    EXPECT_EQ(r.clip.holds(), std::nullopt);
  }
  {  // A lock within the delay empties at once; the delayed clear is void.
    CopyRows r;
    ASSERT_TRUE(r.copy("totp").ok);
    r.advance_secs(3);
    ASSERT_TRUE(r.call("vault_lock", "{}").ok);
    r.advance_secs(0);
    EXPECT_EQ(r.clip.holds(), std::nullopt);
    // The text alone could not show a clear that ran and left "later" in place, so the number of
    // attempts is kept and compared as well.
    const int calls = r.clip.clear_calls;
    r.clip.user_copies("later");
    r.advance_secs(60);
    EXPECT_EQ(r.clip.holds(), "later");
    EXPECT_EQ(r.clip.clear_calls, calls) << "the voided clear still ran";
    // A second lock, and a lock with nothing armed since, start nothing.
    const std::size_t timers = r.timers.set_count;
    // The vault is already locked here. The unlock and second lock below are a real change of
    // state with nothing armed in between; neither way may set a timer.
    r.h.core->lock_vault();
    ASSERT_TRUE(r.call("vault_unlock", std::string(R"({"password":")") + testing::kTestPassword + "\"}").ok);
    r.h.core->lock_vault();
    EXPECT_EQ(r.timers.set_count, timers);
  }
  {  // A username copy is not armed: the lock leaves it.
    CopyRows r;
    ASSERT_TRUE(r.copy("username").ok);
    r.h.core->lock_vault();
    r.advance_secs(60);
    EXPECT_EQ(r.clip.holds(), "me@example.org");
  }
  {  // A lock between the lookup and the arming: taken back at the arming.
    CopyRows r;
    // The row's work is split into its two halves, pick_copy for the lookup and put_copy for the
    // write and the arming, so that a lock can fall between them. The value has already left the
    // vault, so the write still succeeds and has to be undone.
    auto pick = r.h.core->pick_copy("e1", "password");
    ASSERT_TRUE(pick.ok());
    r.h.core->lock_vault();
    ASSERT_TRUE(r.h.core->put_copy(*pick).ok());
    r.advance_secs(0);
    EXPECT_EQ(r.clip.holds(), std::nullopt);
    EXPECT_TRUE(pick->value.empty()) << "the copied value is wiped after the write";
  }
}

TEST(VaultCopy, FailedClearsAreLoggedOnce) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  CopyRows r;
  r.clip.fail_clears = true;
  ASSERT_TRUE(r.copy("password").ok);
  r.advance_secs(30);
  // The first clear failed on the timer; this copy arms again so that the lock has something to
  // take back and fails on its own path.
  ASSERT_TRUE(r.copy("password").ok);
  r.h.core->lock_vault();
  r.advance_secs(0);
  set_log_sink(nullptr);
  std::vector<std::string> vault_lines;
  for (const auto& l : lines)
    if (l.rfind("[vault]", 0) == 0) vault_lines.push_back(l);
  // One line for each of the two failures, each with its own text. A failed clear that logged once
  // more on a further attempt would push the count past two.
  ASSERT_EQ(vault_lines.size(), 2u);
  EXPECT_EQ(vault_lines[0], "[vault] 自动清空剪贴板失败：剪贴板被其他程序占用");
  EXPECT_EQ(vault_lines[1], "[vault] 锁定时没能把密码从剪贴板拿回来：剪贴板被其他程序占用");
}

TEST(VaultCopy, AFailedWriteIsTheAnswerAndArmsNothing) {
  CopyRows r;
  {
    // A second core takes the harness environment with a clipboard write that fails every time.
    // Its delayed work goes to the fixture's timers, so an arming by mistake would show up there
    // as pending.
    VaultEnv e = r.h.env();
    e.clip_write = [](std::string_view, bool) -> Result<std::uint32_t> { return err("剪贴板被其他程序占用"); };
    e.after = [&](std::chrono::milliseconds d, std::function<void()> fn) { r.timers.after(d, std::move(fn)); };
    VaultCore core(std::move(e));
    // The open vault is put straight into memory, with no file or password, because pick_copy
    // needs only the entries held in the state.
    core.with_state([&](std::optional<UnlockedVault>& s) {
      UnlockedVault v;
      v.entries.push_back(testing::make_entry("x", "t"));
      v.entries.back().password = secret("pw");
      s.emplace(std::move(v));
    });
    auto pick = core.pick_copy("x", "password");
    ASSERT_TRUE(pick.ok());
    Status st = core.put_copy(*pick);
    EXPECT_EQ(st.error(), "剪贴板被其他程序占用");
    EXPECT_EQ(core.clip_generation(), 0u);
    EXPECT_EQ(r.timers.pending(), 0u);
  }
}

}  // namespace
}  // namespace tavix::vault
