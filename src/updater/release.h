// What a release offer means: the version rule, the update request's
// address, the answer's offer, and the checks an offer passes before
// anything is downloaded for it (its file name, its address, its hash).
//
// Threads: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "records/update.h"

namespace tavix::updater {

// A version text as numbers: split at ".", the leading ASCII digits of each
// piece, up to the first piece without any; a run too large for 64 bits
// counts as 0. "v1.2" gives nothing, "2.0-rc1" gives 2, 0.
std::vector<std::uint64_t> version_numbers(std::string_view text);

// The release is newer when, at the first position where the numbers
// differ (a shorter list giving 0), its number is the larger one.
bool is_newer_release(std::string_view release, std::string_view current);

// ASCII letters, digits and "-._~" as they are; every other byte as %XX.
std::string percent_encode(std::string_view text);

// The server the update request goes to: the preference trimmed, every
// trailing "/" removed; the product site when nothing is left.
std::string update_server(std::string_view server_pref, std::string_view product_site);

// "{base}/api/update?current={v}&channel=stable&lang={en|zh}".
std::string update_request_url(std::string_view base, std::string_view current, bool english);

// The offer in an answer body and the server's latest version, or the
// error text "服务器返回的不是有效 JSON：{e}". Offered only when present,
// newer than current and with an url.
struct Answer {
  std::optional<Release> offer;
  std::string latest;
};
Result<Answer> read_update_answer(std::string_view body, std::string_view current);

// 1 to 64 of [0-9A-Za-z._-], neither "." nor "..": a version text that can
// be part of a file name in the updates folder and nothing else.
bool usable_file_version(std::string_view version);

// An absolute http or https address with a host (an address that starts
// with "-" or names another scheme is not one).
bool is_web_url(std::string_view url);
bool is_https_url(std::string_view url);

// The installer's file name for a version: "TavixDock-{version}-setup".
std::string installer_name(std::string_view version);

// Hash texts are equal when they have the same length and agree ignoring
// ASCII case.
bool same_hash(std::string_view a, std::string_view b);

// "校验失败（期望 {want}…，实际 {got}…）" with the first 8 characters of each.
std::string hash_mismatch_text(std::string_view want, std::string_view got);

}  // namespace tavix::updater
