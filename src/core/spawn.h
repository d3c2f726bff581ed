// Starting a child program: the argument vector, the child's three standard
// descriptors and its signals, set up one way for every program the dock
// runs (curl, a browser, thumbnailers, the items' commands). What differs per
// caller stays with it: a process group, a working folder, a death signal.
//
// A child sees the program's environment and keeps no descriptor but its
// 0, 1 and 2, whatever a library of the program left open without
// close-on-exec: spawn_child closes the rest in the child after the dup2s,
// and a child made by hand (the items' launcher clones its own) does the
// same with child_take_fds and child_close_from3.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/result.h"

namespace tavix {

// An argument vector as exec takes it: the words, owned here, and a
// null-ended array pointing into them. The first word is the program.
class ArgVector {
 public:
  explicit ArgVector(std::vector<std::string> words);
  // The program and its arguments (argv[1]…) given apart.
  ArgVector(std::string program, const std::vector<std::string>& args);
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;
  ArgVector(ArgVector&&) noexcept = default;  // the words' storage moves, the pointers stay good
  ArgVector& operator=(ArgVector&&) noexcept = default;

  bool empty() const { return words_.empty(); }
  const char* program() const { return words_.empty() ? "" : words_.front().c_str(); }
  char* const* argv() const { return ptrs_.data(); }

 private:
  void point();
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// A standard descriptor the child gets /dev/null for (read for 0, write for
// 1 and 2) rather than a descriptor of the program.
inline constexpr int kDevNull = -1;

// What the child's descriptors 0, 1 and 2 become: each a descriptor of the
// program (a pipe end, dup2'd onto it) or kDevNull.
struct ChildFds {
  int in = kDevNull;
  int out = kDevNull;
  int err = kDevNull;
};

struct SpawnOptions {
  ChildFds fds;
  // A process group of its own, led by the child: a kill of the group reaches
  // what it starts, and a signal aimed at the dock's group does not reach it.
  bool own_group = false;
  // A program without a slash is looked for in PATH.
  bool search_path = false;
  // Its working folder; empty: the program's own.
  std::string cwd;
};

// Starts the program of argv with posix_spawn, its signals as
// child_signal_defaults gives them. The error is the system's text for why
// it did not start (no such program, not executable, …).
Result<pid_t> spawn_child(const ArgVector& argv, const SpawnOptions& how);

// ---- in a child made by hand, between clone/fork and exec -------------------
// System calls only: no allocation, no lock, safe on the child's own stack.

// dup2 of in, out and err onto 0, 1 and 2; false (errno set) when one fails.
bool child_take_fds(int in, int out, int err) noexcept;

// Closes every descriptor from 3 up except `keep` (-1: none).
void child_close_from3(int keep) noexcept;

}  // namespace tavix
