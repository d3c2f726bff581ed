// Route tables: each server's answers written as rows, one per route, each
// holding the method, the path pattern, where the answer runs, the most body
// bytes the route takes, whether it passes the server's gate (the token, the
// login) and the handler. The row is the one place that decides both which
// handler answers a request and on which thread, so the two cannot drift;
// the servers' `cannot_block`, `long_lived` and body limits are read from
// the same rows.
//
// A handler returns a Reply: an answer, or a Failure (a status and a text)
// that the table turns into {"error": text} with that status, in one place.
//
// Threads: tables are constant data, read from any thread at once. A
// handler runs on the thread its row names (Runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/message.h"
#include "http/request_util.h"

namespace tavix::http {

// Where a route's answer is made.
enum class Runs : std::uint8_t {
  AtOnce,     // on the loop thread that read the request: waits on nothing but memory or the local disk
  OnHandler,  // on a handler thread: may wait on locks, other threads, other programs
  LongLived,  // takes the connection over for a long time (a WebSocket): a handler thread of its own
};

// A request that no row answers is answered on a handler thread: only a row
// promises that its answer waits on nothing.
inline constexpr Runs kUnroutedRuns = Runs::OnHandler;

// Whether a row passes the server's gate before its handler runs.
enum class Access : std::uint8_t {
  Checked,  // the gate first (a token, a session)
  Open,     // answered without it (a preflight, the login page)
};

// A refusal: the status and the text of the answer {"error": text}.
struct Failure {
  std::uint16_t status = 500;
  std::string text;
};

// The one conversion of a failure into its answer.
HttpResponse failure_answer(const Failure& f);

// What a handler gives back: an answer, a failure, or nothing when the
// handler took the connection over (a WebSocket session).
class Reply {
 public:
  Reply(HttpResponse answer) : v_(std::move(answer)) {}
  Reply(Failure failure) : v_(std::move(failure)) {}
  static Reply taken_over() { return Reply(TakenOver{}); }

  const Failure* failure() const { return std::get_if<Failure>(&v_); }
  // The answer to write; a failure becomes {"error": text}; nothing after a
  // take-over.
  std::optional<HttpResponse> into_answer() &&;

 private:
  struct TakenOver {};
  explicit Reply(TakenOver t) : v_(t) {}
  std::variant<HttpResponse, Failure, TakenOver> v_;
};

// The values a path pattern captured, by name (or by position), decoded as
// path_segments gives them.
class Captures {
 public:
  // The capture of that name; the pattern must have it.
  const std::string& operator[](std::string_view name) const;
  const std::string& at(std::size_t i) const { return items_.at(i).second; }
  std::size_t size() const { return items_.size(); }

 private:
  friend class PathPattern;
  std::vector<std::pair<std::string_view, std::string>> items_;
};

// A path pattern, matched against a request's decoded path segments:
// "/"-separated parts, each a literal compared exactly (letter case
// included), "{name}" capturing any one segment, or, as the last part only,
// "{name...}" capturing zero or more remaining segments joined with "/".
// "/" alone matches the empty path. Checked when the table is compiled.
class PathPattern {
 public:
  consteval PathPattern(const char* text) : text_(text) { check(); }

  std::string_view text() const { return text_; }
  // True when every part is a literal.
  bool literal() const { return text_.find('{') == std::string_view::npos; }
  bool matches(std::span<const std::string> seg) const { return match(seg, nullptr); }
  // The captures of a path the pattern matches.
  Captures capture(std::span<const std::string> seg) const;

 private:
  bool match(std::span<const std::string> seg, Captures* out) const;
  consteval void check() const;

  std::string_view text_;
};

consteval void PathPattern::check() const {
  // A malformed pattern is not a constant expression: the table does not compile.
  if (text_.empty() || text_[0] != '/') throw "a pattern starts with /";
  if (text_ == "/") return;
  std::string_view rest = text_.substr(1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty()) throw "a pattern has no empty part";
    if (part.front() == '{') {
      if (part.back() != '}' || part.size() < 3) throw "a capture is written {name}";
      std::string_view name = part.substr(1, part.size() - 2);
      if (name.find_first_of("{}") != std::string_view::npos) throw "one capture per part";
      if (name.ends_with("...") && (name.size() == 3 || slash != std::string_view::npos))
        throw "{name...} is named and comes last";
    } else if (part.find_first_of("{}") != std::string_view::npos) {
      throw "a literal holds no brace";
    }
    if (slash == std::string_view::npos) return;
    rest = rest.substr(slash + 1);
  }
}

// What a handler is given besides its server's context.
struct Call {
  const HttpRequest& req;
  const Captures& args;
  std::span<const std::string> seg;  // the decoded path segments
  const std::string& arg(std::string_view name) const { return args[name]; }
};

// One route. `max_body`: the most body bytes the route takes; 0 for a route
// that takes none (its body is never read).
template <class Ctx>
struct Route {
  std::string_view method;
  PathPattern path;
  Runs runs;
  std::size_t max_body;
  Reply (*handler)(const Ctx&, const Call&);
  Access access = Access::Checked;
};

// A row without its handler, for checks that walk a table.
struct RouteInfo {
  std::string_view method;
  PathPattern path;
  Runs runs;
  std::size_t max_body;
  Access access;
};

// One server's routes. The first row whose method and pattern match answers.
template <class Ctx>
struct RouteTable {
  std::span<const Route<Ctx>> rows;
  // The gate of Checked rows: nothing when the request may go on, else its
  // refusal. Null: no gate.
  std::optional<Reply> (*gate)(const Ctx&, const HttpRequest&) = nullptr;
  // Whether a request no row answers passes the gate first (a token is
  // checked before a 404 is told) or not.
  bool gate_unrouted = false;
  // The answer when no row matches.
  Reply (*unrouted)(const Ctx&, const HttpRequest&, std::span<const std::string> seg) = nullptr;

  const Route<Ctx>* find(const HttpRequest& req, std::span<const std::string> seg) const {
    for (const Route<Ctx>& r : rows)
      if (r.method == req.method && r.path.matches(seg)) return &r;
    return nullptr;
  }
  const Route<Ctx>* find(const HttpRequest& req) const { return find(req, path_segments(req.path)); }

  // Where the answer to `req` runs; judged on the head alone.
  Runs runs(const HttpRequest& req) const {
    const Route<Ctx>* r = find(req);
    return r ? r->runs : kUnroutedRuns;
  }
  // The most body bytes `req`'s route takes; judged on the head alone.
  std::size_t max_body(const HttpRequest& req) const {
    const Route<Ctx>* r = find(req);
    return r ? r->max_body : 0;
  }
  // One path pattern (any row, any method) matches these segments.
  bool names_a_route(std::span<const std::string> seg, bool literal_only) const {
    for (const Route<Ctx>& r : rows)
      if ((!literal_only || r.path.literal()) && r.path.matches(seg)) return true;
    return false;
  }

  // The answer to `req`: the gate, then the row's handler, or the unrouted
  // answer; a failure becomes {"error": text}. Nothing when the handler took
  // the connection over.
  std::optional<HttpResponse> answer(const Ctx& ctx, const HttpRequest& req) const {
    const std::vector<std::string> seg = path_segments(req.path);
    const Route<Ctx>* row = find(req, seg);
    const bool gated = row ? row->access == Access::Checked : gate_unrouted;
    if (gated && gate)
      if (std::optional<Reply> refused = gate(ctx, req)) return std::move(*refused).into_answer();
    if (!row) return unrouted(ctx, req, seg).into_answer();
    const Captures args = row->path.capture(seg);
    return row->handler(ctx, Call{req, args, seg}).into_answer();
  }

  std::vector<RouteInfo> info() const {
    std::vector<RouteInfo> out;
    for (const Route<Ctx>& r : rows) out.push_back(RouteInfo{r.method, r.path, r.runs, r.max_body, r.access});
    return out;
  }
};

}  // namespace tavix::http

// In a handler: the error of a Result-returning expression becomes the
// failure `status` with the error's text; evaluates to nothing.
#define TAVIX_TRY_OR_FAIL(status, expr)                                                    \
  do {                                                                                     \
    auto&& _tavix_f = (expr);                                                              \
    if (!_tavix_f.ok()) return ::tavix::http::Failure{(status), _tavix_f.error()};         \
  } while (0)

// In a handler: declares `var` from a Result's value, or returns the failure
// `status` with its error's text.
#define TAVIX_ASSIGN_OR_FAIL(status, var, expr)                                            \
  auto _tavix_##var = (expr);                                                              \
  if (!_tavix_##var.ok()) return ::tavix::http::Failure{(status), _tavix_##var.error()};   \
  auto var = std::move(_tavix_##var).value()
