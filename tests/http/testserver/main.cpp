// A file server on the HTTP layer, for the end-to-end test and the benchmark.
// Serves the files under --root with byte ranges, one request per connection,
// and prints "port <n>" once it listens. Stops on SIGINT or SIGTERM.
//
//   tavix_http_testserver --root DIR [--port N] [--bind ADDR]
//                         [--max-conn N] [--deadline-ms N] [--loops N]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "http/file_answer.h"
#include "http/request_util.h"
#include "http/server.h"

using namespace tavix;

namespace {

http::HttpResponse serve(const std::string& root, http::HttpRequest& req) {
  if (req.method != "GET") return http::json_error(405, "method not allowed");
  std::string path = root;
  for (const auto& seg : http::path_segments(req.path)) {
    if (seg == ".." || seg == "." || seg.find('/') != std::string::npos)
      return http::json_error(404, "not found");
    path += "/" + seg;
  }
  // Through the same responder as the program's servers, held beneath the
  // root: a link inside the folder is not followed out of it.
  auto got = http::serve_local_file_stream(path, req.header("range"), root);
  if (auto* f = std::get_if<http::FileFailure>(&got))
    return http::HttpResponse::raw(f->status, f->message, http::kTextType);
  return http::file_response(std::get<http::FileReply>(std::move(got)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = ".";
  http::ServerOptions opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--root") root = v;
    else if (k == "--port") opt.port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (k == "--bind") opt.bind_address = v;
    else if (k == "--loops") opt.loop_threads = static_cast<size_t>(std::atol(v.c_str()));
    else if (k == "--max-conn") opt.max_connections = static_cast<size_t>(std::atol(v.c_str()));
    else if (k == "--deadline-ms") opt.request_deadline = std::chrono::milliseconds(std::atol(v.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }

  // The responder takes a resolved root.
  char* resolved = ::realpath(root.c_str(), nullptr);
  if (!resolved) {
    std::fprintf(stderr, "no such folder: %s\n", root.c_str());
    return 1;
  }
  root = resolved;
  std::free(resolved);

  // Block the stop signals in every thread; main waits for them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  opt.thread_name = "test-http";
  // A file answer opens and reads the file system only: it is answered on
  // the loop thread that read the request.
  opt.cannot_block = [](const http::HttpRequest&) { return true; };
  auto srv = http::HttpServer::start(
      opt, [root](http::HttpRequest& req, http::Connection&) -> std::optional<http::HttpResponse> {
        return serve(root, req);
      });
  if (!srv.ok()) {
    std::fprintf(stderr, "%s\n", srv.error().c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(srv.value()->port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  srv.value()->stop();
  return 0;
}
