// The address parser: one state machine, driven byte by byte over UTF-8.
// Every character that matters to the grammar is ASCII, and every non-ASCII
// byte is escaped wherever it is escaped at all, so bytes stand in for code
// points without changing a result.
#include "url/url.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "text/ascii.h"
#include "text/utf8.h"
#include "url/detail.h"

namespace tavix::url {
namespace {

using namespace detail;

// Inputs past this size are refused rather than parsed.
constexpr size_t kMaxInputBytes = std::numeric_limits<uint32_t>::max();

// kNone doubles as "no override": run() then begins at kSchemeStart. The setters below pass
// kHostname, kPathStart, kQuery or kFragment instead.
enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
  kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
  kHostname, kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
  kNone,
};

// Both "C:" and "C|" count; the path state turns the bar into a colon when such a segment comes
// first in a file path.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_windows_drive_letter(s) && s[1] == ':'; }

// The letter has to fill a whole segment: "C:/x" and "C|" match, "C:x" does not, since its third
// byte does not end the segment.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escapes already in the input are never decoded on the way into the buffer, so an escaped dot
// arrives here as "%2e" or "%2E" and must count as a dot.
bool is_single_dot(std::string_view s) { return s == "." || text::iequals_ascii(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || text::iequals_ascii(s, ".%2e") || text::iequals_ascii(s, "%2e.") || text::iequals_ascii(s, "%2e%2e");
}

void shorten_path(Url::Record& r) {
  if (r.scheme == "file" && r.path.size() == 1 && is_normalized_drive_letter(r.path[0])) return;
  if (!r.path.empty()) r.path.pop_back();
}

bool has_credentials(const Url::Record& r) { return !r.username.empty() || !r.password.empty(); }

std::string remove_tab_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Runs the state machine over `input` into `r`. With an override state it
// works as the setters need: it starts there and stops early. A failure
// returns its reason; `r` may then be partly changed, which only the setters
// see (as the browser's setters do).
Status run(std::string_view input, const Url* base, Url::Record& r, State override) {
  const bool has_override = override != State::kNone;
  State state = has_override ? override : State::kSchemeStart;
  // Holds the component being read. A state that hands over to another clears it first, or the
  // next component would begin with leftovers; the drive letter case in kFileHost is the
  // deliberate exception.
  std::string buffer;
  // inside_brackets lets the colons of "[::1]" belong to the host instead of starting a port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because a state may step back before the first byte.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  // A lambda and not a stored flag, because r.scheme is still unset at this point and is filled in
  // during the run.
  auto special = [&] { return is_special_scheme(r.scheme); };
  auto remaining_starts = [&](std::ptrdiff_t p, char c) { return p + 1 < n && input[p + 1] == c; };
  auto rest = [&](std::ptrdiff_t p) { return std::string_view(input).substr(static_cast<size_t>(p)); };

  // Leaving the switch consumes the byte. A state that does --p first cancels the loop's ++p, so
  // the next state sees the same byte again, or the end of input again.
  for (std::ptrdiff_t p = 0;; ++p) {
    // -1 stands for the end of the input.
    const int c = p < n ? static_cast<unsigned char>(input[p]) : -1;
    const bool eof = c == -1;
    switch (state) {
      case State::kSchemeStart:
        if (!eof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
          state = State::kScheme;
        } else if (!has_override) {
          state = State::kNoScheme;
          --p;
        } else {
          return err(kNoBase);
        }
        break;

      case State::kScheme:
        if (!eof && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                     c == '+' || c == '-' || c == '.')) {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
        } else if (c == ':') {
          if (has_override) {
            if (special() != is_special_scheme(buffer)) return Status{};
            if ((has_credentials(r) || r.port) && buffer == "file") return Status{};
            if (r.scheme == "file" && r.host && r.host->empty()) return Status{};
          }
          // Has to come before the tests below, because special() reads r.scheme and not the
          // buffer.
          r.scheme = buffer;
          if (has_override) {
            if (r.port && r.port == default_port(r.scheme)) r.port.reset();
            return Status{};
          }
          buffer.clear();
          if (r.scheme == "file") {
            state = State::kFile;
          } else if (special() && base && base->rec.scheme == r.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts(p, '/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            r.opaque_path = true;
            // One element must exist even if nothing follows the colon, since kOpaquePath appends
            // to r.path[0].
            r.path.assign(1, std::string());
            state = State::kOpaquePath;
          }
        } else if (!has_override) {
          buffer.clear();
          state = State::kNoScheme;
          // In "foo/bar" the letters "foo" were taken for a scheme until the slash. The loop's ++p
          // turns -1 into 0, so they are read again as a path.
          p = -1;  // start over from the first byte
        } else {
          return err(kNoBase);
        }
        break;

      case State::kNoScheme:
        if (!base) return err(kNoBase);
        // An opaque base such as "mailto:a" has no segments to resolve against, so only a
        // reference that starts with '#' can use it.
        if (base->rec.opaque_path && c != '#') return err(kOpaqueBase);
        if (base->rec.opaque_path) {
          r.scheme = base->rec.scheme;
          r.opaque_path = true;
          r.path = base->rec.path;
          r.query = base->rec.query;
          r.fragment = std::string();
          state = State::kFragment;
        } else {
          // The null check above matters here: kRelative and kRelativeSlash dereference base
          // without testing it. The other way into them, from kScheme, tests it too.
          state = base->rec.scheme != "file" ? State::kRelative : State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts(p, '/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        r.scheme = base->rec.scheme;
        if (c == '/' || (special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          r.username = base->rec.username;
          r.password = base->rec.password;
          r.host = base->rec.host;
          r.port = base->rec.port;
          r.path = base->rec.path;
          r.query = base->rec.query;
          if (c == '?') {
            r.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            r.fragment = std::string();
            state = State::kFragment;
          } else if (!eof) {
            r.query.reset();
            // Removes the base's last segment so the new one takes its place: "c" against "/a/b"
            // gives "/a/c".
            shorten_path(r);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // The path is not copied: a reference like "/x" replaces the whole base path but keeps
          // its host, port and credentials.
          r.username = base->rec.username;
          r.password = base->rec.password;
          r.host = base->rec.host;
          r.port = base->rec.port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // Both branches end in the same state, so missing slashes are tolerated: "http:h" without
        // an http base still reads "h" as the host.
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // A second '@' shows that the first was part of the credentials, so it is put back in
          // escaped form: "a@b@h" gives the username "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            // Only the first ':' separates name from password. Later ones are escaped: "u:p:q@h"
            // gives the password "p%3Aq". The flag outlives this loop, so text before a second '@'
            // still goes to the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? r.password : r.username, b, EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return err(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
      case State::kHostname:
        // File hosts follow their own rules: they may be empty, and "localhost" becomes empty.
        if (has_override && r.scheme == "file") {
          --p;
          state = State::kFileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return err(kEmptyHost);
          if (override == State::kHostname) return err(kBadDomainChar);  // no port here
          TAVIX_ASSIGN_OR_RETURN(host, parse_host(buffer, !special()));
          r.host = std::move(host);
          buffer.clear();
          state = State::kPort;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The delimiter is not part of the host; kPathStart has to see it.
          --p;
          if (special() && buffer.empty()) return err(kEmptyHost);
          // Emptying the host through a setter would leave credentials or a port with nothing to
          // belong to.
          if (has_override && buffer.empty() && (has_credentials(r) || r.port)) return err(kEmptyHost);
          TAVIX_ASSIGN_OR_RETURN(host, parse_host(buffer, !special()));
          r.host = std::move(host);
          buffer.clear();
          state = State::kPathStart;
          // A setter ends here, so the rest of its value is ignored: "h/x" sets the host to "h".
          if (has_override) return Status{};
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (!eof && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || has_override) {
          if (!buffer.empty()) {
            // Leading zeros are allowed; the value must fit 16 bits.
            uint32_t value = 0;
            for (unsigned char d : buffer) {
              // Testing after each digit keeps value at 655359 or less, so a long run of digits
              // cannot overflow it.
              value = value * 10 + (d - '0');
              if (value > 65535) return err(kBadPort);
            }
            if (default_port(r.scheme) == value) {
              r.port.reset();
            } else {
              r.port = static_cast<uint16_t>(value);
            }
            buffer.clear();
            if (has_override) return Status{};
          }
          if (has_override) return err(kBadPort);
          state = State::kPathStart;
          --p;
        } else {
          return err(kBadPort);
        }
        break;

      case State::kFile:
        r.scheme = "file";
        r.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->rec.scheme == "file") {
          r.host = base->rec.host;
          r.path = base->rec.path;
          r.query = base->rec.query;
          if (c == '?') {
            r.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            r.fragment = std::string();
            state = State::kFragment;
          } else if (!eof) {
            r.query.reset();
            if (!starts_with_drive_letter(rest(p))) {
              shorten_path(r);
            } else {
              r.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->rec.scheme == "file") {
            r.host = base->rec.host;
            if (!starts_with_drive_letter(rest(p)) && !base->rec.path.empty() &&
                is_normalized_drive_letter(base->rec.path[0])) {
              r.path.push_back(base->rec.path[0]);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the first segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            r.host = std::string();
            if (has_override) return Status{};
            state = State::kPathStart;
          } else {
            TAVIX_ASSIGN_OR_RETURN(host, parse_host(buffer, !special()));
            if (host == "localhost") host.clear();
            r.host = std::move(host);
            if (has_override) return Status{};
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          r.query = std::string();
          state = State::kQuery;
        } else if (!has_override && c == '#') {
          r.fragment = std::string();
          state = State::kFragment;
        } else if (!eof) {
          state = State::kPath;
          if (c != '/') --p;
        } else if (has_override && !r.host) {
          // Setting an empty pathname on an address without a host leaves one empty segment,
          // written as "/".
          r.path.emplace_back();
        }
        break;

      case State::kPath:
        // Under an override '?' and '#' are plain data and fall to the encoding branch:
        // set_pathname("a?b") gives "/a%3Fb".
        if (eof || c == '/' || (special() && c == '\\') || (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(r);
            // When ".." or "." ends the path, an empty segment keeps the trailing slash: "/a/b/.."
            // gives "/a/". Before a slash none is needed, as the next segment follows.
            if (!slash) r.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            r.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Stores "C|" as "C:", the only form shorten_path() protects. Later segments keep
            // their bar.
            if (r.scheme == "file" && r.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            r.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            r.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            r.fragment = std::string();
            state = State::kFragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          r.query = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          r.fragment = std::string();
          state = State::kFragment;
        } else if (!eof) {
          // Only controls and non-ASCII bytes are escaped here, so "mailto:a b" keeps its space.
          append_encoded(r.path[0], static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if ((!has_override && c == '#') || eof) {
          // The dereference relies on whoever enters this state having set r.query first, as the
          // states above and set_search() do. Under an override '#' lands in the buffer and is
          // escaped here: "a#b" becomes "a%23b".
          append_encoded(*r.query, buffer, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          buffer.clear();
          if (c == '#') {
            r.fragment = std::string();
            state = State::kFragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kFragment:
        // As with the query, r.fragment must be set before this state is entered.
        if (!eof) append_encoded(*r.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        break;

      case State::kNone:
        return Status{};
    }
    // A state that stepped back at the end wants another turn.
    if (p >= n) break;
  }
  return Status{};
}

// Each segment brings its own leading slash: {"a", "b"} gives "/a/b", one empty segment gives "/",
// and no segments give an empty string.
std::string serialize_path(const Url::Record& r) {
  if (r.opaque_path) return r.path.empty() ? std::string() : r.path[0];
  std::string out;
  for (const auto& seg : r.path) {
    out.push_back('/');
    out += seg;
  }
  return out;
}

}  // namespace

// The comparison is case-sensitive; run() lower-cases the scheme before asking.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

std::optional<uint16_t> Url::port_or_default() const {
  if (rec.port) return rec.port;
  return default_port(rec.scheme);
}

// The text fields are derived data: after a change to rec they are stale until this runs. Order
// matters inside, since host is built from hostname and port, and href from protocol, host and
// pathname.
void Url::refresh() {
  protocol = rec.scheme + ":";
  username = rec.username;
  password = rec.password;
  hostname = rec.host.value_or(std::string());
  port = rec.port ? std::to_string(*rec.port) : std::string();
  host = hostname;
  if (rec.port) host += ":" + port;
  pathname = serialize_path(rec);
  search = rec.query && !rec.query->empty() ? "?" + *rec.query : std::string();
  hash = rec.fragment && !rec.fragment->empty() ? "#" + *rec.fragment : std::string();

  href = protocol;
  if (rec.host) {
    href += "//";
    // A password alone still needs its colon: an empty username with password "p" is written
    // ":p@".
    if (!rec.username.empty() || !rec.password.empty()) {
      href += rec.username;
      if (!rec.password.empty()) href += ":" + rec.password;
      href += "@";
    }
    href += host;
  } else if (!rec.opaque_path && rec.path.size() > 1 && rec.path[0].empty()) {
    // Keeps "web+x:/.//p" from reading back as a host.
    href += "/.";
  }
  href += pathname;
  if (rec.query) href += "?" + *rec.query;
  if (rec.fragment) href += "#" + *rec.fragment;
}

std::string Url::origin() const {
  const auto& s = rec.scheme;
  if (s == "blob") {
    auto inner = parse(serialize_path(rec));
    if (inner && (inner->rec.scheme == "http" || inner->rec.scheme == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") return protocol + "//" + host;
  return "null";
}

Result<Url> parse(std::string_view raw, const Url* base) {
  // Checked on the raw size, before the input is copied.
  if (raw.size() > kMaxInputBytes) return err(kTooLong);
  // Leading and trailing C0 controls and spaces are dropped, tabs and
  // newlines anywhere are ignored.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  // run() works on UTF-8 bytes, so the text is repaired first.
  std::string input = remove_tab_newline(text::utf8_lossy(raw.substr(b, e - b)));
  Url url;
  // On failure the error leaves here and the half-filled record is dropped with the local url.
  TAVIX_TRY(run(input, base, url.rec, State::kNone));
  url.refresh();
  return url;
}

namespace {

// The setters' shared shape: run from `state` on a copy, keep what the
// browser would keep, and report a value that changed nothing as refused.
Status set_with(Url& url, std::string_view value, State state) {
  // run() writes straight into url.rec; this copy serves only the comparison at the end.
  Url::Record before = url.rec;
  std::string input = remove_tab_newline(text::utf8_lossy(value));
  // No base is needed, since the states the setters start from, and those they lead to, never read
  // it.
  Status st = run(input, nullptr, url.rec, state);
  url.refresh();
  if (st.ok()) return st;
  // A run can fail after storing part of the value. If host, port or path now differs, the call
  // counts as a success.
  bool changed = url.rec.host != before.host || url.rec.port != before.port || url.rec.path != before.path;
  return changed ? Status{} : st;
}

}  // namespace

Status Url::set_hostname(std::string_view value) {
  // An address with an opaque path has no host to replace and no segments to rewrite.
  if (rec.opaque_path) return err(kOpaqueBase);
  return set_with(*this, value, State::kHostname);
}

Status Url::set_pathname(std::string_view value) {
  if (rec.opaque_path) return err(kOpaqueBase);
  // The path state appends segments, so the old ones must go first or the new path would be added
  // behind them.
  rec.path.clear();
  return set_with(*this, value, State::kPathStart);
}

void Url::set_search(std::string_view value) {
  // An empty value removes the query, while "?" alone leaves an empty one, so href then shows a
  // bare '?'.
  if (value.empty()) {
    rec.query.reset();
    refresh();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  rec.query = std::string();
  (void)set_with(*this, value, State::kQuery);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    rec.fragment.reset();
    refresh();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // Besides dropping the old fragment, this creates the string that kFragment appends to.
  rec.fragment = std::string();
  (void)set_with(*this, value, State::kFragment);
}

}  // namespace tavix::url
