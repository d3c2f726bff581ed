/*
 * Finds the text a drag selected by trying its sources in order and stopping at the first
 * non-empty answer. drag_selection() asks the sampler through wait_answer(), then falls back to
 * primary_selection(), which checks the owner before it reads the text.
 */
#include "selectmenu/selection.h"

#include "text/utf8.h"

namespace tavix::selectmenu {

std::optional<std::string> wait_answer(std::optional<SelectionFuture> reply, std::chrono::milliseconds wait) {
  if (!reply || !reply->valid()) return std::nullopt;
  if (reply->wait_for(wait) != std::future_status::ready) return std::nullopt;
  try {
    auto text = reply->get();
    // An empty answer counts as none, so the caller goes on to its next source.
    if (text && text->empty()) return std::nullopt;
    return text;
  } catch (const std::future_error&) {
    return std::nullopt;  // the sampler ended before answering
  }
}

std::optional<std::string> primary_selection(const SelectionSources& src, std::uint32_t pid,
                                             std::optional<std::uint32_t> since) {
  if (!src.primary || pid == 0) return std::nullopt;
  auto owner = src.primary->primary_owner();
  if (!owner || owner->window == 0) return std::nullopt;
  if (!src.window_pid || src.window_pid(owner->window) != pid) return std::nullopt;
  // With since = 0xFFFFFFF0 and an owner time of 0x10 the difference is 32, so a selection taken
  // just after the wrap still passes.
  if (since) {
    // X times wrap: "at or after" is a non-negative signed difference.
    if (owner->time == 0 || static_cast<std::int32_t>(owner->time - *since) < 0) return std::nullopt;
  }
  auto text = src.primary->primary_text(src.wait);
  if (!text || text->empty()) return std::nullopt;
  return std::string(text::utf8_first_chars(*text, static_cast<std::size_t>(src.max_chars)));
}

std::optional<std::string> drag_selection(const SelectionSources& src, const DragPoints& d, std::uint32_t target_pid) {
  if (src.query) {
    // Each query has its own wait: at the default 900 ms, two unanswered ones take 1.8 s before
    // PRIMARY is looked at.
    if (auto t = wait_answer(src.query(1, d.qx, d.qy, src.max_chars), src.wait)) return t;
    if (auto t = wait_answer(src.query(1, d.px, d.py, src.max_chars), src.wait)) return t;
  }
  return primary_selection(src, target_pid, d.press_time);
}

}  // namespace tavix::selectmenu
