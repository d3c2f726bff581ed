// The HTTP requests of indicator hosts, each a job of the program's blocking
// pool: curl runs to its end, and the reply (http.get) or the chunk and done
// frames (http.stream) go back to the host through its frame writer.
//
// Threads: nobody waits for a request's job; each holds its own share of
// the writer and of the temporary folder, so it may outlive its host.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"
#include "indicators/curl_args.h"

namespace tavix::indicators {

// A folder of the user's own (0700, made with mkdtemp on first use under
// $XDG_RUNTIME_DIR or the temporary folder) for the requests' files, removed
// with everything in it when the last share goes: names in a shared /tmp
// could be planted as symbolic links.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path parent) : parent_(std::move(parent)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // "tavix-{kind}-{pid}-{n}" inside the folder, with its three extensions.
  Result<TempNames> names(std::string_view kind);
  std::filesystem::path folder() const;
  // Removes the folder now; later names() fail.
  void close();

 private:
  std::filesystem::path parent_;
  mutable std::mutex mu_;
  std::filesystem::path made_;
  bool closed_ = false;
  std::atomic<std::uint64_t> counter_{0};
};

// Where a frame goes; never waits (a full queue drops it).
using WriteFrame = std::function<void(json frame)>;

Result<json> host_http_get(const json& args, TempFolder& temp);
Status host_http_stream(const json& args, const std::string& id, const WriteFrame& write, TempFolder& temp);

// Queues a job where it may block for as long as its request runs; false
// when the job was refused (the program is ending).
using RunBlocking = std::function<bool(std::function<void()>)>;

// Start one request's job; a refused one is logged and gets no reply.
void start_http_get(const RunBlocking& run, std::string id, json args, WriteFrame write,
                    std::shared_ptr<TempFolder> temp);
void start_http_stream(const RunBlocking& run, std::string id, json args, WriteFrame write,
                       std::shared_ptr<TempFolder> temp);

}  // namespace tavix::indicators
