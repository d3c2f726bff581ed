/*
 * Carries out a script's HTTP requests by running curl as a child process and answering with
 * frames under the request's id. The start functions queue a job on the given runner; the job
 * calls the blocking get or stream function, which takes fresh file names, runs curl, reads the
 * files back and removes them on every way out. A get ends in one reply, while a stream sends a
 * frame for each piece read and then a closing one. Jobs share a temporary folder that is made on
 * first use and not made again once closed.
 */
#include "indicators/http.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/spawn.h"
#include "i18n/i18n.h"
#include "runs/process.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::indicators {
namespace fs = std::filesystem;

TempFolder::~TempFolder() {
  if (made_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(made_, ec);
}

fs::path TempFolder::folder() const {
  std::lock_guard lk(mu_);
  return made_;
}

void TempFolder::close() {
  std::lock_guard lk(mu_);
  // Set under the lock that names() takes for its check, so no request can create a folder after
  // this removal.
  closed_ = true;
  if (made_.empty()) return;
  std::error_code ec;
  fs::remove_all(made_, ec);
  made_.clear();
}

Result<TempNames> TempFolder::names(std::string_view kind) {
  fs::path dir;
  {
    std::lock_guard lk(mu_);
    if (closed_) return Error{"the program is ending"};
    if (made_.empty()) {
      // mkdtemp replaces the X's in the string itself, so it needs a writable copy; made_ is set
      // only once the folder exists.
      std::string tmpl = (parent_ / "tavix-host-XXXXXX").string();
      if (!::mkdtemp(tmpl.data())) return Error{std::strerror(errno)};
      made_ = tmpl;
    }
    dir = made_;
  }
  // The number keeps requests apart inside the shared folder: the first http request of process
  // 4711 could get "tavix-http-4711-0" plus the three endings.
  std::uint64_t n = counter_.fetch_add(1);
  std::string base =
      (dir / ("tavix-" + std::string(kind) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n))).string();
  return TempNames{base + ".h", base + ".b", base + ".d"};
}

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file curl never created reads as empty, the same as an empty one.
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void remove_files(const TempNames& t) {
  // Results are ignored because some files may not exist; ".d", for one, is written only for a
  // request with a body.
  for (const std::string* p : {&t.h, &t.b, &t.d}) ::unlink(p->c_str());
}

std::string url_arg(const json& args) {
  if (!args.is_object()) return {};
  auto it = args.find("url");
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Argv with_curl(Argv rest) {
  rest.insert(rest.begin(), kCurl);
  return rest;
}

}  // namespace

Result<json> host_http_get(const json& args, TempFolder& temp) {
  if (text::trim(url_arg(args)).empty()) return Error{tr("http.get 缺少 url")};
  TAVIX_ASSIGN_OR_RETURN(t, temp.names("http"));
  // Declared after t, so it is destroyed first and its reference is still valid when the files are
  // removed.
  struct Cleanup {
    const TempNames& t;
    ~Cleanup() { remove_files(t); }
  } cleanup{t};
  std::string body;
  if (args.is_object())
    if (auto it = args.find("body"); it != args.end() && it->is_string()) body = it->get<std::string>();
  if (!body.empty()) {
    // O_EXCL makes the open fail if the name already exists, and mode 0600 keeps the request body
    // readable by the owner alone.
    int fd = ::open(t.d.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error{std::strerror(errno)};
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from done; an interrupted call
    // is simply repeated.
    while (done < body.size()) {
      ssize_t n = ::write(fd, body.data() + done, body.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd);
        return Error{std::strerror(e)};
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  auto ran = runs::run_capture(with_curl(get_argv(args, t, !body.empty())));
  if (!ran.ok()) return Error{tr_fmt("无法运行 curl：{e}", {{"e", ran.error()}})};
  int status = parse_status(text::trim(text::utf8_lossy(ran.value().out)));
  // Only a missing status is a failure here. A 404 is an ordinary result, and the script sees it
  // in "status".
  if (status == 0) {
    std::string e(text::trim(text::utf8_lossy(ran.value().err)));
    if (e.empty()) return Error{tr("请求失败")};
    // The last 300 characters, not bytes: a cut never splits a character.
    std::size_t chars = 0, cut = e.size();
    while (cut > 0 && chars < kErrorTail) {
      --cut;
      // Continuation bytes (10xxxxxx) are stepped over without counting: for a two-byte character
      // the second byte adds nothing and the lead byte adds one, so the loop can stop only at a
      // character's start.
      if ((static_cast<unsigned char>(e[cut]) & 0xC0) != 0x80) ++chars;
    }
    return Error{e.substr(cut)};
  }
  json headers = json::array();
  for (auto& [n, v] : parse_header_dump(read_all(t.h))) headers.push_back(json::array({n, v}));
  auto [text, truncated] = cut_body(read_all(t.b));
  return json{{"body", std::move(text)}, {"headers", std::move(headers)}, {"status", status}, {"truncated", truncated}};
}

Status host_http_stream(const json& args, const std::string& id, const WriteFrame& write, TempFolder& temp) {
  if (text::trim(url_arg(args)).empty()) return Error{tr("http.stream 缺少 url")};
  TAVIX_ASSIGN_OR_RETURN(t, temp.names("stream"));
  struct Cleanup {
    const TempNames& t;
    ~Cleanup() { remove_files(t); }
  } cleanup{t};
  int out[2];
  // Close-on-exec keeps children started by other threads from inheriting the write end, which
  // would hold back the end of output until they exit too.
  if (::pipe2(out, O_CLOEXEC) != 0) return Error{tr_fmt("无法运行 curl：{e}", {{"e", std::strerror(errno)}})};
  SpawnOptions how;
  how.fds.out = out[1];
  how.own_group = true;
  // The parent's write end is closed right after this, whether or not the spawn worked; while it
  // stayed open, the read loop below would never see the end.
  auto spawned = spawn_child(ArgVector(with_curl(stream_argv(args, t))), how);
  ::close(out[1]);
  if (!spawned.ok()) {
    ::close(out[0]);
    return Error{tr_fmt("无法运行 curl：{e}", {{"e", spawned.error()}})};
  }
  pid_t pid = spawned.value();
  char buf[kStreamRead];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write(json{{"data", text::utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n)))},
               {"ev", "chunk"},
               {"id", id}});
  }
  ::close(out[0]);
  int st = 0;
  // Reaps the child so that no zombie is left, and ensures curl has finished writing the header
  // dump before it is read.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // Sent even when curl got no response, with status 0. Errors are returned only before curl
  // starts, so a stream never ends with both an error frame and a done frame.
  write(json{{"ev", "done"}, {"id", id}, {"status", status_of_dump(read_all(t.h))}});
  return {};
}

namespace {

void queue(const RunBlocking& run, std::function<void()> fn) {
  // An empty runner and one that returns false are treated alike: the request is logged and no
  // frame is written.
  if (!run || !run(std::move(fn))) log_line("host", "no thread for a request: the program is ending");
}

}  // namespace

void start_http_get(const RunBlocking& run, std::string id, json args, WriteFrame write,
                    std::shared_ptr<TempFolder> temp) {
  // Everything is moved into the job, which may run after the caller has returned.
  queue(run, [id = std::move(id), args = std::move(args), write = std::move(write), temp = std::move(temp)] {
    auto r = host_http_get(args, *temp);
    if (r.ok())
      write(json{{"id", id}, {"ok", true}, {"result", std::move(r.value())}});
    else
      write(json{{"error", r.error()}, {"id", id}, {"ok", false}});
  });
}

void start_http_stream(const RunBlocking& run, std::string id, json args, WriteFrame write,
                       std::shared_ptr<TempFolder> temp) {
  queue(run, [id = std::move(id), args = std::move(args), write = std::move(write), temp = std::move(temp)] {
    auto r = host_http_stream(args, id, write, *temp);
    // Success needs no reply here, because the stream has already sent its done frame.
    if (!r.ok()) write(json{{"error", r.error()}, {"id", id}, {"ok", false}});
  });
}

}  // namespace tavix::indicators
