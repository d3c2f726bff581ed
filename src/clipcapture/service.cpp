/*
 * Ties the clipboard writer and listener to one own-sequence word, which the writer hands to its
 * port and the listener gets by pointer.
 */
#include "clipcapture/service.h"

#include "clipboard/history.h"
#include "prefs/prefs_file.h"

namespace tavix::clipcapture {
namespace {

ListenerDeps listener_deps(const ClipServiceDeps& d, const std::atomic<std::uint32_t>& own_seq) {
  ListenerDeps l;
  l.port = d.clipboard;
  l.history = d.history;
  l.own_seq = &own_seq;
  l.clock = d.clock;
  std::filesystem::path config = d.config;
  l.enabled = [config] { return prefs::load_prefs(config).clipEnabled; };
  return l;
}

}  // namespace

// The history must not be null, since it is dereferenced here; the clipboard port may be.
ClipService::ClipService(ClipServiceDeps deps)
    : deps_(std::move(deps)),
      writer_(deps_.clipboard, own_seq_, deps_.history->files()),
      listener_(listener_deps(deps_, own_seq_)) {}

void ClipService::start_listener() {
  if (listener_.start()) deps_.history->set_listening(true);
}

}  // namespace tavix::clipcapture
