/*
 * Matches decoded path segments against a pattern and turns a handler's Reply into the response to
 * write. matches() and capture() share one walk in match, so the row that was chosen and the
 * values taken from it agree.
 */
#include "http/routes.h"

#include <cstdlib>

namespace tavix::http {

HttpResponse failure_answer(const Failure& f) { return json_error(f.status, f.text); }

std::optional<HttpResponse> Reply::into_answer() && {
  if (auto* answer = std::get_if<HttpResponse>(&v_)) return std::move(*answer);
  if (auto* f = std::get_if<Failure>(&v_)) return failure_answer(*f);
  return std::nullopt;
}

const std::string& Captures::operator[](std::string_view name) const {
  for (const auto& [n, value] : items_)
    if (n == name) return value;
  std::abort();  // a handler asked for a capture its own pattern does not have
}

bool PathPattern::match(std::span<const std::string> seg, Captures* out) const {
  std::size_t i = 0;
  std::string_view rest = text_.substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.front() != '{') {
      if (i >= seg.size() || seg[i] != part) return false;
      ++i;
      continue;
    }
    std::string_view name = part.substr(1, part.size() - 2);
    if (name.ends_with("...")) {  // the rest of the path, however long
      // For "/files/{path...}", the segments files, a, b give path = "a/b"; files alone gives an
      // empty string and still matches.
      if (out) {
        std::string joined;
        for (std::size_t k = i; k < seg.size(); ++k) {
          if (k > i) joined += '/';
          joined += seg[k];
        }
        out->items_.emplace_back(name.substr(0, name.size() - 3), std::move(joined));
      }
      return true;
    }
    if (i >= seg.size()) return false;
    // The stored name is a view into the pattern's text, which must outlive the Captures; the
    // segment's value is copied.
    if (out) out->items_.emplace_back(name, seg[i]);
    ++i;
  }
  return i == seg.size();
}

Captures PathPattern::capture(std::span<const std::string> seg) const {
  Captures out;
  (void)match(seg, &out);
  return out;
}

}  // namespace tavix::http
