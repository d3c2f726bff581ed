// The media web server in a whole program, over real sockets on 127.0.0.1:
// the routes, the login and its brake, the gate, the Host check, the files
// and thumbnails, sync and the status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/host_check.h"
#include "mediaweb/module/module.h"
#include "mediaweb/rig.h"
#include "platform/fake_opener.h"
#include "prefs/prefs_file.h"

namespace tavix::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete on disk when the call returns. Missing parent folders are made first, and an
// existing file is replaced. An error is not reported here; it would show later in the test that
// reads the file.
void write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Makes a file undeletable while it lives: its folder read-only for a user
// other than root; for root (whom permissions do not stop) the file
// system's immutable flag.
struct Undeletable {
  std::filesystem::path file;
  // True only while a lock is in force. A caller must look at it before relying on the file being
  // undeletable, since both ways of locking can fail.
  bool held = false;
  // Remembers which of the two ways took hold, so that release() undoes that one: true for the
  // immutable flag, false for the read-only folder.
  bool flag = false;
  explicit Undeletable(std::filesystem::path f) : file(std::move(f)) {
    if (::geteuid() != 0) {
      // Removing or renaming a name needs write permission on the folder that holds it, not on the
      // file. Taking that permission away therefore blocks a delete, and also a replacement that
      // renames a new file over the old one.
      held = ::chmod(file.parent_path().c_str(), 0500) == 0;
      return;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int attrs = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0) {
      // The flags are read first and only this bit is added, because the set call replaces the
      // whole word and would otherwise drop the file's other attributes.
      attrs |= FS_IMMUTABLE_FL;
      // The comparison binds tighter than the assignments, so both fields receive the result of
      // the call and not its return code.
      held = flag = ::ioctl(fd, FS_IOC_SETFLAGS, &attrs) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  // Can be called more than once: held is cleared before anything is undone, so the destructor
  // does nothing after an explicit release.
  void release() {
    if (!held) return;
    held = false;
    if (!flag) {
      ::chmod(file.parent_path().c_str(), 0700);
      return;
    }
    // An immutable file can still be opened for reading, and that is enough for the flag calls;
    // opening it for writing would fail.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int attrs = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0) {
      attrs &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &attrs);
    }
    if (fd >= 0) ::close(fd);
  }
  // A failed ASSERT leaves the test early, and the lock still has to go then, or the temporary
  // folder around the file could not be removed.
  ~Undeletable() { release(); }
};

// googletest builds a new fixture for every test, so sessions, clock and preferences start fresh
// each time. The server is already answering when a test body begins, and the tests log in to it
// with the password "secret".
class MediaWebTest : public ::testing::Test {
 protected:
  WebRig w;
  void SetUp() override { w.serve(); }
};

TEST_F(MediaWebTest, PagesAndScriptsWithoutSession) {
  // A single trailing slash is accepted as the same page, while a further segment, as in /login/x
  // below, is not.
  Answer login = w.get("/login/");
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(login.body.find("action=\"/login\""), std::string::npos);
  struct Row {
    const char* path;
    const char* type;
  } rows[] = {{"/login.js", "application/javascript; charset=utf-8"},
              {"/app.js", "application/javascript; charset=utf-8"},
              {"/app.css", "text/css; charset=utf-8"},
              {"/app/i18n", "application/json; charset=utf-8"}};
  for (const auto& r : rows) {
    Answer a = w.get(r.path);
    EXPECT_EQ(a.status, 200) << r.path;
    EXPECT_EQ(a.header("Content-Type"), r.type) << r.path;
    EXPECT_EQ(a.header("Cache-Control"), "no-store") << r.path;
  }
  EXPECT_TRUE(json::parse(w.get("/app/i18n").body).contains("媒体库"));
  // Paths are matched with their case: /Login is not /login. The answer is a 404 even without a
  // session, so an unknown address does not lead to the login page.
  for (const char* bad : {"/Login", "/login/x", "/nothing"}) {
    Answer a = w.get(bad);
    EXPECT_EQ(a.status, 404) << bad;
    EXPECT_EQ(json::parse(a.body)["error"], "没有这个页面") << bad;
  }
  // The method is part of the route. A GET of / without a session would be redirected with a 303,
  // but a HEAD of it finds no route and gets a 404 before the gate has a say.
  EXPECT_EQ(w.send("HEAD", "/").status, 404);
  EXPECT_EQ(w.send("PUT", "/login").status, 404);
}

// Two kinds of client are told apart. The start page always redirects when there is no session;
// for other gated paths the Accept header decides, with a redirect when it names text/html and a
// JSON 401 when it does not, so a script gets an error it can read instead of a login page.
TEST_F(MediaWebTest, GateSendsBrowsersToLoginAndScriptsA401) {
  Answer root = w.get("/");
  EXPECT_EQ(root.status, 303);
  EXPECT_EQ(root.header("Location"), "/login");
  // The odd capitals are deliberate input: the media type has to be found whatever its case, and
  // also when others follow it in the list.
  Answer html = w.get("/api/state", "Accept: text/HTML,application/xhtml+xml\r\n");
  EXPECT_EQ(html.status, 303);
  EXPECT_EQ(html.header("Location"), "/login");
  // The last path has an index that is no number. With a session it gets a 404, as
  // RefusesEverythingElse shows; without one it must get the same 401 as the others, so the gate
  // has to run before the index is read.
  for (const char* path : {"/api/state", "/api/items", "/m/0/a.jpg", "/t/0/a.jpg", "/m/x/a.jpg"}) {
    Answer a = w.get(path, "Accept: */*\r\n");
    EXPECT_EQ(a.status, 401) << path;
    EXPECT_EQ(json::parse(a.body)["error"], "需要先登录") << path;
  }
  std::string token = w.session();
  ASSERT_FALSE(token.empty());
  // With a live session the login page has nothing to offer and sends the browser back to the
  // start page.
  Answer again = w.get("/login", WebRig::cookie(token));
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(again.header("Location"), "/");
  Answer app = w.get("/", WebRig::cookie(token));
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(MediaWebTest, ForeignHostNamesAreRefused) {
  // The bare machine name is accepted further down, but the same name with .local added is not, so
  // names are compared whole and not by their beginning.
  for (std::string host : {std::string("evil.example"), std::string("evil.example:38910"),
                           http::machine_name() + ".local"}) {
    Answer a = w.send("GET", "/login", "", "", host);
    EXPECT_EQ(a.status, 403) << host;
    EXPECT_EQ(json::parse(a.body)["error"], "不接受这个主机名") << host;
  }
  // Only the name counts: port 1 is not where the server listens, and the request is still
  // answered.
  EXPECT_EQ(w.send("GET", "/login", "", "", "localhost:1").status, 200);
  if (!http::machine_name().empty()) {
    EXPECT_EQ(w.send("GET", "/login", "", "", http::machine_name()).status, 200);
  }
}

TEST_F(MediaWebTest, LoginFormAndCookies) {
  // Fields other than the password are skipped, and when the password comes twice the first one
  // counts: "secret" is checked and "other" ignored.
  Answer ok = w.login("a=1&password=secret&password=other");
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(ok.header("Location"), "/");
  std::string cookie = ok.header("Set-Cookie");
  // The 64 added are the characters of the session token. The size is asserted before the substr
  // calls below, which would throw if the header were shorter than their offsets.
  ASSERT_EQ(cookie.size(), std::string("tavix_media=; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800").size() + 64);
  EXPECT_EQ(cookie.substr(0, 12), "tavix_media=");
  // The name and its equals sign take 12 characters and the token 64, so the attributes start at
  // 76. The lifetime of 604800 seconds is seven days.
  EXPECT_EQ(cookie.substr(76), "; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800");
  EXPECT_TRUE(w.clock.sleeps().empty());  // a success waits for nothing

  Answer bad = w.login("password=wrong");
  EXPECT_EQ(bad.status, 303);
  EXPECT_EQ(bad.header("Location"), "/login?e=1");
  EXPECT_EQ(bad.header("Set-Cookie"), "");
  // Read before the two failing logins below, while exactly one failure has happened. It is an
  // ASSERT because the next line indexes the list.
  ASSERT_EQ(w.clock.sleeps().size(), 1u);
  EXPECT_EQ(w.clock.sleeps()[0], milliseconds(400));
  EXPECT_EQ(w.login("nothing=here").header("Location"), "/login?e=1");  // the empty password
  EXPECT_EQ(w.login("password").header("Location"), "/login?e=1");

  // Sent without a cookie: the answer still clears the browser's cookie with Max-Age=0, but no
  // session is named, so the one from the first login lives on, as the 200 a few lines down shows.
  Answer out = w.send("POST", "/logout");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.header("Location"), "/login");
  EXPECT_EQ(out.header("Set-Cookie"), "tavix_media=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");

  std::string token = cookie.substr(12, 64);
  EXPECT_EQ(w.get("/", WebRig::cookie(token)).status, 200);
  // The token must be found between other cookies, and this time the session ends on the server:
  // the same token is sent back to the login afterwards.
  w.send("POST", "/logout", "Cookie: x=1; tavix_media=" + token + "; y=2\r\n");
  EXPECT_EQ(w.get("/", WebRig::cookie(token)).status, 303);
}

TEST_F(MediaWebTest, PlusIsASpaceAndEncodedPlusAPlus) {
  w.set_password("a b+c");
  // The rig's call only writes the new record. The running server takes it up at the next sync, so
  // without this line the logins below would be checked against the old password.
  w.server->sync(w.app());
  // The form text decodes to "a b+c": the plus becomes a space and %2B a plus. The next line
  // writes the same password with %20 and a lower-case hex digit. The third form decodes to "a b
  // c", which is wrong.
  EXPECT_EQ(w.login("password=a+b%2Bc").header("Location"), "/");
  EXPECT_EQ(w.login("password=a%20b%2bc").header("Location"), "/");
  EXPECT_EQ(w.login("password=a+b+c").header("Location"), "/login?e=1");
}

TEST_F(MediaWebTest, ExpiredSessionIsRemoved) {
  std::string token = w.session();
  std::string other = w.session();
  EXPECT_EQ(w.server->sessions().size(), 2u);
  // The clock moves by exactly the lifetime, not a second more, so a session is already over at
  // that age.
  w.now += mediaweb::kSessionSeconds;
  EXPECT_EQ(w.get("/api/state", WebRig::cookie(token)).status, 401);
  // One request with one token empties the store of both sessions: expired entries are cleared
  // together, not just the one that was presented.
  EXPECT_EQ(w.server->sessions().size(), 0u);
  EXPECT_EQ(w.get("/", "Cookie: a=b; tavix_media=" + other + " ;c=d\r\n").status, 303);
}

// Two roots: one with pictures, a folder, a text file and links; the other
// holds the link target outside the first.
class MediaFilesTest : public MediaWebTest {
 protected:
  TempDir files;
  std::string token;
  // The two root folders, set in SetUp. Most tests reach a as index 0 and b as index 1, following
  // their order in the preferences.
  std::filesystem::path a, b;
  void SetUp() override {
    MediaWebTest::SetUp();
    a = files.path() / "A";
    b = files.path() / "B";
    std::string big(5000, 'x');
    // The contents run from a to z over and over, so a range cut at a slightly wrong offset gives
    // different bytes. A file of one repeated letter would hide such a shift.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    write(a / "2024" / "a b.jpg", big);
    write(a / "clip.mp4", "video");
    write(a / "notes.txt", "text");
    write(a / "still.png", "png");
    write(b / "secret.jpg", "secret");
    // The three links differ in where they lead: out.jpg leaves root A, in.jpg stays inside it at
    // a picture, and notes.jpg stays inside but ends at a text file, so its own name promises a
    // type its target does not have.
    std::filesystem::create_symlink(b / "secret.jpg", a / "out.jpg");
    std::filesystem::create_symlink(a / "2024" / "a b.jpg", a / "in.jpg");
    std::filesystem::create_symlink(a / "notes.txt", a / "notes.jpg");
    // The second root is stored with a trailing slash, as a user may have typed it; the check that
    // a file lies inside its root has to cope with that.
    w.prefs([this](AppPrefs& p) { p.mediaRoots = {{"A", a.string()}, {"B", b.string() + "/"}}; });
    token = w.session();
  }
  // Asks with the session of SetUp. Whatever is passed in extra is added after the cookie line, so
  // it has to consist of whole header lines, each with its own line end.
  Answer get(const std::string& path, const std::string& extra = "") {
    return w.get(path, WebRig::cookie(token) + extra);
  }
};

TEST_F(MediaFilesTest, ServesFilesInsideTheRoot) {
  Answer whole = get("/m/0/2024/a%20b.jpg");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), 5000u);
  EXPECT_EQ(whole.header("Content-Type"), "image/jpeg");
  EXPECT_NE(whole.head.find("\r\nAccept-Ranges: bytes\r\nCache-Control: private, max-age=600\r\n"
                            "X-Content-Type-Options: nosniff\r\n"),
            std::string::npos)
      << whole.head;
  // Both ends of a range are inclusive, so 0-1023 is 1024 bytes. The number after the slash is the
  // size of the whole file, not of the part.
  Answer part = get("/m/0/2024/a%20b.jpg", "Range: bytes=0-1023\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(0, 1024));
  EXPECT_NE(part.head.find("\r\nAccept-Ranges: bytes\r\nCache-Control: private, max-age=600\r\n"
                           "X-Content-Type-Options: nosniff\r\nContent-Range: bytes 0-1023/5000\r\n"),
            std::string::npos)
      << part.head;
  // The index is written with a plus sign and still means 0. A minus sign is refused, as the /m/-1
  // case in the next test shows.
  EXPECT_EQ(get("/m/+0/in.jpg").body, whole.body);  // a link to a picture inside
  EXPECT_EQ(get("/m/1/secret.jpg").body, "secret");
  EXPECT_EQ(get("/m/0/clip.mp4").status, 200);
  // A large video leaves 8 MiB at a time, asked for or not; a range past
  // its end is refused with its size.
  auto nine_mib = [&](const char* name) {
    std::ofstream(a / name);
    std::filesystem::resize_file(a / name, 9u << 20);
  };
  nine_mib("big.mp4");
  Answer first = get("/m/0/big.mp4");
  EXPECT_EQ(first.status, 206);
  // 8 MiB is 8388608 bytes, so the last offset sent is 8388607. The 206 and the total tell the
  // player that one more MiB remains to be asked for, although its request had no Range header.
  EXPECT_EQ(first.header("Content-Range"), "bytes 0-8388607/9437184");
  EXPECT_EQ(first.body.size(), 8388608u);
  // A picture asked for without a range goes whole: the viewer's image
  // element never asks for the rest.
  nine_mib("big.jpg");
  Answer photo = get("/m/0/big.jpg");
  EXPECT_EQ(photo.status, 200);
  EXPECT_EQ(photo.header("Content-Range"), "");
  EXPECT_EQ(photo.body.size(), 9437184u);
  // Offsets in the file run from 0 to 9437183, so this range starts at the first one that does not
  // exist.
  Answer past = get("/m/0/big.mp4", "Range: bytes=9437184-\r\n");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.header("Content-Range"), "bytes */9437184");
  EXPECT_EQ(past.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(past.body.empty());
  // An index is read by its value: any number of leading zeros, but not
  // past 64 bits.
  EXPECT_EQ(get("/m/" + std::string(25, '0') + "1/secret.jpg").body, "secret");
  // This is 2 to the power 64, which would wrap to 0 in a 64-bit number; the next one would wrap
  // to 1, where secret.jpg really exists. A 404 for both shows that overflow is detected and not
  // wrapped.
  EXPECT_EQ(get("/m/18446744073709551616/secret.jpg").status, 404);
  EXPECT_EQ(get("/m/18446744073709551617/secret.jpg").status, 404);
}

TEST_F(MediaFilesTest, RefusesEverythingElse) {
  // With a valid index every refusal has the same status and text, for a file that is missing as
  // much as for one that exists but may not be read, so the answer does not reveal which it was.
  // The case with b's full path matters because joining a root with an absolute path in
  // std::filesystem drops the root.
  for (std::string path : std::vector<std::string>{"/m/0/../B/secret.jpg", "/m/0/%2E%2E/B/secret.jpg", "/m/0/2024/..%2F..%2FB%2Fsecret.jpg",
                           "/m/0/" + b.string() + "/secret.jpg", "/m/0/2024", "/m/0", "/m/0/notes.txt",
                           "/m/0/notes.jpg", "/m/0/out.jpg", "/m/0/missing.jpg", "/t/0/notes.txt", "/t/0/out.jpg"}) {
    Answer r = get(path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(json::parse(r.body)["error"], "只能读取媒体目录里的文件") << path;
  }
  // Here the index itself is at fault, and that is a 404. There are two roots, so 2 is the first
  // number past the end.
  for (const char* path : {"/m/x/a.jpg", "/m/5/a.jpg", "/m/2/a.jpg", "/m/-1/a.jpg", "/t/x/a.jpg", "/t/2/a.jpg"}) {
    Answer r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(json::parse(r.body)["error"], "没有这个媒体文件") << path;
  }
}

// Links on the way: in the root's own path, or a folder link inside it,
// are followed as the canonical path decides; one that leads out is refused.
TEST_F(MediaFilesTest, LinksOnTheWayAreResolvedAsTheirTargetsLie) {
  std::filesystem::create_symlink(a / "2024", a / "y");
  std::filesystem::create_symlink(b, a / "z");
  // The root is now reached through a link. The root has to be resolved as well as the file: if
  // only the file were, its real path under A would not begin with A-link and everything would be
  // refused.
  std::filesystem::create_symlink(a, files.path() / "A-link");
  w.prefs([this](AppPrefs& p) { p.mediaRoots = {{"A", (files.path() / "A-link").string()}}; });
  Answer direct = get("/m/0/2024/a%20b.jpg");
  EXPECT_EQ(direct.status, 200);
  EXPECT_EQ(direct.body.size(), 5000u);
  EXPECT_EQ(get("/m/0/y/a%20b.jpg").body, direct.body);
  EXPECT_EQ(get("/m/0/z/secret.jpg").status, 403);
  EXPECT_EQ(get("/m/0/y/../notes.txt").status, 403);
}

// A pipe named like a picture is refused without being opened for reading:
// the writer waiting on it stays blocked.
TEST_F(MediaFilesTest, APipeIsRefusedAndItsWriterKeepsWaiting) {
  const auto fifo = a / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A separate process is used because its end can be observed without blocking, and because it
  // can be killed while it is stuck in open; a thread could not be removed that way.
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The server's threads exist only in the parent, and locks they held at the fork stay locked in
  // the child. So the child does nothing but open and _exit, which also skips the destructors and
  // exit handlers that belong to the parent.
  if (writer == 0) {
    int fd = ::open(fifo.c_str(), O_WRONLY);  // blocks until a reader opens it
    ::_exit(fd >= 0 ? 0 : 1);
  }
  // Asked once the writer sleeps in its open.
  const std::string stat_path = "/proc/" + std::to_string(writer) + "/stat";
  // Looks every 2 ms for at most 10 seconds. If the child is not seen sleeping by then, the loop
  // just ends and the test goes on.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(milliseconds(2))) {
    std::ifstream in(stat_path);
    std::string line;
    std::getline(in, line);
    // The state letter follows the command name, as in "1234 (name) S". The name may contain
    // brackets itself, so the last closing one is searched for, and the letter stands two places
    // after it.
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S') break;
  }
  for (const char* path : {"/m/0/pipe.jpg", "/t/0/pipe.jpg"}) EXPECT_EQ(get(path).status, 403) << path;
  int status = 0;
  // With WNOHANG a result of 0 means that the child is still running. Had the server opened the
  // pipe for reading, the child's open would have returned and the child would have ended. It is
  // then killed and waited for, so that neither a blocked process nor a zombie remains.
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer was let through";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
}

TEST_F(MediaFilesTest, Thumbnails) {
  // The body is what the rig's thumbnail maker returns for this file, its name after "JPEG:",
  // which proves that the escaped address was decoded first. The v value plays no part in the
  // answer: 123 and 999 give the same body.
  Answer t = get("/t/0/2024/a%20b.jpg?v=123");
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.body, "JPEG:a b.jpg");
  EXPECT_NE(t.head.find("Content-Type: image/jpeg\r\n"), std::string::npos);
  EXPECT_NE(t.head.find("\r\nCache-Control: private, max-age=86400\r\nX-Content-Type-Options: nosniff\r\n"),
            std::string::npos)
      << t.head;
  EXPECT_EQ(get("/t/0/2024/a%20b.jpg?v=999").body, t.body);
  Answer none = get("/t/0/still.png");  // no thumbnail: 404, the file itself still served
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(json::parse(none.body)["error"], "没有这个媒体文件");
  EXPECT_EQ(get("/m/0/still.png").status, 200);
}

// The server's loops answer only what waits on nothing but the disk; a
// thumbnail or a listing, however its address is written, gets a thread of
// its own, so the pages stay answered while they are held.
TEST(MediaWebLoops, HeldThumbnailsAndListingsLeaveThePagesAnswered) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int held = 0;
    // Counts the caller in and wakes the test, which waits on the same condition variable for that
    // count. Other held callers wake too, find the gate still shut and go back to sleep.
    void hold() {
      std::unique_lock l(m);
      ++held;
      cv.notify_all();
      cv.wait(l, [this] { return open; });
    }
  };
  // Shared ownership: the two handlers below keep the gate alive for as long as the server's
  // options hold them, whatever the order in which things are destroyed.
  auto gate = std::make_shared<Gate>();
  WebRig w([gate](mediaweb::MediaWebOptions& o) {
    o.thumbnail = [gate](const std::filesystem::path&) -> std::optional<std::string> {
      gate->hold();
      return std::string("JPEG");
    };
    o.list = [gate](const kernel::AppHandle&, const mediaweb::ListQuery&) {
      gate->hold();
      return std::string("{}");
    };
  });
  w.serve();
  TempDir files;
  write(files.path() / "a.jpg", "jpeg");
  w.prefs([&](AppPrefs& p) { p.mediaRoots = {{"A", files.path().string()}}; });
  std::string cookie = WebRig::cookie(w.session());

  // %74 is t and %61 is a, and the others begin with two slashes. A check for "/t/" or "/api/" on
  // the undecoded address would miss all four and leave them on a loop thread.
  std::vector<std::string> held = {"/%74/0/a.jpg", "//t/0/a.jpg", "//api/items?force=1", "/%61pi/state"};
  // Each client writes only its own element and the vector is not resized after this, so no lock
  // is needed; the joins make the results visible to this thread.
  std::vector<int> status(held.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < held.size(); ++i)
    clients.emplace_back([&, i] { status[i] = w.get(held[i], cookie).status; });
  {
    std::unique_lock l(gate->m);
    // The page is asked for only after at least two handlers are known to be inside the gate.
    // Without this wait it could be answered before anything was held, and the test would prove
    // nothing.
    gate->cv.wait(l, [&] { return gate->held >= 2; });
  }
  uint16_t port = w.port();
  Answer page = parse_answer(socket_exchange(port, "GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::seconds(10)));
  {
    std::lock_guard l(gate->m);
    gate->open = true;
  }
  // The gate is opened and the clients are joined before anything is checked. Destroying a thread
  // that was not joined would end the program, and the clients cannot finish while the gate is
  // shut.
  gate->cv.notify_all();
  for (auto& t : clients) t.join();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(status, (std::vector<int>{200, 200, 200, 200}));
}

TEST_F(MediaFilesTest, RemovingARootTakesEffectAtOnce) {
  // The server is not synced or restarted here. An index is a place in the current list of roots,
  // so B moves from 1 to 0 at once, and an old address may then mean another folder or none.
  w.prefs([this](AppPrefs& p) { p.mediaRoots = {{"B", b.string()}}; });
  EXPECT_EQ(get("/m/0/secret.jpg").body, "secret");
  EXPECT_EQ(get("/m/1/secret.jpg").status, 404);
}

// ---- sync -----------------------------------------------------------------

TEST_F(MediaWebTest, UnrelatedSaveKeepsSessionsAndAPortChangeRestarts) {
  std::string token = w.session();
  uint16_t port = w.port();
  w.prefs([](AppPrefs& p) { p.theme = "dark"; });
  w.server->sync(w.app());
  // The same port alone would not prove that the server was left running, so the old session is
  // tried as well; a restart would have ended it.
  EXPECT_EQ(w.port(), port);
  EXPECT_EQ(w.get("/", WebRig::cookie(token)).status, 200);

  uint16_t next = free_port();
  w.prefs([next](AppPrefs& p) { p.mediaWebPort = next; });
  w.server->sync(w.app());
  EXPECT_EQ(w.port(), next);
  EXPECT_EQ(w.server->sessions().size(), 0u);
  EXPECT_EQ(w.get("/", WebRig::cookie(token)).status, 303);
  // Status 0 stands for no answer at all: after the move nothing listens on the old port.
  EXPECT_EQ(parse_answer(web_exchange(port, "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).status, 0);

  token = w.session();
  w.set_password("another");
  w.server->sync(w.app());
  EXPECT_TRUE(w.server->state().running);
  EXPECT_EQ(w.get("/", WebRig::cookie(token)).status, 303);
  EXPECT_EQ(w.login("password=secret").header("Location"), "/login?e=1");
  EXPECT_EQ(w.login("password=another").header("Location"), "/");
}

// A password command writes the record, empties the sessions, then syncs;
// another save's sync can start the server on the new record in between.
// The command's sync must not keep a server that can add no session.
TEST_F(MediaWebTest, AnEmptyingAfterTheStartRestartsTheServerAtTheNextSync) {
  w.server->sessions().clear();
  w.server->sync(w.app());
  EXPECT_TRUE(w.server->state().running);
  EXPECT_EQ(w.login("password=secret").header("Location"), "/");
  // A redirect alone would not show that the session was stored, so the store is counted too.
  EXPECT_EQ(w.server->sessions().size(), 1u);
}

TEST_F(MediaWebTest, SwitchedOffOrNoPasswordListensNowhere) {
  uint16_t port = w.port();
  w.prefs([](AppPrefs& p) { p.mediaWebEnabled = false; });
  w.server->sync(w.app());
  EXPECT_FALSE(w.server->state().running);
  EXPECT_EQ(parse_answer(web_exchange(port, "GET /login HTTP/1.1\r\n\r\n")).status, 0);
  EXPECT_EQ(w.server->url(), "");
}

TEST(MediaWebSync, NoPasswordKeepsTheLastError) {
  // Declared before the rig, and therefore destroyed after it, because the listen function inside
  // the rig refers to it. It is atomic so that it may be read from another thread.
  std::atomic<bool> refuse{true};
  WebRig w([&](mediaweb::MediaWebOptions& o) {
    o.listen = [&](http::ServerOptions so, http::Handler h) -> Result<std::unique_ptr<http::HttpServer>> {
      if (refuse) return err("taken");
      return http::HttpServer::start(std::move(so), std::move(h));
    };
  });
  w.set_password("secret");
  w.prefs([](AppPrefs& p) { p.mediaWebEnabled = true; });
  w.server->sync(w.app());
  EXPECT_FALSE(w.server->state().running);
  // The error shown is the server's own general text; the "taken" returned by the listen function
  // does not appear in it.
  EXPECT_EQ(w.server->last_error(), "无法监听局域网端口");
  std::filesystem::remove(w.record());
  // From here listening would succeed. That the server still does not run is thus due to the
  // missing record alone, and the earlier error stays because no new attempt replaced it.
  refuse = false;
  w.server->sync(w.app());
  EXPECT_FALSE(w.server->state().running);
  EXPECT_EQ(w.server->last_error(), "无法监听局域网端口");
  auto status = json::parse(mediaweb::media_web_status(*w.server, w.app(), {}));
  EXPECT_EQ(status["error"], "无法监听局域网端口");
  EXPECT_EQ(status["hasPassword"], false);
}

// The fixed ports in one test, so no two tests of this program race for them.
TEST(MediaWebSync, PortsTriedInOrder) {
  std::mutex mu;
  std::vector<uint16_t> tried;
  WebRig w([&](mediaweb::MediaWebOptions& o) {
    // Notes the port of each attempt and then really listens, so the order of attempts can be
    // compared while the outcome still depends on which ports are free.
    o.listen = [&](http::ServerOptions so, http::Handler h) {
      {
        std::lock_guard g(mu);
        tried.push_back(so.port);
      }
      return http::HttpServer::start(std::move(so), std::move(h));
    };
  });
  w.set_password("secret");
  w.net.ip = "192.168.7.9";
  {
    PortHolder first(38910);
    if (first.fd < 0) GTEST_SKIP() << "38910 is in use on this machine";
    w.prefs([](AppPrefs& p) {
      p.mediaWebEnabled = true;
      // Port 0 means no fixed choice: the attempts begin at 38910, which is held here, so the
      // server ends up on 38911.
      p.mediaWebPort = 0;
    });
    w.server->sync(w.app());
    EXPECT_EQ(w.port(), 38911);
    auto status = json::parse(mediaweb::media_web_status(*w.server, w.app(), {2, 130, false}));
    EXPECT_EQ(status["port"], 38911);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["url"], "http://192.168.7.9:38911/");
    w.net.ip.reset();
    // The address is worked out at the time of the call: with the network address gone it falls
    // back to the loopback address, without a sync.
    EXPECT_EQ(w.server->url(), "http://127.0.0.1:38911/");
  }
  // 0 and 38910 are different settings: a restart, on 38910 now free.
  w.prefs([](AppPrefs& p) { p.mediaWebPort = 38910; });
  // Logged in on the old server at 38911, before the sync, so that the empty session store below
  // shows that a restart took place.
  std::string token = w.session();
  w.server->sync(w.app());
  EXPECT_EQ(w.port(), 38910);
  EXPECT_EQ(w.server->sessions().size(), 0u);
  // The server itself occupies 38910 at this point and has to let go, so that the holders below
  // can take the whole row.
  w.server->stop();
  {
    std::vector<std::unique_ptr<PortHolder>> all;
    // A port this test cannot hold is held by someone else: taken all the same.
    for (uint16_t p = 38910; p < 38920; ++p) all.push_back(std::make_unique<PortHolder>(p));
    w.prefs([](AppPrefs& p) { p.mediaWebPort = 0; });
    w.server->sync(w.app());
    ASSERT_TRUE(w.server->state().running);
    // With all ten ports from 38910 to 38919 taken, the server still runs, on a port outside that
    // row.
    EXPECT_TRUE(w.port() < 38910 || w.port() > 38919) << w.port();
  }
  // Emptied so that the comparison at the end sees only the attempts of the last sync.
  tried.clear();
  w.prefs([](AppPrefs& p) { p.mediaWebPort = 65530; });
  std::vector<std::unique_ptr<PortHolder>> high;
  // The loop ends by wrapping: after 65535 the 16-bit counter becomes 0. A test for p <= 65535
  // would always be true.
  for (uint16_t p = 65530; p != 0; ++p) high.push_back(std::make_unique<PortHolder>(p));
  w.server->sync(w.app());
  // Only six ports exist from 65530 upwards, so the row is cut short at 65535 and does not wrap
  // into low numbers; the final 0 lets the system choose.
  EXPECT_EQ(tried, (std::vector<uint16_t>{65530, 65531, 65532, 65533, 65534, 65535, 0}));
}

TEST(MediaWebStatus, KeysInOrderWhenOff) {
  WebRig w;
  w.prefs([](AppPrefs& p) { p.mediaWebPort = 40000; });
  // Compared as text, not as parsed JSON, because the order of the keys is part of what is
  // checked. The port is the configured one, since no server is running.
  EXPECT_EQ(mediaweb::media_web_status(*w.server, w.app(), {}),
            R"({"enabled":false,"running":false,"port":40000,"url":"","hasPassword":false,"rootCount":0,)"
            R"("total":0,"truncated":false,"error":""})");
}

// ---- the page commands of the program ---------------------------------------

struct ProgramWeb : ::testing::Test {
  QuietLog quiet;
  // Has to stand before rig. The rig's setup function assigns it while rig is being constructed,
  // and a member declared later would be set back to null afterwards. The desktop owns the object,
  // so the pointer is good as long as the rig lives.
  platform::FakeOpener* opener = nullptr;
  ProgramRig rig{{}, [this](platform::Desktop& d) {
                   auto o = std::make_unique<platform::FakeOpener>();
                   opener = o.get();
                   d.opener = std::move(o);
                 }};
  // Saves made with these empty steps start or restart nothing by themselves. The tests bring the
  // server up through the password command or an explicit sync.
  kernel::ApplySteps none;
  std::filesystem::path record() { return rig.dir.path() / "local" / "mediaweb.json"; }
  // The web access on, on `port`, with the media folders given; false when
  // the save failed.
  bool web_on(uint16_t port, std::vector<MediaRoot> roots = {}) {
    return prefs::save_prefs_with(rig.program->handle(), [&](AppPrefs& p) {
      p.mediaWebEnabled = true;
      p.mediaWebPort = port;
      // An empty list leaves the stored folders as they are, so this helper cannot be used to
      // remove them all.
      if (!roots.empty()) p.mediaRoots = roots;
    }, none).ok();
  }
  // GET `target` from the server on `port` with the session of a
  // successful login's answer.
  static Answer get_as(uint16_t port, const Answer& logged_in, const std::string& target) {
    return parse_answer(web_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: tavix_media=" +
                                               logged_in.header("Set-Cookie").substr(12, 64) + "\r\n\r\n"));
  }
  // The login form posted to the server on `port`.
  static Answer login(uint16_t port, const std::string& form) {
    return parse_answer(web_exchange(port, "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                               std::to_string(form.size()) + "\r\n\r\n" + form));
  }
};

TEST_F(ProgramWeb, PasswordCommandsAndTheWebAccess) {
  auto off = rig.call("open_media_web");
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.json, "\"网页访问还没开\"");
  EXPECT_EQ(rig.call("media_web_url").json, "\"\"");
  // Three characters are one too few. The refusal comes before anything is written, which the
  // missing record on the next line confirms.
  EXPECT_EQ(rig.call("set_media_password", R"({"password":"abc"})").json, "\"密码至少 4 个字符\"");
  EXPECT_FALSE(std::filesystem::exists(record()));

  uint16_t port = free_port();
  ASSERT_TRUE(web_on(port));
  auto set = rig.call("set_media_password", R"({"password":"照片视频"})");
  ASSERT_TRUE(set.ok) << set.json;
  auto& server = rig.program->mediaweb();
  ASSERT_TRUE(server.state().running);  // the new record started the server
  EXPECT_EQ(server.state().port, port);
  // The same four characters as above in UTF-8, three bytes each and every byte percent-encoded,
  // as a browser would send them.
  std::string form = "password=%E7%85%A7%E7%89%87%E8%A7%86%E9%A2%91";
  auto ok = login(port, form);
  ASSERT_EQ(ok.header("Location"), "/");
  std::string token = ok.header("Set-Cookie").substr(12, 64);
  auto status = json::parse(rig.call("media_web_status").json);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["hasPassword"], true);
  EXPECT_EQ(status["port"], port);
  EXPECT_EQ(rig.call("media_web_url").json, status["url"].dump());
  EXPECT_EQ(rig.call("open_media_web").json, "null");
  // The list holds exactly one call, so the refused command at the start of the test did not reach
  // the opener.
  EXPECT_EQ(opener->calls(), (std::vector<platform::FakeOpener::Call>{{"open", status["url"].get<std::string>()}}));

  // A record that cannot be deleted: the answer says so, and the record,
  // the session and the server stay.
  Undeletable locked(record());
  if (locked.held) {
    // Nor can it be replaced: the new password is refused and the old one,
    // its session and the server stay.
    auto replaced = rig.call("set_media_password", R"({"password":"another"})");
    EXPECT_FALSE(replaced.ok);
    EXPECT_NE(replaced.json, "null");
    // A failed login is the evidence that the old record is still in force: neither the file nor
    // the running server took the new password.
    EXPECT_EQ(login(port, "password=another").header("Location"), "/login?e=1");
    auto refused = rig.call("clear_media_password");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json, "null");
    EXPECT_TRUE(std::filesystem::exists(record()));
    // Counted before the next login adds a second session: the one from the first login is still
    // there and the failed attempt added none.
    EXPECT_EQ(server.sessions().size(), 1u);
    EXPECT_TRUE(server.state().running);
    auto again = login(port, form);
    EXPECT_EQ(again.header("Location"), "/");
    EXPECT_EQ(parse_answer(web_exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: tavix_media=" + token +
                                                  "\r\n\r\n")).status, 200);
  } else {
    // Reported as a failure and not passed over, since otherwise the refusal cases would silently
    // go untested on such a system.
    ADD_FAILURE() << "this file system can make no file undeletable";
  }
  // The lock has to be gone before the next command, which is expected to delete the record. The
  // destructor does nothing after this.
  locked.release();

  auto cleared = rig.call("clear_media_password");
  EXPECT_TRUE(cleared.ok) << cleared.json;
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_FALSE(server.state().running);
  EXPECT_EQ(server.sessions().size(), 0u);
  EXPECT_EQ(rig.call("clear_media_password").json, "null");  // no file: still fine
}

TEST_F(ProgramWeb, ClearingEndsSessionsOfARunningServer) {
  uint16_t port = free_port();
  ASSERT_TRUE(web_on(port));
  ASSERT_TRUE(rig.call("set_media_password", R"({"password":"secret"})").ok);
  std::string form = "password=secret";
  auto ok = login(port, form);
  std::string token = ok.header("Set-Cookie").substr(12, 64);
  // Set again while running: a new salt restarts the server and ends the session.
  ASSERT_TRUE(rig.call("set_media_password", R"({"password":"secret"})").ok);
  // No Accept header is sent, so the ended session shows as a 401 and not as a redirect.
  auto after = parse_answer(web_exchange(port, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: tavix_media=" +
                                               token + "\r\n\r\n"));
  EXPECT_EQ(after.status, 401);
}

// Names as a file system and a user may write them reach the listing's JSON
// as the same text, and each item's address fetches its file.
TEST_F(ProgramWeb, OddNamesComeThroughTheListingUnchanged) {
  TempDir lib;
  // Each name holds something that is special in JSON, HTML, scripts or addresses. The last one
  // contains a literal %25: its percent sign must itself be encoded in the item's address, or
  // decoding would turn the name into "100% +x.jpg".
  const std::vector<std::string> names = {"a\"b.jpg", "back\\slash.jpg", "ctl\x01\x1f.jpg", "line\u2028sep\u2029.jpg",
                                          "tab\there.jpg", "<script>.jpg", "100%25 +x.jpg"};
  // Every file has its own contents, so an address that leads to the wrong file is noticed, not
  // only one that leads nowhere.
  for (size_t i = 0; i < names.size(); ++i) write(lib.path() / names[i], "file" + std::to_string(i));
  const std::string root_name = "Q\"\\\u2028</x>";
  uint16_t port = free_port();
  ASSERT_TRUE(web_on(port, {{root_name, lib.path().string()}}));
  ASSERT_TRUE(rig.call("set_media_password", R"({"password":"secret"})").ok);
  auto ok = login(port, "password=secret");
  auto get = [&](const std::string& target) { return get_as(port, ok, target); };
  auto state = json::parse(get("/api/state").body);
  EXPECT_EQ(state["roots"][0]["name"], root_name);
  auto items = json::parse(get("/api/items?force=1").body)["items"];
  ASSERT_EQ(items.size(), names.size());
  std::map<std::string, std::string> body_of;
  for (const auto& it : items) body_of[it["name"].get<std::string>()] = get(it["url"].get<std::string>()).body;
  // A name that was altered on the way is not in the map; the lookup then yields an empty body,
  // and the comparison fails with that name in the message.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(body_of[names[i]], "file" + std::to_string(i)) << names[i];
}

}  // namespace
}  // namespace tavix::testing

namespace tavix::testing {
namespace {

// The listings through the program's own server and library.
TEST_F(ProgramWeb, ListingsFromTheLibrary) {
  TempDir lib;
  for (int i = 0; i < 170; ++i) write(lib.path() / ("p" + std::to_string(1000 + i) + ".jpg"), "x");
  uint16_t port = free_port();
  std::string root = lib.path().string();
  // The second folder does not exist. It still has to be listed, with a count of 0, so that the
  // other roots keep their indexes.
  ASSERT_TRUE(web_on(port, {{"Pics", root}, {"Gone", root + "-gone"}}));
  ASSERT_TRUE(rig.call("set_media_password", R"({"password":"secret"})").ok);
  std::string form = "password=secret";
  auto ok = login(port, form);
  auto get = [&](const std::string& target) { return get_as(port, ok, target); };
  Answer state = get("/api/state");
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(state.header("Content-Type"), "application/json; charset=utf-8");
  auto st = json::parse(state.body);
  EXPECT_EQ(st["total"], 170);
  // nlohmann's default object keeps its keys sorted, so this dump has a fixed order whatever order
  // the server wrote them in.
  EXPECT_EQ(st["roots"].dump(), R"([{"count":170,"index":0,"name":"Pics"},{"count":0,"index":1,"name":"Gone"}])");
  EXPECT_FALSE(st.contains("items"));

  write(lib.path() / "late.jpg", "x");  // not seen until a forced scan
  // A limit that is no number falls back to 160 items, and only the value 1 forces a scan: "yes"
  // does not, so the total remains 170 although a 171st file is on disk.
  auto items = json::parse(get("/api/items?limit=abc&force=yes").body);
  EXPECT_EQ(items["items"].size(), 160u);
  EXPECT_EQ(items["total"], 170);
  EXPECT_EQ(items["offset"], 0);
  const auto& first = items["items"][0];
  EXPECT_FALSE(first.contains("path"));  // no local path reaches the web
  // rfind with position 0 can match only at the start, so this asks whether the address begins
  // with the prefix.
  EXPECT_EQ(first["url"].get<std::string>().rfind("/m/0/p", 0), 0u);
  EXPECT_EQ(get(first["url"].get<std::string>()).status, 200);
  // The offset decodes to "+165" and the limit to " 2", since a bare plus is a space. Both must
  // still be read as numbers, giving two items from 165 on. The forced scan now finds the late
  // file, hence 171.
  auto forced = json::parse(get("/api/items?force=1&offset=%2B165&limit=+2&root=0").body);
  EXPECT_EQ(forced["total"], 171);
  EXPECT_EQ(forced["offset"], 165);
  EXPECT_EQ(forced["items"].size(), 2u);
  // An index without a root does not filter: the total covers all roots instead of being 0 or an
  // error.
  auto unknown_root = json::parse(get("/api/items?root=7&limit=1").body);
  EXPECT_EQ(unknown_root["total"], 171);

  // A save that changes the roots drops the cache: the next listing scans them.
  ASSERT_TRUE(prefs::save_prefs_with(rig.program->handle(), [root](AppPrefs& p) {
    p.mediaRoots = {{"Pics", root}};
  }, none).ok());
  // The save above ran with empty steps, so the server has to be told of the new roots by hand.
  // The port and password are unchanged, so the session goes on working in the next request.
  rig.program->mediaweb().sync(rig.program->handle());
  EXPECT_EQ(json::parse(get("/api/state").body)["roots"].size(), 1u);
  auto status = json::parse(rig.call("media_web_status").json);
  EXPECT_EQ(status["rootCount"], 1);
  EXPECT_EQ(status["total"], 171);
}

}  // namespace
}  // namespace tavix::testing
