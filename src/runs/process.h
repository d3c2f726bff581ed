// Children of item runs as POSIX process groups, behind two small ports so
// the run table can be driven by fakes in tests.
//
// Every child starts in a process group of its own, with exactly its three
// pipes (every other descriptor is closed before exec) and PR_SET_PDEATHSIG
// so it dies with the thread that started it. The launcher starts children
// from one thread of its own that lives as long as the launcher, since the
// signal fires when the starting thread ends, not the process. A child is
// started with clone(CLONE_VM | CLONE_VFORK), as posix_spawn does, so the
// program's other threads are not held up copying its address space. A child that leaves
// its group (a daemon) survives a stop, and grandchildren outlive a crashed
// dock: process groups are what Linux offers short of cgroups.
//
// Threads: a Launcher is safe from any thread (launches queue for its
// thread, a platform::LoopThread whose stop closes the queue once the
// launches already queued have started). A ChildControl belongs to one owner at a time (the run record
// under the run table's lock, then the job that kills it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/owned_threads.h"
#include "core/result.h"
#include "platform/loop_thread.h"
#include "runs/output.h"

namespace tavix::runs {

// The answer to "has the child ended?" without waiting.
struct ExitPoll {
  enum class Kind { Running, Ended, Failed } kind = Kind::Running;
  std::optional<int> code;  // Ended: the exit code; none when a signal ended it
};

class ChildControl {
 public:
  virtual ~ChildControl() = default;
  virtual int pid() const = 0;
  virtual ExitPoll poll_exit() = 0;
  // Closes the write end of the child's standard input.
  virtual void close_stdin() = 0;
  // Hands the write end of the child's standard input to the caller, who
  // closes it; -1 when there is none.
  virtual int take_stdin() { return -1; }
  // Kills the child's process group, reaps the child and waits until no
  // member of the group runs any more, at most `bound` in all.
  virtual void kill_group(std::chrono::milliseconds bound) = 0;
};

struct Launched {
  std::unique_ptr<ChildControl> child;
  std::shared_ptr<OutputBuffer> out, err;  // filled by the reader threads
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts argv[0] (a path) with argv, in `cwd` when that names a folder,
  // with its standard output and error read into the two buffers. The error
  // is the system's text.
  virtual Result<Launched> launch(const std::vector<std::string>& argv, const std::string& cwd) = 0;
};

// The real launcher: one starting thread, stopped and joined when it is
// destroyed (its children's death signal fires then).
class PosixLauncher final : public Launcher {
 public:
  PosixLauncher();
  ~PosixLauncher() override;
  Result<Launched> launch(const std::vector<std::string>& argv, const std::string& cwd) override;

 private:
  struct Job;
  void loop();
  void close();
  // The output readers of every child started; joined last, once the
  // children's groups are gone (a child that left its group and still holds
  // a pipe keeps the launcher's destruction waiting; the program itself ends
  // with _exit and never destroys it).
  OwnedThreads readers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  platform::LoopThread thread_;  // last: stopped before the rest goes
};

// How a run ends a child: close its input, pause so it can end on its own,
// kill its group, reap it within a bound.
inline constexpr std::chrono::milliseconds kStopPause{120};
inline constexpr std::chrono::milliseconds kReapBound{2000};
void end_child(ChildControl& child, const std::function<void(std::chrono::milliseconds)>& sleep);

// A finished short program (git, curl).
struct Captured {
  std::optional<int> code;  // none when a signal ended it
  std::string out, err;
};
// Runs argv[0] (a path) with no standard input, in its own group, reads both
// outputs to their end and waits for it. The error is the system's text.
Result<Captured> run_capture(const std::vector<std::string>& argv);

// A TCP connection to 127.0.0.1:port within `limit` (closed at once).
bool connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace tavix::runs
