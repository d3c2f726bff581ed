// Running a helper program to its end and keeping what it prints: curl for
// icons, pages, media art, the update check and the address registration,
// ddcutil for the displays. The program runs with an argument vector (never
// a shell), standard input given by the caller or /dev/null, both outputs
// captured, nothing inherited but those three descriptors. The byte limit
// on standard output is enforced here: past it the child is killed, so a
// caller never holds more than it asked for.
//
// Threads: any thread; the call blocks until the child ended and was reaped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

// Debian's curl, at its fixed path: a curl earlier in PATH is not the one
// whose options the callers were written against.
inline constexpr std::string_view kCurlPath = "/usr/bin/curl";

struct ChildRun {
  bool started = false;
  std::string start_error;  // the system's text when it could not start
  int exit_code = -1;   // -1: killed or ended by a signal
  bool over_limit = false;
  std::string out;      // at most `limit` bytes
  std::string err;      // at most 64 KiB
  std::string write_error;  // the system's text when the input could not be written whole
};

// Runs exe with args, stdin on /dev/null, and waits. Past `limit` bytes of
// standard output, past `deadline`, or once *stop is set, the child is killed.
ChildRun run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args, std::size_t limit,
                      std::chrono::milliseconds deadline, const std::atomic<bool>* stop = nullptr);

// The same with `input` written to the child's standard input, which is then
// closed (the end of the input). A child that stops reading leaves
// write_error set and is left to end by itself.
ChildRun run_captured_input(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            std::string_view input, std::size_t limit, std::chrono::milliseconds deadline,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace tavix
