// Which thread is the main (toolkit) thread, and an assertion for functions
// that must run on it.
//
// Threads: main() marks its thread once, before it starts any other; a test
// that acts as the main thread marks its own. Until a thread is marked there
// is no main thread and the assertion accepts every caller (unit tests that
// never mark call main-thread functions from their one thread).
// TAVIX_ASSERT_MAIN_THREAD() is checked when thread checks are on
// (core/thread_checks.h) and compiles to nothing otherwise; off the main
// thread it aborts with the name of the function it stands in.
#pragma once

#include "core/thread_checks.h"

namespace tavix {

// Makes the calling thread the main thread.
void mark_main_thread();

// True on the marked main thread, and on any thread while none is marked.
bool on_main_thread();
// True only on the marked main thread (false everywhere while none is).
bool on_marked_main_thread();

// Writes "<function> called off the main thread" and aborts.
[[noreturn]] void main_thread_violation(const char* function);

}  // namespace tavix

#if TAVIX_THREAD_CHECKS_ON
#define TAVIX_ASSERT_MAIN_THREAD()                                              \
  do {                                                                          \
    if (!::tavix::on_main_thread()) ::tavix::main_thread_violation(__PRETTY_FUNCTION__); \
  } while (0)
#else
#define TAVIX_ASSERT_MAIN_THREAD() \
  do {                             \
  } while (0)
#endif
