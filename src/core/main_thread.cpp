/*
 * Keeps one process-wide id of the marked thread and compares callers with it; the two queries
 * differ only while no thread is marked.
 */
#include "core/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavix {
namespace {
// A default id stands for "no thread marked".
std::atomic<std::thread::id> g_main{};
}  // namespace

void mark_main_thread() { g_main.store(std::this_thread::get_id()); }

bool on_main_thread() {
  // Loaded once, so both comparisons see the same id even if a thread is marked meanwhile.
  std::thread::id main = g_main.load();
  return main == std::thread::id{} || main == std::this_thread::get_id();
}

bool on_marked_main_thread() {
  std::thread::id main = g_main.load();
  return main != std::thread::id{} && main == std::this_thread::get_id();
}

void main_thread_violation(const char* function) {
  std::fprintf(stderr, "%s called off the main thread\n", function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tavix
