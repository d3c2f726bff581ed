// The texts the page bridge exchanges with pages: program addresses, the reply
// and event scripts evaluated in pages, and the origin rule that decides which
// pages may reach the bridge and the custom schemes.
//
// Plain C++ (no toolkit types), so it is tested headless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/secure.h"

namespace tavix::platform::gtk {

// The scheme and origin of the program's own pages.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://dock";

// The scheme of an address in lower case ("" when it has none).
std::string uri_scheme(std::string_view uri);

// True only for the program's own pages (the app scheme). Every other page,
// http(s), file: and about: included, is an outside page.
bool is_program_uri(std::string_view uri);

// A window's page option: a page of the program ("index.html") becomes
// "app://dock/index.html"; an address with a scheme is taken as it is.
std::string page_url(std::string_view page);
bool is_outside_page(std::string_view page);

// Where a program window may navigate: the program's own pages, and the
// documents that come from no server (about:blank, about:srcdoc, data:).
// The rule sees frames and the window alike; a document of the latter kind
// gets no bridge and no file access, since those go by the app scheme.
// Anything else is cancelled; a link meant for the browser goes through the
// page's open_in_browser command.
bool program_window_may_load(std::string_view uri);

// The asset path an app-scheme address names: host dropped, query and
// fragment dropped, percent-escapes decoded, "" or "/" → "index.html".
// Empty when the path is unusable (a ".." segment, a NUL byte, bad escapes).
std::string asset_path_from_uri(std::string_view uri);

// A JavaScript string literal (double quotes) holding the text. Invalid UTF-8
// becomes U+FFFD, so the literal is always valid script.
std::string js_string_literal(std::string_view text);

// "window.__ipcReply && window.__ipcReply(id, ok, "<json>")": the page parses
// the JSON text itself, so a malformed answer can never become script.
std::string reply_script(std::uint64_t id, bool ok, std::string_view json);
// The same resolving script for an answer that holds a secret, built in
// wiping memory.
SecretString secret_reply_script(std::uint64_t id, std::string_view json);

// Delivers an event to the page's listeners: "window.__ipcEvent && …".
std::string event_script(std::string_view event, std::string_view payload_json);

// The rejection of a call whose name no command has: the JSON string
// "Command {name} not found".
std::string command_not_found_json(std::string_view name);

// One call as the page sends it: "<id>:<n>:<name><kind><body>", where n is
// the name's length in UTF-16 units (as the page counts), kind is 'j' (body =
// the JSON text of the argument object) or 'b' (body = a byte string, below).
struct PageCall {
  std::uint64_t id = 0;     // 1 … 2^53 − 1
  std::string name;
  bool is_bytes = false;
  std::string body;         // JSON text, or the bytes themselves
};
// nullopt for anything else (the call is dropped: it has no id to answer).
std::optional<PageCall> parse_page_call(std::string_view msg);

// A page's byte body arrives as a string whose code points are the bytes
// (0–255), in UTF-8. Gives the bytes; nullopt when a code point is above 255
// or the text is not valid UTF-8.
std::optional<std::string> bytes_from_byte_string(std::string_view utf8);

// Any text as a JSON string value.
std::string json_string(std::string_view text);

}  // namespace tavix::platform::gtk
