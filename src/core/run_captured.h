// Running a helper program to its end and keeping what it prints: curl for
// icons, pages and media art, ddcutil for the displays. The program runs
// with an argument vector (never a shell), empty standard input, both
// outputs captured, nothing inherited but those three descriptors.
//
// Threads: any thread; the call blocks until the child ended and was reaped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

// Debian's curl, at its fixed path: a curl earlier in PATH is not the one
// whose options the callers were written against.
inline constexpr std::string_view kCurlPath = "/usr/bin/curl";

struct ChildRun {
  bool started = false;
  int exit_code = -1;   // -1: killed or ended by a signal
  bool over_limit = false;
  std::string out;      // at most `limit` bytes
  std::string err;      // at most 64 KiB
};

// Runs exe with args, stdin on /dev/null, and waits. Past `limit` bytes of
// standard output, past `deadline`, or once *stop is set, the child is killed.
ChildRun run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args, std::size_t limit,
                      std::chrono::milliseconds deadline, const std::atomic<bool>* stop = nullptr);

}  // namespace tavix
