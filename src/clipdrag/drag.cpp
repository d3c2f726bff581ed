/*
 * Starts a drag of a history entry's files in two steps. request() checks the entry and the mouse
 * on the calling thread and claims in_drag_; run_main(), posted to the main thread, begins the
 * drag and frees the flag once the source reports back.
 */
#include "clipdrag/drag.h"

#include <sys/stat.h>

#include "clipboard/history.h"
#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::clipdrag {

std::vector<std::string> existing_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) out.push_back(p);
  }
  return out;
}

Status ClipDrag::request(clipboard::ClipHistory& history, std::string_view id, std::string_view window) {
  auto target = history.target(id);
  if (!target) return err(tr("这条记录已经不在了"));
  if (target->kind != "files") return err(tr("这条记录不是文件"));
  std::vector<std::string> paths = existing_paths(target->files);
  if (paths.empty()) return err(tr("这些文件已经不在了"));
  if (!source_ || !source_->left_button_down()) return err(tr("鼠标已经松开"));
  // Tests and claims the flag in one atomic step, so of two simultaneous requests only one goes
  // on; each failing return below must clear it, or later drags would be refused.
  if (in_drag_.exchange(true)) return err(tr("已经有一个拖动在进行"));
  if (Status s = source_->can_drag_from(window); !s) {
    in_drag_.store(false);
    return s;
  }
  bool posted = post_ && post_([this, w = std::string(window), paths = std::move(paths)]() mutable {
    run_main(std::move(w), std::move(paths));
  });
  if (!posted) {
    in_drag_.store(false);
    return err("the main thread is gone");
  }
  return {};
}

void ClipDrag::run_main(std::string window, std::vector<std::string> paths) {
  source_->begin(window, std::move(paths), [this](Status s) {
    in_drag_.store(false);
    if (!s) log_raw("[clip] drag: " + s.error());
  });
}

}  // namespace tavix::clipdrag
