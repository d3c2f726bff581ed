#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "notes/note_files.h"
#include "notes/search.h"
#include "notes/tree.h"
#include "notes_fixture.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "vault/text.h"
#include "platform/test_gate.h"
#include "support/call_recorder.h"

namespace tavix::notes {
namespace {

using testing::NotesRoot;

std::vector<std::string> hit_names(const std::vector<NoteHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.book + "|" + h.name);
  return out;
}

TEST(SearchTerms, SplitAtUnicodeWhiteSpaceAndLowerCase) {
  EXPECT_EQ(search_terms("  Foo\u3000BAR foo "), (std::vector<std::string>{"foo", "bar", "foo"}));
  EXPECT_TRUE(search_terms(" \t\u3000").empty());
}

// The lower-cased text the cache stands for: kept, or the text with A–Z
// lowered where the entry says that is all its mapping does.
std::string lower_of(const NoteCacheEntry& e) {
  if (!e.lower_is_ascii) return e.text_lower;
  EXPECT_TRUE(e.text_lower.empty());
  std::string out = e.text;
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// The cache's lower-casing takes the full mapping only where it must; it
// has to agree with that mapping everywhere, the final sigma's look at its
// neighbours included (through case-ignorable marks, apostrophes and the
// prolonged-sound mark, stopped by spaces, digits and ideographs).
TEST(SearchTerms, NoteLowerCasingAgreesWithTheFullMapping) {
  const std::vector<std::string> table = {
      "", "ABC def", "ΟΔΟΣ 中文", "ΟΔΟΣ中", "ΟΔΟΣ'A", "ΟΔΟΣ.", "ΑΣ\u0301B", "ΑΣ\u0301 B", "Σ", "AΣ1", "中Σ中",
      "İstanbul 中", "ＡＢＣ，ﾃｽﾄ", "ǅ ß ẞ", "ᾼ ﬀ", "ー々Σ", "AΣー中", "x\r\nÄ\n", "\xE4\xB8", "\xE0\x80\x80Σ"};
  for (const auto& s : table) EXPECT_EQ(lower_note_text(s), vault::lower_unicode(s)) << s;
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
  for (const auto& s : {ascii, ascii + "中" + ascii, ascii + "Σ" + ascii}) EXPECT_EQ(lower_note_text(s), vault::lower_unicode(s));
  const std::vector<std::string> pieces = {"Σ", "σ", "A", "a", "'", ".", " ", "\n", "\r", "1", "中", "，", "。", "İ", "Ａ",
                                           "ǅ", "\u0301", "ー", "々", "’", "ß", "Д", "\xF0\x9D\x90\x80", "\u3000", "-"};
  std::mt19937 gen(46);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (int k = static_cast<int>(gen() % 10); k > 0; --k) s += pieces[gen() % pieces.size()];
    ASSERT_EQ(lower_note_text(s), vault::lower_unicode(s)) << s;
  }
}

// What the cache keeps of each note is the note as read_note decodes it
// and its full lower-case mapping, whichever way the worker got there: the
// usual Chinese and English note, a GBK note, and bytes that are nearly
// UTF-8 (an overlong form, a surrogate, a cut-off sequence, a stray byte).
TEST(SearchNoteCache, KeepsTheDecodedTextAndItsLowerCaseForAnyBytes) {
  NotesRoot t;
  std::vector<std::string> bodies = {"Plain ASCII\nLine", "中文，English。\n第二行 Σ", "\xD6\xD0\xCE\xC4 GBK",
                                     "\xE0\x80\x80中", "\xED\xA0\x80中", "中\xE4\xB8", "A\x80" "B", "ΟΔΟΣ 中"};
  const std::vector<std::string> pieces = {"A", "z", " ", "\n", "中", "，", "\xE4", "\xB8", "\xAD", "\xE0", "\xA0",
                                           "\xED", "\x80", "\xC3", "\x84", "Σ", "\xEF\xBF\xBE"};
  std::mt19937 gen(46);
  for (int n = 0; n < 300; ++n) {
    std::string b;
    for (int k = static_cast<int>(gen() % 12); k > 0; --k) b += pieces[gen() % pieces.size()];
    bodies.push_back(b);
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) t.put("书/n" + std::to_string(i) + ".md", bodies[i]);
  NoteCache cache;
  refresh_note_cache(cache, t.root(), "CP936");
  ASSERT_EQ(cache.notes.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const auto& e = cache.notes.at((t.root() / "书" / ("n" + std::to_string(i) + ".md")).string());
    std::string want = decode_note_bytes(bodies[i], "CP936");
    ASSERT_EQ(e.text, want) << i;
    ASSERT_EQ(lower_of(e), vault::lower_unicode(want)) << i;
  }
  EXPECT_EQ(cache.notes.at((t.root() / "书" / "n2.md").string()).text, "中文 GBK");
}

// A first refresh of many folders reads them on several threads beside the
// walk, and more folders than the refresh keeps open at once; a later one
// re-reads only what moved. Either way each entry is its own note's, in its
// own notebook, with the time and size the listing gave.
TEST(SearchNoteCache, ManyFoldersReadBesideTheWalkAndRefreshedInPlace) {
  NotesRoot t;
  const std::vector<std::string> bodies = {"Plain ASCII", "中文，English。\nΣ", "\xD6\xD0\xCE\xC4 GBK", "ΟΔΟΣ", ""};
  struct Note {
    std::string book, name, body;
    long long mtime;
  };
  std::vector<Note> notes;
  for (int b = 0; b < 300; ++b) {
    std::string book = "b" + std::to_string(b / 10) + (b % 10 ? "/s" + std::to_string(b % 10) : "");
    for (int n = 0; n < 1 + b % 3; ++n) {
      std::string name = "n" + std::to_string(b) + "_" + std::to_string(n);
      notes.push_back({book, name, name + " " + bodies[(b + n) % bodies.size()], 1000000 + b * 10 + n});
    }
  }
  auto write_all = [&] {
    for (const auto& n : notes) {
      t.put(n.book + "/" + n.name + ".md", n.body);
      t.set_mtime(n.book + "/" + n.name + ".md", n.mtime);
    }
  };
  auto check = [&](const NoteCache& cache) {
    ASSERT_EQ(cache.notes.size(), notes.size());
    for (const auto& n : notes) {
      auto it = cache.notes.find((t.root() / n.book / (n.name + ".md")).string());
      ASSERT_NE(it, cache.notes.end()) << n.book << "/" << n.name;
      const auto& e = it->second;
      std::string want = decode_note_bytes(n.body, "CP936");
      ASSERT_EQ(e.book, n.book);
      ASSERT_EQ(e.name, n.name);
      ASSERT_EQ(e.text, want);
      ASSERT_EQ(lower_of(e), vault::lower_unicode(want));
      ASSERT_EQ(e.mtime, static_cast<std::uint64_t>(n.mtime));
      ASSERT_EQ(e.size, n.body.size());
    }
  };
  write_all();
  NoteCache cache;
  refresh_note_cache(cache, t.root(), "CP936");
  check(cache);
  for (std::size_t i = 0; i < notes.size(); i += 7) {
    notes[i].body += " 改";
    notes[i].mtime += 1;
  }
  write_all();
  std::filesystem::remove_all(t.root() / "b3");
  std::erase_if(notes, [](const Note& n) { return n.book.starts_with("b3/") || n.book == "b3"; });
  refresh_note_cache(cache, t.root(), "CP936");
  check(cache);
  EXPECT_EQ(hit_names(search_note_cache(cache, {"n17_1"})), std::vector<std::string>{"b1/s7|n17_1"});
}

// Whether a note matches, and the line its snippet shows, are what the
// full lower-case mapping of its text gives, whether the cache kept that
// text or folds A–Z as it compares: terms of letters, of other ASCII, of
// Chinese, at the ends of a line and of the note, across a line break, and
// near matches that fail on a middle byte.
TEST(SearchNoteCache, MatchesAndSnippetsAsTheLowerCasedTextGives) {
  NotesRoot t;
  const std::vector<std::string> pieces = {"Q", "q", "u", "U", "OKKA", "okka", "[", "{", "@", "`", "中", "袋鼠",
                                           "岛", " ", "\n", "\r\n", "Σ", "İ", "Z", "z", "0"};
  const std::vector<std::string> terms = {"quokka", "q", "ok", "[q", "{", "@", "`", "z", "袋鼠岛", "中q", "a\nq",
                                          "σ", "kka", "qu okka", "0q", "u[", "okkaq"};
  std::mt19937 gen(7);
  std::vector<std::string> bodies;
  for (int n = 0; n < 190; ++n) {  // every match within the 200 hits
    std::string b;
    for (int k = static_cast<int>(gen() % 40); k > 0; --k) b += pieces[gen() % pieces.size()];
    // A long note too, past the sixteen-byte steps of the comparison.
    if (n % 10 == 0) b = std::string(static_cast<std::size_t>(gen() % 70), 'x') + b + std::string(gen() % 20, 'Y');
    bodies.push_back(b);
    t.put("书/n" + std::to_string(n) + ".md", b);
  }
  NoteCache cache;
  refresh_note_cache(cache, t.root(), "CP1252");
  for (const auto& term : terms) {
    std::set<std::string> want;
    for (std::size_t n = 0; n < bodies.size(); ++n) {
      if (vault::lower_unicode(bodies[n]).find(term) != std::string::npos) want.insert("n" + std::to_string(n));
    }
    std::set<std::string> got;
    for (const auto& h : search_note_cache(cache, {term})) {
      got.insert(h.name);
      // The snippet is the first line whose lower-cased form holds the term.
      std::string body = bodies[std::stoul(h.name.substr(1))];
      std::string line;
      for (std::size_t at = 0; at <= body.size();) {
        std::size_t nl = body.find('\n', at);
        std::string l = body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (nl != std::string::npos && !l.empty() && l.back() == '\r') l.pop_back();
        if (vault::lower_unicode(l).find(term) != std::string::npos) {
          line = std::string(text::trim(l));
          break;
        }
        if (nl == std::string::npos) break;
        at = nl + 1;
      }
      if (!line.empty() && text::utf8_first_chars(line, 120).size() == line.size()) {
        EXPECT_EQ(h.snippet, line) << term << " in " << h.name;
      }
    }
    EXPECT_EQ(got, want) << term;
  }
}

TEST(SearchNoteCache, RanksOrderAndSnippets) {
  NotesRoot t;
  t.put("书/Alpha Beta.md", "nothing\n");
  t.put("书/alpha.md", "\n  \nfirst line\nbeta here\r\n");
  t.put("书/other.md", "l1\nl2\nl3\nl4\n   ALPHA and beta  \n");
  t.put("书/empty alpha beta.md", "");
  t.put("书/x.markdown", "alpha beta");
  t.put("书/x.md", "alpha beta");
  t.put(".hidden/alpha beta.md", "");
  t.put("书/assets/alpha beta.md", "");
  for (std::string f : {"书/alpha.md", "书/other.md", "书/x.markdown", "书/x.md"}) t.set_mtime(f, 1000);
  t.set_mtime("书/Alpha Beta.md", 500);
  t.set_mtime("书/empty alpha beta.md", 2000);
  NoteCache cache;
  refresh_note_cache(cache, t.root(), "CP1252");
  auto hits = search_note_cache(cache, search_terms("ALPHA beta"));
  EXPECT_EQ(hit_names(hits), (std::vector<std::string>{"书|empty alpha beta", "书|Alpha Beta", "书|alpha",
                                                       "书|other", "书|x", "书|x"}));
  EXPECT_EQ(hits[0].snippet, "");
  EXPECT_EQ(hits[1].snippet, "nothing");
  EXPECT_EQ(hits[2].snippet, "beta here");
  EXPECT_EQ(hits[3].snippet, "ALPHA and beta");
  // A repeated term counts each time.
  auto twice = search_note_cache(cache, search_terms("alpha alpha"));
  EXPECT_EQ(hit_names(twice)[0], "书|empty alpha beta");
}

TEST(SearchNoteCache, SnippetLengthSizeLimitAndChanges) {
  NotesRoot t;
  std::string line120, line121;
  for (int i = 0; i < 120; ++i) line120 += "字";
  line121 = line120 + "x";
  t.put("a.md", "k " + line120.substr(6));
  t.put("b.md", "k " + line121.substr(6));
  t.put("big.md", "k" + std::string(kMaxSearchedNote, ' '));
  NoteCache cache;
  refresh_note_cache(cache, t.root(), "CP1252");
  auto hits = search_note_cache(cache, {"k"});
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) {
    if (h.name == "a") {
      EXPECT_EQ(h.snippet, "k " + line120.substr(6));
    }
    if (h.name == "b") {
      EXPECT_EQ(h.snippet, std::string(text::utf8_first_chars("k " + line121.substr(6), 120)) + "…");
    }
  }
  std::filesystem::resize_file(t.root() / "big.md", kMaxSearchedNote);
  std::filesystem::remove(t.root() / "a.md");
  t.put("b.md", "changed");
  refresh_note_cache(cache, t.root(), "CP1252");
  EXPECT_EQ(hit_names(search_note_cache(cache, {"k"})), std::vector<std::string>{"|big"});
  EXPECT_EQ(hit_names(search_note_cache(cache, {"changed"})), std::vector<std::string>{"|b"});
}

TEST(SearchNoteCache, AtMostTwoHundredHits) {
  NotesRoot t;
  for (int i = 0; i < 205; ++i) t.put("n" + std::to_string(i) + ".md", "w");
  NoteCache cache;
  refresh_note_cache(cache, t.root(), "CP1252");
  EXPECT_EQ(search_note_cache(cache, {"w"}).size(), 200u);
}

// The worker with a hand-driven timer and a gate before each search.
struct Worker {
  std::mutex mu;
  std::vector<std::function<void()>> timers;
  NoteSearch search{"CP1252", [this](std::chrono::milliseconds d, std::function<void()> fn) {
                      EXPECT_EQ(d, std::chrono::milliseconds(10000));
                      std::lock_guard lk(mu);
                      timers.push_back(std::move(fn));
                    }};
  void fire_timers() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lk(mu);
      due.swap(timers);
    }
    for (auto& f : due) f();
  }
};

kernel::Reply reply_into(tavix::testing::CallRecorder& rec, const std::string& name) {
  return kernel::Reply(name, rec.call(name, "{}", "notebook").respond);
}

TEST(NoteSearchWorker, SupersessionWhileTheWorkerIsHeld) {
  NotesRoot t;
  t.put("a.md", "word");
  tavix::testing::Gate entered(1), release(1);
  Worker w;
  std::atomic<int> searches{0};
  w.search.set_before_search([&] {
    if (searches++ == 0) {
      entered.count_down();
      release.wait();
    }
  });
  tavix::testing::CallRecorder rec;
  w.search.submit(t.root(), {"word"}, reply_into(rec, "search_notes"));
  entered.wait();
  w.search.submit(t.root(), {"old"}, reply_into(rec, "search_notes"));
  w.search.submit(t.root(), {"word"}, reply_into(rec, "search_notes"));
  release.count_down();
  auto answers = rec.wait_for(3);
  ASSERT_EQ(answers.size(), 3u);
  int superseded = 0, found = 0;
  for (const auto& a : answers) {
    if (!a.ok && a.json == nlohmann::json("已被更新的输入取代").dump()) ++superseded;
    if (a.ok && a.json.find("\"name\":\"a\"") != std::string::npos) ++found;
  }
  EXPECT_EQ(superseded, 1);
  EXPECT_EQ(found, 2);
}

TEST(NoteSearchWorker, TimeoutAnswersWhileTheWorkerStillWorksAndTheDestructorStopsIt) {
  NotesRoot t;
  tavix::testing::Gate entered(1), release(1);
  tavix::testing::CallRecorder rec;
  {
    Worker w;
    w.search.set_before_search([&] {
      entered.count_down();
      release.wait();
    });
    w.search.submit(t.root(), {"x"}, reply_into(rec, "search_notes"));
    entered.wait();
    w.fire_timers();
    auto a = rec.wait_for(1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_FALSE(a[0].ok);
    EXPECT_EQ(a[0].json, nlohmann::json("笔记搜索超时").dump());
    // Release from another thread once the destructor has asked the stop.
    std::thread late([&] { release.count_down(); });
    late.detach();
  }
  EXPECT_EQ(rec.answers().size(), 1u);  // the late answer is dropped
}

}  // namespace
}  // namespace tavix::notes
