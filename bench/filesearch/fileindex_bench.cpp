// The file index against plocate on one generated tree (run.sh drives it):
//   bench_fileindex_bench gen <tree> <entries>   makes the tree
//   bench_fileindex_bench run <tree> <plocate db> <work folder>
//   bench_fileindex_bench table <entries>        queries on a table in memory
//   bench_fileindex_bench load <saved table>     a saved table's read, decode, first query
// prints one line per measure and a verdict per target; exits 1 when a
// target is missed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fileindex/file_index.h"
#include "core/fileio.h"
#include "fileindex/table.h"
#include "fileindex/table_file.h"
#include "filesearch/file_search.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace tavix;

namespace {

// Measured on the steady clock, so a change of the system time during a run cannot distort a
// result.
double ms_since(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

// Takes a copy, so the caller's samples keep their order, and picks the nearest rank without
// interpolating; v needs at least one value. With 15 samples, p = 0.95 gives 0.95 * 14 + 0.5 =
// 13.8, so index 13, the second largest; p = 0.5 gives index 7, the true middle.
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Words and extensions of a user's files, so that queries of every length
// match a realistic share of the names.
const std::vector<std::string> kWords = {"holiday", "photo", "report", "invoice", "notes", "draft", "final",
                                         "backup", "vacation", "budget", "meeting", "summary", "project",
                                         "camera", "music", "track", "album", "letter", "scan", "data"};
// Two of the twelve, jpg and png, are in the image list of the category query, so about one file
// in six can match it.
const std::vector<std::string> kExts = {"jpg", "png", "txt", "pdf", "mp3", "mp4", "docx", "cpp", "h", "json", "md", "zip"};

// Makes the tree on disk for a later run. Folders are queued in the order they are made, and each
// visit fills one folder and queues up to three more.
int gen(const fs::path& root, std::size_t entries) {
  // The fixed seed makes repeated calls of one build draw the same tree. The operands of the +
  // that builds a name may be evaluated in another order by another compiler, which changes the
  // names.
  std::mt19937 rng(42);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  std::vector<fs::path> folders{root};
  fs::create_directories(root);
  // The root counts as the first entry. Both inner loops test made as well, so the total stops
  // exactly at entries even in the middle of a folder.
  std::size_t made = 1;
  std::size_t at = 0;
  while (made < entries) {
    // The queue grows faster than it is used: after the first full visit at is 1 and there are 4
    // folders. The modulo therefore does not wrap back to a filled folder.
    fs::path dir = folders[at % folders.size()];
    ++at;
    // Breadth first, about ten files and three folders in each folder:
    // some ten levels for a million entries.
    int files = 6 + static_cast<int>(rng() % 9);
    for (int i = 0; i < files && made < entries; ++i, ++made) {
      std::string name = pick(kWords) + (rng() % 2 ? " " : "_") + pick(kWords) + " " + std::to_string(rng() % 1000) +
                         "." + pick(kExts);
      // Sizes without blocks: a sparse file of the size.
      { std::ofstream(dir / name); }
      // Growing the empty file sets its size, 0 to 999999 bytes, without writing data, so a
      // million entries need little disk space.
      fs::resize_file(dir / name, rng() % 1000000);
    }
    for (int i = 0; i < 3 && made < entries; ++i, ++made) {
      // The running number makes each folder name unique, so create_directory does not meet an
      // existing folder in a fresh tree.
      fs::path sub = dir / (pick(kWords) + "-" + std::to_string(made));
      fs::create_directory(sub);
      folders.push_back(sub);
    }
  }
  std::printf("generated %zu entries, %zu folders\n", made, folders.size());
  return 0;
}

// Runs a shell command, returns its standard output.
std::string capture(const std::string& cmd) {
  std::string out;
  // popen goes through a shell, so each time measured around capture includes a shell's start as
  // well as the command. A failed popen gives the same empty string as a command that prints
  // nothing, and the exit status is dropped.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Single quotes stop the shell from interpreting anything inside. A quote in the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One search in both forms: text and cat go to our search, while plocate_args is pasted into a
// shell command as it stands and must bring its own quotes.
struct Query {
  const char* what;
  std::string text;
  std::string cat;
  std::string plocate_args;  // after -d db -i
};

// Measures scan, memory, queries, change detection and reload in turn. A missed target only clears
// ok, so the later measures are still printed; a search that returns an error ends the run at
// once.
int run(const fs::path& tree, const std::string& db, const fs::path& work) {
  bool ok = true;
  fs::create_directories(work);
  fs::path saved = work / "file-index.bin";
  // A table left by an earlier run would be loaded at the start, and the time below would no
  // longer be that of a first scan.
  fs::remove(saved);

  // First scan, against find on one thread.
  fileindex::FileIndexOptions o;
  o.roots = {tree.string()};
  o.saved = saved;
  auto index = std::make_unique<fileindex::FileIndex>(o);
  auto t0 = Steady::now();
  index->start();
  while (index->walks_done() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The loop above polls every 2 ms, so the scan time can be too high by about that much.
  double scan = ms_since(t0);
  // find runs second and so profits from directory data the scan has already brought into the
  // kernel's cache. Printing size and time makes it stat the entries instead of only listing
  // names.
  t0 = Steady::now();
  (void)capture("find " + quote(tree.string()) + " -printf '%s %T@ %y %p\\n' >/dev/null");
  double find = ms_since(t0);
  std::size_t entries = index->entries();
  double per_entry = static_cast<double>(index->memory_bytes()) / static_cast<double>(entries);
  std::printf("entries %zu\nfirst scan %.0f ms, find %.0f ms, ratio %.2f (target <= 1.5)\n", entries, scan, find,
              scan / find);
  std::printf("memory %.1f bytes per entry (target <= 96)\n", per_entry);
  ok = ok && scan <= 1.5 * find && per_entry <= 96;

  filesearch::FileSearchDeps d;
  // The search gets a plain pointer through its callback and does not own the index, so files has
  // to be destroyed before index.
  fileindex::FileIndex* idx = index.get();
  d.engine = [idx] { return idx->engine(); };
  auto files = std::make_unique<filesearch::FileSearch>(std::move(d));

  // The same extensions as in table_only's category query. The single quotes around the pattern in
  // the query list keep the shell from treating | as a pipe.
  const std::string ext_re = "\\.(jpg|jpeg|png|gif|bmp|webp|svg|ico|tif|tiff|heic)$";
  // With -b plocate matches the last part of the path only. The two-word query leaves it out and
  // matches whole paths.
  std::vector<Query> queries = {
      {"1 char", "a", "all", "-b a"},
      {"2 chars", "ho", "all", "-b ho"},
      {"3 chars", "pho", "all", "-b pho"},
      {"8 chars", "vacation", "all", "-b vacation"},
      {"two words", "holiday photo", "all", "holiday photo"},
      {"category", "camera", "image", "-b --regex 'camera[^/]*" + ext_re + "'"},
  };
  constexpr int kRounds = 15;
  std::vector<double> ratios, all_ours;
  for (const auto& q : queries) {
    std::vector<double> ours, theirs;
    std::uint32_t total = 0;
    std::string their_count;
    for (int r = 0; r < kRounds; ++r) {
      t0 = Steady::now();
      auto res = files->run_file_search(q.text, q.cat, false, 200, filesearch::Requester::Panel);
      ours.push_back(ms_since(t0));
      if (!res.ok()) {
        std::printf("%s: %s\n", q.what, res.error().c_str());
        return 1;
      }
      total = res->total;
      // Our single call returns both the total and up to 200 rows. plocate needs two calls for
      // that, one with -c and one with -l 200, and both are in its time.
      t0 = Steady::now();
      their_count = capture("plocate -d " + quote(db) + " -i -c " + q.plocate_args);
      (void)capture("plocate -d " + quote(db) + " -i -l 200 " + q.plocate_args + " >/dev/null");
      theirs.push_back(ms_since(t0));
    }
    double mo = pct(ours, 0.5), mt = pct(theirs, 0.5);
    ratios.push_back(mo / mt);
    all_ours.insert(all_ours.end(), ours.begin(), ours.end());
    while (!their_count.empty() && their_count.back() == '\n') their_count.pop_back();
    // The two match counts are printed side by side for comparison by eye; they do not enter the
    // verdict.
    std::printf("%-10s ours %7.1f ms (p95 %7.1f, %u matches)  plocate %7.1f ms (%s matches)  ratio %.2f\n", q.what,
                mo, pct(ours, 0.95), total, mt, their_count.c_str(), mo / mt);
  }
  // Six ratios give 0.5 * 5 + 0.5 = 3, so the median is the fourth smallest, the upper of the two
  // middle values.
  double median_ratio = pct(ratios, 0.5), max_ratio = *std::max_element(ratios.begin(), ratios.end());
  double p95 = pct(all_ours, 0.95);
  std::printf("median ratio %.2f (target <= 1.0), highest %.2f (target <= 1.5), p95 %.1f ms (target < 50)\n",
              median_ratio, max_ratio, p95);
  ok = ok && median_ratio <= 1.0 && max_ratio <= 1.5 && p95 < 50;

  // A created file in a watched folder, until a query finds it.
  auto watched = index->watched_folders();
  std::vector<double> seen;
  for (int i = 0; i < 20 && !watched.empty(); ++i) {
    // The closing q keeps zzfresh1 from being the beginning of zzfresh10, since a query must find
    // exactly one file. The files stay in the tree, so this measure needs a tree that no earlier
    // run has used.
    std::string name = "zzfresh" + std::to_string(i) + "q";
    // The large prime step spreads the files over the watched folders: with 1000 folders, the
    // first three go to 0, 919 and 838.
    fs::path f = fs::path(watched[(i * 7919) % watched.size()]) / (name + ".txt");
    t0 = Steady::now();
    std::ofstream(f) << "x";
    for (;;) {
      auto a = index->query(name, false, 10);
      if (a && a->total == 1) break;
      // After 5 s the wait ends and the long time is kept as a sample. Of 20 samples p95 takes the
      // second largest, so one such timeout does not miss the target, but two do.
      if (ms_since(t0) > 5000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    seen.push_back(ms_since(t0));
  }
  // With no watched folder nothing was measured, and the huge value makes the target count as
  // missed.
  double seen95 = seen.empty() ? 1e9 : pct(seen, 0.95);
  std::printf("created file found: median %.1f ms, p95 %.1f ms (target <= 1000)\n", pct(seen, 0.5), seen95);
  ok = ok && seen95 <= 1000;

  // The saved table: written at the stop, read at the next start.
  files.reset();
  // The search that points into the index is already gone here. The stop has to come before the
  // size is read, as it writes the file.
  index->stop();
  index.reset();
  std::printf("saved table %.1f MB\n", static_cast<double>(fs::file_size(saved)) / 1e6);
  auto again = std::make_unique<fileindex::FileIndex>(o);
  t0 = Steady::now();
  again->start();
  auto first = again->query("vacation", false, 200, std::chrono::seconds(30));
  double load = ms_since(t0);
  // Only while no walk has ended is it certain that the answer came from the saved table. The note
  // tells the reader and leaves the verdict as it is.
  std::printf("saved table loaded and answering in %.0f ms (target < 500)%s\n", load,
              first && again->walks_done() == 0 ? "" : " (the walk had already ended: not measured)");
  ok = ok && first && load < 500;
  again->stop();
  std::printf("%s\n", ok ? "all targets met" : "a target was missed");
  return ok ? 0 : 1;
}

// The queries alone on a table made in memory like the generated tree:
// what a query costs without the disk or the other process.
int table_only(std::size_t entries) {
  // Same seed, word lists and branching as gen, but entries go straight into the table.
  std::mt19937 rng(42);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  fileindex::Table t;
  std::vector<std::uint32_t> folders{t.add_root("/tmp/tree", {true, 0, 1})};
  std::size_t made = 1, at = 0;
  while (made < entries) {
    std::uint32_t dir = folders[at++ % folders.size()];
    int files = 6 + static_cast<int>(rng() % 9);
    for (int i = 0; i < files && made < entries; ++i, ++made)
      t.add(dir, pick(kWords) + (rng() % 2 ? " " : "_") + pick(kWords) + " " + std::to_string(rng() % 1000) + "." + pick(kExts),
            {false, static_cast<std::int64_t>(rng() % 1000000), 1});
    for (int i = 0; i < 3 && made < entries; ++i, ++made)
      folders.push_back(t.add(dir, pick(kWords) + "-" + std::to_string(made), {true, 0, 1}));
  }
  // Comes after the last add and before the first query. The query after it is not timed, so its
  // one-time work stays out of the first sample.
  t.finish_bulk();
  (void)t.query(fileindex::parse_query("x"), false, 1);  // the path order
  std::printf("table of %zu entries, %.1f bytes each\n", t.live(), static_cast<double>(t.memory_bytes()) / t.live());
  struct Q {
    const char* text;
    bool path;
  };
  // Only the two-word query searches paths, as in run. The category is spelled out as query text,
  // because no FileSearch is there to add it.
  for (Q q : {Q{"a", false}, Q{"ho", false}, Q{"pho", false}, Q{"vacation", false}, Q{"holiday photo", true},
              Q{"camera file: ext:jpg;jpeg;png;gif;bmp;webp;svg;ico;tif;tiff;heic", false}}) {
    std::vector<double> times;
    std::uint32_t total = 0;
    for (int r = 0; r < 15; ++r) {
      auto t0 = Steady::now();
      // Parsing the text is part of the measured time.
      total = t.query(fileindex::parse_query(q.text), q.path, 200).total;
      times.push_back(ms_since(t0));
    }
    std::printf("%-14s median %6.1f ms  p95 %6.1f ms  (%u matches)\n", q.text, pct(times, 0.5), pct(times, 0.95), total);
  }
  return 0;
}

// A saved table read and decoded, then its first query: the parts of a
// start from a saved table, without the thread that does them.
int load_only(const fs::path& saved) {
  // Each round is printed by itself, since the first may read from the disk and later ones from
  // the page cache.
  for (int r = 0; r < 5; ++r) {
    auto t0 = Steady::now();
    FileRead f = read_file(saved);
    double read = ms_since(t0);
    if (f.status != ReadStatus::Ok) {
      std::printf("%s: %s\n", saved.c_str(), f.error.c_str());
      return 1;
    }
    t0 = Steady::now();
    auto t = fileindex::decode_table(f.bytes);
    double decode = ms_since(t0);
    if (!t.ok()) {
      std::printf("%s: %s\n", saved.c_str(), t.error().c_str());
      return 1;
    }
    // The table is decoded anew in each round, so work put off until a first query shows up here
    // every time.
    t0 = Steady::now();
    auto a = t->query(fileindex::parse_query("vacation"), false, 200);
    double query = ms_since(t0);
    std::printf("read %.0f ms, decode %.0f ms, first query %.0f ms (%u matches)\n", read, decode, query, a.total);
  }
  return 0;
}

}  // namespace

// A mode runs only with its exact number of arguments; anything else prints the usage and returns
// 2, apart from the 1 of a failed run. std::stoul stops at the first character that is no digit,
// so 1e6 is read as 1.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 4) return gen(argv[2], std::stoul(argv[3]));
  if (mode == "run" && argc == 5) return run(argv[2], argv[3], argv[4]);
  if (mode == "table" && argc == 3) return table_only(std::stoul(argv[2]));
  if (mode == "load" && argc == 3) return load_only(argv[2]);
  std::fprintf(stderr, "usage: %s gen <tree> <entries> | run <tree> <plocate db> <work folder> | table <entries> | load <saved table>\n", argv[0]);
  return 2;
}
