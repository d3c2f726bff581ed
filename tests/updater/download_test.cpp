// The installer's download from the fixture with the real curl: progress,
// the checks of a finished file, the offers that start nothing, and the
// executable test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "i18n/i18n.h"
#include "rig.h"
#include "support/fake_clock.h"
#include "updater/installer_file.h"

namespace tavix::updater {
namespace {
using namespace testing;

const std::string kScript = "#!/bin/sh\necho hello\n";

// A stand-in curl that only notes it was started, then exits with `code`.
fs::path fake_curl(const fs::path& dir, int code) {
  auto p = dir / ("curl-" + std::to_string(code));
  // The script appends its arguments to curl-ran, so the tests can read two things from that file:
  // its existence shows that the program was started, its content shows how.
  std::ofstream(p) << "#!/bin/sh\necho \"$@\" >> '" << (dir / "curl-ran").string() << "'\nexit " << code << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(Download, ProgressRisesThenTheFileIsRecorded) {
  Rig rig(false, [](UpdaterDeps& d) { d.clock = nullptr; });
  // The "#!" head makes the file pass as a runnable script, and the slowed answer leaves time for
  // progress between 0 and 100 to be pushed.
  std::string body = "#!/bin/sh\n" + std::string(200000, '#');
  std::string url = rig.serve_file("/setup", body, {{"rate", 100000}});
  rig.offer("0.3.8", url, body.size(), sha256_of(body));
  rig.check();
  rig.download();
  auto st = rig.up->snapshot();
  EXPECT_EQ(st.error, "");
  EXPECT_EQ(st.progress, 100u);
  auto target = rig.updates() / "TavixDock-0.3.8-setup";
  EXPECT_EQ(st.path, target.string());
  EXPECT_TRUE(fs::exists(target));
  // Rising progress between the forced start (0) and the forced end (100).
  std::vector<std::uint32_t> seen;
  // Pushes made outside a download carry the same progress field, so they are left out; those of
  // the check before it would blur the sequence.
  for (auto& s : rig.seen())
    if (s.downloading) seen.push_back(s.progress);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0u);
  // Equal neighbours pass as sorted. The next line makes sure that the values do not simply jump
  // from start to end.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto p) { return p > 0 && p < 100; }));
  // The request: the user agent, no credentials.
  auto reqs = rig.server.requests("/setup");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0]["headers"].contains("cookie"));
  // Recorded in update.json.
  EXPECT_NE(read_file(rig.json_file()).bytes.find(target.string()), std::string::npos);
  // With a path recorded, another download is a silent no-op.
  std::size_t pushes = rig.push_count();
  rig.up->start_installer_download();
  EXPECT_EQ(rig.push_count(), pushes);
}

TEST(Download, UnknownSizeStaysAtZeroThenHundred) {
  Rig rig;
  std::string url = rig.serve_file("/setup", kScript + std::string(100000, '#'), {{"rate", 100000}});
  // A size of 0 in the offer means unknown: there is no total to work out a percentage from, while
  // the hash is still checked.
  rig.offer("0.3.8", url, 0, sha256_of(kScript + std::string(100000, '#')));
  rig.check();
  rig.download();
  EXPECT_EQ(rig.up->snapshot().error, "");
  for (auto& s : rig.seen())
    if (s.downloading) {
      EXPECT_EQ(s.progress, 0u);
    }
  // The last push is the end of the job, where progress is set to 100 whether or not the size was
  // known.
  EXPECT_EQ(rig.seen().back().progress, 100u);
}

// The checks of a finished file; each failure deletes it.
TEST(Download, FinishedFileChecks) {
  struct Row {
    const char* name;
    std::string body;
    std::uint64_t size;  // 0: the body's own
    std::string sha;     // "=": the body's own
    std::string error;
  };
  std::string mib(1048576, '#');
  // Two bytes are replaced by two, so the length stays 1048576. With a valid script head and a
  // matching hash, the size is the one thing wrong in the first row.
  mib.replace(0, 2, "#!");
  std::string upper = sha256_of(kScript);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string pe = "MZ" + std::string(200, '\0');
  // In the row with 63 characters both hashes in the message look alike, since just the first
  // eight characters are shown and the missing one is at the end.
  for (const Row& r : {
           Row{"wrong size", mib, 1048000, "=", "文件不完整（1048576 / 1048000 字节）"},
           Row{"upper-case hash", kScript, 0, upper, ""},
           Row{"63-character hash", kScript, 0, sha256_of(kScript).substr(0, 63),
               "校验失败（期望 " + sha256_of(kScript).substr(0, 8) + "…，实际 " + sha256_of(kScript).substr(0, 8) + "…）"},
           Row{"other bytes", "#!/bin/sh\necho other\n", 0, "=" , "校验失败（期望 "},
           Row{"empty file", "", 0, "=", "下载到的文件是空的"},
           Row{"windows installer", pe, 0, "=", "这个版本提供的是 Windows 安装包，Linux 上的更新请手动安装"},
           Row{"text file", "release notes\n", 0, "=", "安装包不是可以运行的 Linux 程序"},
           Row{"elf", std::string("\x7f" "ELF\x02\x01", 6) + std::string(100, '\0'), 0, "=", ""},
       }) {
    // A new rig for each row: a path recorded by a row that succeeds would turn the next download
    // into a no-op.
    Rig rig;
    std::string url = rig.serve_file("/setup", r.body);
    std::string sha = r.sha == "=" ? sha256_of(r.body) : r.sha;
    // This row's "=" is overridden with the hash of different bytes, so size and file kind are
    // right and only the hash fails.
    if (std::string(r.name) == "other bytes") sha = sha256_of(kScript + "x");
    // For the empty file this offers size 0, which counts as unknown, and its hash matches as
    // well. The file is refused for being empty, not for a wrong size or hash.
    rig.offer("0.3.8", url, r.size ? r.size : r.body.size(), sha);
    rig.check();
    rig.download();
    auto st = rig.up->snapshot();
    auto target = rig.updates() / "TavixDock-0.3.8-setup";
    if (r.error.empty()) {
      EXPECT_EQ(st.error, "") << r.name;
      EXPECT_EQ(st.path, target.string()) << r.name;
      EXPECT_TRUE(fs::exists(target)) << r.name;
    } else {
      // rfind with position 0 tests for a prefix, which lets the row with other bytes give only
      // the start of its message.
      EXPECT_EQ(st.error.rfind(r.error, 0), 0u) << r.name << ": " << st.error;
      EXPECT_EQ(st.path, "") << r.name;
      EXPECT_EQ(st.progress, 0u) << r.name;
      EXPECT_FALSE(fs::exists(target)) << r.name;
      // After a failure the download can start again at once.
      EXPECT_FALSE(st.downloading);
    }
  }
}

TEST(Download, WindowsInstallerTextInEnglish) {
  LANG_OVERRIDE = LangOverride::English;
  auto text = not_runnable_text(InstallerKind::Windows);
  // The language is put back before the first assertion, which would leave the test on failure and
  // keep English on for the tests after it.
  LANG_OVERRIDE = LangOverride::Unset;
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "This release is a Windows installer; install Linux updates by hand");
}

TEST(Download, CurlExitCodes) {
  // 28 has a text of its own; 22 stands for the codes reported by number.
  for (auto [code, text] : {std::pair{28, std::string("下载超时")}, std::pair{22, std::string("下载失败（curl 22）")}}) {
    tavix::testing::TempDir bin;
    fs::path curl = fake_curl(bin.path(), code);
    Rig rig(false, [&](UpdaterDeps& d) { d.curl_program = curl; });
    rig.offer("0.3.8", "http://127.0.0.1:1/setup", 10, "ab");
    rig.check();
    // A partial file from an earlier try is gone too.
    fs::create_directories(rig.updates());
    rig.download();
    EXPECT_EQ(rig.up->snapshot().error, text);
    EXPECT_EQ(rig.up->snapshot().progress, 0u);
    EXPECT_TRUE(fs::exists(bin / "curl-ran"));
    // The arguments: protocols limited, "--" before the address.
    auto args = read_file(bin / "curl-ran").bytes;
    // A substring is searched for, so other options may come before these. Limiting the protocols
    // of redirects as well keeps a server from sending curl on to, say, a file: address.
    EXPECT_NE(args.find("--proto =http,https --proto-redir =http,https -o " +
                        (rig.updates() / "TavixDock-0.3.8-setup").string() + " -- http://127.0.0.1:1/setup"),
              std::string::npos)
        << args;
  }
}

// Offers that start nothing: no curl, nothing outside updates/, an error of
// our own.
TEST(Download, OffersThatStartNothing) {
  struct Row {
    std::string version;
    std::string url;
    std::string sha;
    std::string error;
  };
  // In each row one thing is wrong: an address curl would read as an option, a scheme that is not
  // for the web, a version that would leave the folder, and plain http with no hash to check the
  // bytes against.
  for (const Row& r : {Row{"0.3.8", "-Kcfg", "ab", "安装包地址不是 http 或 https 地址"},
                       Row{"0.3.8", "file:///etc/passwd", "ab", "安装包地址不是 http 或 https 地址"},
                       Row{"../x", "http://127.0.0.1:1/x", "ab", "版本号不能用作文件名：../x"},
                       Row{"0.3.8", "http://127.0.0.1:1/x", "", "没有校验值的安装包只能通过 https 下载"}}) {
    tavix::testing::TempDir bin;
    fs::path curl = fake_curl(bin.path(), 0);
    Rig rig(false, [&](UpdaterDeps& d) { d.curl_program = curl; });
    // "../x" is newer than 0.3.7 by the version rule? It is not: offered
    // through update.json's reading it would be dropped, so it is set up
    // through a check whose answer the rule lets through.
    std::string version = r.version == "../x" ? "9.9/../../x" : r.version;
    rig.offer(version, r.url, 10, r.sha);
    rig.check();
    // Without an offer the download would be a silent no-op and no curl would run either; this
    // makes sure that the refusal comes from the download.
    ASSERT_TRUE(rig.up->snapshot().info) << r.url;
    rig.download();
    auto st = rig.up->snapshot();
    // The message quotes the version as offered, so the text in the table does not fit this row.
    std::string want = r.version == "../x" ? "版本号不能用作文件名：9.9/../../x" : r.error;
    EXPECT_EQ(st.error, want);
    EXPECT_FALSE(st.downloading);
    // The check before has run by now too, so this also shows that checks do not go through
    // curl_program.
    EXPECT_FALSE(fs::exists(bin / "curl-ran")) << r.url;
    EXPECT_FALSE(fs::exists(rig.config().parent_path() / "x"));
  }
}

TEST(Download, SilentNoOps) {
  // A clock that stands still holds back every push that is not forced.
  tavix::testing::FakeClock clock;
  // The clock is declared before the rig and so outlives the updater, which holds a pointer to it.
  Rig rig(false, [&](UpdaterDeps& d) { d.clock = &clock; });
  // No offer.
  rig.up->start_installer_download();
  EXPECT_EQ(rig.push_count(), 0u);
  // A download running.
  std::string body = kScript + std::string(300000, '#');
  std::string url = rig.serve_file("/setup", body, {{"rate", 300000}});
  rig.offer("0.3.8", url, body.size(), sha256_of(body));
  rig.check();
  rig.up->start_installer_download();
  // The flag is set before start_installer_download() returns, so a second start right after it
  // already finds a download running.
  ASSERT_TRUE(rig.up->snapshot().downloading);
  // Counted after the start, so the push that announces the download is already included.
  std::size_t pushes = rig.push_count();
  rig.up->start_installer_download();
  EXPECT_EQ(rig.push_count(), pushes);
  rig.wait_download();
  // With the clock standing still, progress pushes are held back while the file arrives; the
  // forced one at the end is the single addition.
  EXPECT_EQ(rig.push_count(), pushes + 1);  // the end
  EXPECT_EQ(rig.server.requests("/setup").size(), 1u);
  // A path recorded: the third no-op.
  ASSERT_NE(rig.up->snapshot().path, "");
  rig.up->start_installer_download();
  EXPECT_EQ(rig.push_count(), pushes + 1);
}

TEST(Download, OfferReplacedMeanwhileIsNotRecorded) {
  Rig rig;
  std::string body = kScript + std::string(300000, '#');
  std::string url = rig.serve_file("/setup", body, {{"rate", 300000}});
  rig.offer("0.3.8", url, body.size(), sha256_of(body));
  rig.check();
  rig.up->start_installer_download();
  ASSERT_TRUE(rig.up->snapshot().downloading);
  // The same file is offered under a newer version while the old download is still running, so
  // bytes and hash stay right and only the version differs.
  rig.offer("0.3.9", url, body.size(), sha256_of(body));
  rig.check();
  rig.wait_download();
  auto st = rig.up->snapshot();
  EXPECT_EQ(st.error, "");
  // The finished file belongs to 0.3.8 while the offer now says 0.3.9. Recording its path would
  // present the old installer as the new one, so it is left out, without an error.
  EXPECT_EQ(st.path, "");
  EXPECT_EQ(st.info->version, "0.3.9");
  // The file itself passed its checks and stays on disk; only the record of it is missing.
  EXPECT_TRUE(fs::exists(rig.updates() / "TavixDock-0.3.8-setup"));
}

TEST(DownloadHttps, EmptyHashOnlyOverVerifiedHttps) {
  if (!fs::exists("/usr/bin/openssl")) GTEST_SKIP() << "no openssl";
  Rig rig(true);
  ASSERT_TRUE(rig.server.ok());
  std::string url = rig.serve_file("/setup", kScript);
  // With no hash, the verified connection is all that vouches for the bytes. Rig(true) has called
  // trust_ca(), so the certificate is accepted.
  rig.offer("0.3.8", url, kScript.size(), "");
  rig.check();
  rig.download();
  EXPECT_EQ(rig.up->snapshot().error, "");
  EXPECT_NE(rig.up->snapshot().path, "");
}

TEST(DownloadHttps, RedirectToHttpWithEmptyHashFails) {
  if (!fs::exists("/usr/bin/openssl")) GTEST_SKIP() << "no openssl";
  tavix::testing::ProductServer plain;
  plain.route("GET /setup", {{"body", kScript}});
  Rig rig(true);
  rig.server.route("GET /setup", {{"location", plain.url() + "/setup"}});
  // The offered address is https, so the start is allowed even without a hash; the step down to
  // http shows up only once curl meets the redirect.
  rig.offer("0.3.8", rig.server.url() + "/setup", 0, "");
  rig.check();
  rig.download();
  auto st = rig.up->snapshot();
  // Only the beginning is compared, so the test does not depend on which code curl gives for a
  // refused protocol.
  EXPECT_EQ(st.error.rfind("下载失败（curl ", 0), 0u) << st.error;
  EXPECT_EQ(st.path, "");
  // An empty request log shows that the redirect was refused before anything was sent, not that
  // the file was thrown away afterwards.
  EXPECT_TRUE(plain.requests("/setup").empty());
  EXPECT_FALSE(fs::exists(rig.updates() / "TavixDock-0.3.8-setup"));
}

TEST(InstallerKind, Table) {
  struct Row {
    std::string head;
    InstallerKind kind;
  };
  // "\x7f" stands apart because E is a hex digit and would be drawn into the escape. The inputs ""
  // and "#" are shorter than a two-byte mark and must come out as Other.
  for (const Row& r : {Row{std::string("\x7f" "ELF\x02", 5), InstallerKind::Elf}, Row{"#!/bin/sh\n", InstallerKind::Script},
                       Row{"MZ\x90", InstallerKind::Windows}, Row{"", InstallerKind::Other},
                       Row{"hello\n", InstallerKind::Other}, Row{"#", InstallerKind::Other}})
    EXPECT_EQ(installer_kind(r.head), r.kind) << r.head;
  // An empty result means that the file can be run; a text is the reason it cannot.
  EXPECT_FALSE(not_runnable_text(InstallerKind::Elf));
  EXPECT_FALSE(not_runnable_text(InstallerKind::Script));
  EXPECT_TRUE(not_runnable_text(InstallerKind::Other));
}

}  // namespace
}  // namespace tavix::updater
