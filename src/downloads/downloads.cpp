/*
 * Builds the downloads list and its tracker from one set of dependencies.
 */
#include "downloads/downloads.h"

namespace tavix::downloads {

namespace {

TrackerDeps tracker_deps(DownloadsDeps& d, DownloadList* list) {
  TrackerDeps t;
  t.list = list;
  t.config = d.config;
  t.picker = d.picker;
  t.runtime = d.runtime;
  t.clock = d.clock;
  if (platform::Shell* shell = d.shell)
    t.post_main = [shell](std::function<void()> fn) { (void)shell->post_to_main(std::move(fn)); };
  t.show_window = std::move(d.show_window);
  return t;
}

}  // namespace

// list_ is declared before tracker_, so it already exists when the tracker receives its address,
// and show_window is moved out of deps only after list_ has taken its parts.
Downloads::Downloads(DownloadsDeps deps)
    : list_(ListDeps{deps.config, deps.shell, deps.clock, deps.wall_ns}), tracker_(tracker_deps(deps, &list_)) {}

}  // namespace tavix::downloads
