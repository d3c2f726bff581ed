/*
 * Takes a child's output from raw bytes to kept lines. OutputBuffer collects bytes under its
 * mutex, and take_text hands them out as valid UTF-8; record_output cuts such text into lines,
 * logs them and keeps the newest; output_tail joins the last of those for display. OutputLines has
 * no lock of its own here, so its callers must not use one from two threads at once.
 */
#include "runs/output.h"

#include "core/log.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::runs {

void OutputBuffer::append(std::string_view bytes) {
  std::lock_guard lk(mu_);
  bytes_.append(bytes);
  // The oldest bytes go first, so a flood of output leaves its newest part.
  if (bytes_.size() > kBufferLimit) bytes_.erase(0, bytes_.size() - kBufferKeep);
}

std::size_t OutputBuffer::size() const {
  std::lock_guard lk(mu_);
  return bytes_.size();
}

std::string OutputBuffer::take_text() {
  std::string raw;
  {
    std::lock_guard lk(mu_);
    if (bytes_.empty()) return {};
    if (held_.empty()) {
      raw.swap(bytes_);
    } else {
      // Held bytes came earlier, so they go in front. If "é" arrives as C3 and then A9, the first
      // call returns "" and holds C3, and the second returns "é".
      raw = std::move(held_);
      raw.append(bytes_);
      bytes_.clear();
    }
    held_.clear();
    std::string_view whole = raw;
    std::string_view complete = text::utf8_drop_cut_tail(whole);
    if (complete.size() < whole.size()) {
      held_.assign(whole.substr(complete.size()));
      raw.resize(complete.size());
    }
  }
  // Checking and repairing happen after the lock is released, so append doesn't wait for them.
  if (text::utf8_valid(raw)) return raw;
  return text::utf8_lossy(raw);
}

std::string output_tail(const std::deque<std::string>& lines) {
  std::string out;
  std::size_t from = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  if (text::utf8_count(out) > kTailChars) {
    std::string cut(text::utf8_first_chars(out, kTailChars));
    cut.append("…");
    return cut;
  }
  return out;
}

namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

void keep_line(OutputLines& o, std::string_view line, bool cut, std::string_view label,
               Clock::time_point now) {
  std::string kept;
  if (cut || text::utf8_count(line) > kLineChars) {
    kept.assign(text::utf8_first_chars(line, kLineChars));
    kept.append("…");
  } else {
    kept.assign(line);
  }
  if (!o.first_output_at) o.first_output_at = now;
  std::string msg;
  msg.reserve(label.size() + kept.size() + 8);
  msg.append("[run:").append(label).append("] ").append(kept);
  log_raw(msg);
  o.lines.push_back(std::move(kept));
  // Grows with each kept line and isn't lowered when old lines are dropped, unlike the size of the
  // deque.
  ++o.serial;
}

}  // namespace

void record_output(OutputLines& o, std::string_view text, std::string_view label, Stream s,
                   Clock::time_point now) {
  if (text.empty()) return;
  // Each stream has its own unfinished line, so a piece of standard error can't land inside a line
  // of standard output.
  OutputLines::Partial& p = s == Stream::Out ? o.out : o.err;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view bit = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!p.skipping) p.text.append(bit);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
    // This line feed ends a line already shown cut, so nothing more is recorded for it.
    if (p.skipping) {
      p.skipping = false;
      p.text.clear();
      continue;
    }
    // A view into p.text, so p.text may be cleared only after keep_line has copied it.
    std::string_view line = p.text;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!blank(line)) keep_line(o, line, false, label, now);
    p.text.clear();
  }
  // An unfinished line past the cut is shown now, cut, and its rest up to
  // the next line feed is dropped: the same line a finished one would give.
  if (!p.skipping && p.text.size() > kLineChars && text::utf8_count(p.text) > kLineChars) {
    if (!blank(p.text)) keep_line(o, p.text, true, label, now);
    p.text.clear();
    p.skipping = true;
  }
  while (o.lines.size() > kLinesKept) o.lines.pop_front();
}

}  // namespace tavix::runs
