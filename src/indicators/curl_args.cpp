/*
 * Turns a script's JSON request arguments into curl argument lists, and turns what curl leaves
 * behind (a header dump, a status text, a body) into values for the script. Arguments that are
 * missing or of the wrong type fall back to a default instead of failing. Both list builders share
 * the time-out, the protocol limits and the header arguments, and put the URL last, after "--".
 * Both dump readers split the dump at blank lines and let the last response win, because curl
 * writes one header block for each response it receives.
 */
#include "indicators/curl_args.h"

#include <optional>

#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::indicators {

// For a get, 0 becomes 1, 900 becomes 300, and -5, 2.5 or "20" give the default of 15.
int timeout_of(const json& args, HttpKind kind) {
  const int dflt = kind == HttpKind::Get ? 15 : 300;
  const int top = kind == HttpKind::Get ? 300 : 3600;
  if (!args.is_object()) return dflt;
  auto it = args.find("timeout");
  if (it == args.end() || !it->is_number_integer()) return dflt;
  // The comparison is made in 64 bits before narrowing: 4294967297 gives the upper bound, where an
  // early cast to int could wrap to 1.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v == 0 ? 1 : v > static_cast<std::uint64_t>(top) ? top : static_cast<int>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < 0) return dflt;
  return v == 0 ? 1 : v > top ? top : static_cast<int>(v);
}

std::vector<std::pair<std::string, std::string>> request_headers(const json& args) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!args.is_object()) return out;
  auto it = args.find("headers");
  if (it == args.end() || !it->is_object()) return out;
  // A number 5 is sent as "5" and a null as "null". The replace handler keeps dump from throwing
  // on invalid UTF-8 inside a nested value.
  for (auto& [k, v] : it->items())
    out.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, json::error_handler_t::replace));
  return out;
}

namespace {

std::string text_arg(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool insecure(const json& args) {
  if (!args.is_object()) return false;
  auto it = args.find("insecure");
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Only web addresses, also after a redirect: curl refuses file:, scp: and
// the rest, and a URL after "--" is never read as an option.
void add_protocols(Argv& a) {
  for (const char* s : {"--proto", "=http,https", "--proto-redir", "=http,https"}) a.emplace_back(s);
}

void add_headers(Argv& a, const json& args) {
  for (auto& [name, value] : request_headers(args)) {
    a.emplace_back("-H");
    a.push_back(name + ": " + value);
  }
}

}  // namespace

Argv get_argv(const json& args, const TempNames& t, bool with_body) {
  std::string method = "GET";
  if (args.is_object())
    if (auto it = args.find("method"); it != args.end() && it->is_string()) {
      // Upper-cased by hand for ASCII letters alone, so "post" matches the comparison with "POST"
      // below whatever the locale is.
      method = it->get<std::string>();
      for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  Argv a{"-sS"};
  if (insecure(args)) a.emplace_back("-k");
  a.emplace_back("-L");
  add_protocols(a);
  for (std::string s : {std::string("--max-time"), std::to_string(timeout_of(args, HttpKind::Get)),
                        std::string("--max-filesize"), std::string(kDownloadLimit)})
    a.push_back(std::move(s));
  // curl keeps a method given with -X across a 301/302/303, where a browser
  // turns it into GET; the plain ones need no -X.
  bool plain = method.empty() || method == "GET" || (method == "POST" && with_body);
  // POST with a body needs no -X because --data-binary already makes curl send POST; POST without
  // a body gets "-X POST", and so does any other method under its own name.
  if (!plain) {
    a.emplace_back("-X");
    a.push_back(method);
  }
  // The body goes to t.b through -o, which leaves standard output to the -w status alone; the
  // caller parses that output as a number, so nothing else may be printed there.
  for (std::string s : {std::string("-D"), t.h, std::string("-o"), t.b, std::string("-w"), std::string("%{http_code}"),
                        std::string("-A"), std::string(kUserAgent)})
    a.push_back(std::move(s));
  add_headers(a, args);
  if (with_body) {
    // The "@" makes curl read the body from the file, and --data-binary keeps its line breaks,
    // which plain --data would strip.
    a.emplace_back("--data-binary");
    a.push_back("@" + t.d);
  }
  a.emplace_back("--");
  a.push_back(text_arg(args, "url"));
  return a;
}

// Without -o the body arrives on standard output, where the caller reads it piece by piece, and -N
// stops curl from holding those pieces back. There is no -L, so a redirect is itself the response.
// "method" and "body" are not looked at.
Argv stream_argv(const json& args, const TempNames& t) {
  Argv a{"-sS", "-N"};
  if (insecure(args)) a.emplace_back("-k");
  add_protocols(a);
  for (std::string s : {std::string("--max-time"), std::to_string(timeout_of(args, HttpKind::Stream)),
                        std::string("-D"), t.h, std::string("-A"), std::string(kUserAgent)})
    a.push_back(std::move(s));
  add_headers(a, args);
  a.emplace_back("--");
  a.push_back(text_arg(args, "url"));
  return a;
}

namespace {

// Rewrites the caller's string in place and returns views into it, so the string must outlive the
// blocks and stay unchanged. "A\r\n\r\nB" becomes "A\n\nB" and yields "A" and "B"; a dump that
// ends in a blank line yields an empty last block, which the callers' "HTTP/" tests pass over.
std::vector<std::string_view> blocks_of(std::string& normalized) {
  for (std::size_t p = normalized.find("\r\n"); p != std::string::npos; p = normalized.find("\r\n", p))
    normalized.erase(p, 1);
  std::vector<std::string_view> blocks;
  std::string_view rest = normalized;
  while (true) {
    std::size_t gap = rest.find("\n\n");
    blocks.push_back(rest.substr(0, gap));
    if (gap == std::string_view::npos) break;
    rest.remove_prefix(gap + 2);
  }
  return blocks;
}

}  // namespace

Headers parse_header_dump(std::string_view dump) {
  std::string norm(dump);
  // Points into norm. After a redirect from a 301 block to a 200 block it ends on the 200 block,
  // so headers of the two are not mixed.
  std::optional<std::string_view> last;
  for (std::string_view b : blocks_of(norm)) {
    std::string_view t = b;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
      t.remove_prefix(1);
    if (t.size() > 4 && t.substr(0, 5) == "HTTP/") last = b;
  }
  Headers out;
  if (!last) return out;
  std::string_view rest = *last;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (text::trim(line).empty() || colon == std::string_view::npos) continue;
    std::string name(text::trim(line.substr(0, colon)));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A repeated name, such as set-cookie, stays as separate pairs in the order received.
    out.emplace_back(std::move(name), std::string(text::trim(line.substr(colon + 1))));
  }
  return out;
}

int parse_status(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Five digits at most keep v at 99999 or below, so the int cannot overflow before the range
  // test. "+200" gives 200; "99999" and "20x" give 0.
  if (t.empty() || t.size() > 5) return 0;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= 65535 ? v : 0;
}

int status_of_dump(std::string_view dump) {
  std::string norm(dump);
  int status = 0;
  bool seen = false;
  for (std::string_view b : blocks_of(norm)) {
    std::string_view first = b.substr(0, b.find('\n'));
    if (first.size() > 4 && first.substr(0, 5) == "HTTP/") {
      seen = true;
      std::size_t sp = first.find_first_of(" \t");
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : first.substr(sp);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // "HTTP/2 200" has no reason phrase; the substr then runs to the end and still gives 200. A
      // later block with an unreadable status sets this back to 0.
      status = parse_status(rest.substr(0, rest.find_first_of(" \t")));
    }
  }
  return seen ? status : 0;
}

std::pair<std::string, bool> cut_body(std::string_view bytes) {
  // Measured before the cut, so a body of exactly kBodyLimit bytes is not marked. The cut counts
  // raw bytes and can fall inside a character, which is why decoding comes after it.
  bool truncated = bytes.size() > kBodyLimit;
  if (truncated) bytes = bytes.substr(0, kBodyLimit);
  return {text::utf8_lossy(bytes), truncated};
}

}  // namespace tavix::indicators
