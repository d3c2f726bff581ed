/*
 * Cuts a host's output into lines, reads each line as an event, and turns events into outcomes for
 * the run or into answers to the host. Text passes through take_complete_lines, read_stdout_line
 * and dispatch in that order. The pending map ties the two directions together: the sender notes
 * an id with its operation, and the reply takes it out again, which lets dispatch tell the answer
 * to a load from other answers. Output that does not fit the protocol becomes a plain line for the
 * log, not an error.
 */
#include "indicators/frames.h"

#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::indicators {

std::string frame_line(const json& value) {
  // JSON escapes line feeds inside strings, so the one added below is the only one in the frame
  // and marks its end.
  std::string s = value.dump(-1, ' ', false, json::error_handler_t::replace);
  s.push_back('\n');
  return s;
}

// With "ab" in carry, "c\r\n\nde" returns "abc" alone and leaves "de" for the next call.
std::vector<std::string> take_complete_lines(std::string& carry, std::string_view more) {
  carry.append(more);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = carry.find('\n'); nl != std::string::npos; nl = carry.find('\n', start)) {
    std::size_t end = nl;
    while (end > start && carry[end - 1] == '\r') --end;
    if (end > start) lines.emplace_back(carry, start, end - start);
    start = nl + 1;
  }
  // Erased once after the loop, because start and nl are offsets into carry and would shift if
  // each line were removed on its own.
  carry.erase(0, start);
  return lines;
}

namespace {

std::optional<std::string> text_of(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

HostEvent line_event(const std::string& line) {
  HostEvent e;
  e.text = line;
  return e;
}

}  // namespace

std::optional<HostEvent> read_stdout_line(const std::string& line, Pending& pending) {
  json v = json::parse(line, nullptr, false);
  // With exceptions turned off, a parse failure comes back as a discarded value. Valid JSON that
  // is no object, such as a printed 42, is treated as plain output too.
  if (v.is_discarded() || !v.is_object()) return line_event(line);
  if (auto ev = text_of(v, "ev")) {
    HostEvent e;
    if (*ev == "log") {
      e.kind = HostEvent::Kind::Log;
      e.text = text_of(v, "msg").value_or("");
    } else if (*ev == "ready") {
      e.kind = HostEvent::Kind::Ready;
    } else if (*ev == "fatal") {
      e.kind = HostEvent::Kind::Fatal;
      e.text = text_of(v, "error").value_or("");
    } else if (*ev == "indicator") {
      e.kind = HostEvent::Kind::Indicator;
      auto a = v.find("args");
      if (a != v.end() && a->is_object()) {
        e.color = text_of(*a, "color");
        e.dot_text = text_of(*a, "text");
        auto b = a->find("blink");
        if (b != a->end() && b->is_boolean()) e.blink = b->get<bool>();
      }
    } else {
      // An event name outside this list is dropped without a log line.
      return std::nullopt;
    }
    return e;
  }
  auto id = text_of(v, "id");
  if (!id || id->empty()) return line_event(line);
  HostEvent e;
  auto op = text_of(v, "op");
  // The host's own requests carry ids that begin with "h", while NodeHost::send numbers its ids
  // "r1", "r2", so the two sides' ids cannot collide.
  if ((*id)[0] == 'h' && op) {
    e.kind = HostEvent::Kind::Request;
    e.id = *id;
    e.op = *op;
    auto a = v.find("args");
    e.args = a == v.end() ? json(nullptr) : *a;
    return e;
  }
  e.kind = HostEvent::Kind::Reply;
  // Erasing the entry means an id is matched once. A second reply, or one with an unknown id, has
  // an empty op, and dispatch then does not take it for a load.
  if (auto it = pending.find(*id); it != pending.end()) {
    e.op = std::move(it->second);
    pending.erase(it);
  }
  auto ok = v.find("ok");
  e.ok = ok != v.end() && ok->is_boolean() && ok->get<bool>();
  e.text = text_of(v, "error").value_or("");
  return e;
}

HostEvent exit_event(std::optional<int> code) {
  HostEvent e;
  e.kind = HostEvent::Kind::Fatal;
  std::string c = code ? std::to_string(*code) : tr("未知");
  e.text = tr_fmt("node 已退出（代码 {code}）", {{"code", c}});
  return e;
}

std::optional<runs::HostOutcome> dispatch(const Dispatch& d, HostEvent e) {
  using K = runs::HostOutcome::Kind;
  auto outcome = [](K k, std::string text) { return runs::HostOutcome{k, std::move(text), {}, {}, {}}; };
  switch (e.kind) {
    case HostEvent::Kind::Line:
      return outcome(K::Log, "node: " + e.text);
    case HostEvent::Kind::Log:
      return outcome(K::Log, std::move(e.text));
    case HostEvent::Kind::Ready:
      return outcome(K::Log, tr("宿主已就绪"));
    case HostEvent::Kind::Indicator:
      return runs::HostOutcome{K::Indicator, {}, std::move(e.color), e.blink, std::move(e.dot_text)};
    case HostEvent::Kind::Fatal:
      return outcome(K::Error, std::move(e.text));
    case HostEvent::Kind::Reply:
      // The error text is tested before ok, so a reply with a text counts as failed even if it
      // says ok. A failed load without a text ends as a plain Error, not as LoadFailed.
      if (!e.text.empty()) return outcome(e.op == "load" ? K::LoadFailed : K::Error, std::move(e.text));
      if (!e.ok) return outcome(K::Error, tr("宿主调用失败"));
      if (e.op == "load") return outcome(K::Loaded, {});
      return std::nullopt;
    case HostEvent::Kind::Request:
      break;
  }
  const json& a = e.args;
  auto arg_text = [&a](const char* key) {
    if (!a.is_object()) return std::string();
    return text_of(a, key).value_or("");
  };
  if (e.op == "open") {
    std::string url = arg_text("url"), name = arg_text("name");
    // Answered before the window is asked for, so ok tells the host that the request was accepted,
    // not that a window opened.
    d.write(json{{"id", e.id}, {"ok", true}, {"result", json::object()}});
    log_line("host", "open " + url + " (from " + d.source + ")");
    d.open(std::move(url), std::move(name));
  } else if (e.op == "http.get") {
    // The URL must be read before the next line moves e.args away, since arg_text looks into that
    // same object.
    log_line("host", "http.get " + arg_text("url"));
    d.http_get(std::move(e.id), std::move(e.args));
  } else if (e.op == "http.stream") {
    d.http_stream(std::move(e.id), std::move(e.args));
  } else {
    d.write(json{{"error", tr_fmt("未知请求 {other}", {{"other", e.op}})}, {"id", e.id}, {"ok", false}});
  }
  return std::nullopt;
}

}  // namespace tavix::indicators
