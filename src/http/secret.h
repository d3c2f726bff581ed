// The secrets of the program's servers, made, compared and kept one way:
// the bearer tokens (the agent API's, the phone pairing token, the media
// web app's session tokens), the constant-time comparison every check of a
// presented secret goes through, and the files that keep one (agent.json,
// phone.json, mediaweb.json), each written from its typed record at mode
// 0600 through the atomic writer. The list of every file that holds a
// credential is kSecretFiles (core/paths.h): start-up corrects their modes,
// the phone server refuses them and the settings page names them from it.
//
// Pure functions and file work; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/fileio.h"
#include "core/result.h"
#include "records/codec.h"

namespace tavix::http {

inline constexpr std::size_t kTokenBytes = 32;

// A source of random bytes: writes `n` bytes at `out`, or fails with its text.
using TokenBytes = std::function<Status(unsigned char* out, std::size_t n)>;

// A token: kTokenBytes bytes from `fill` (empty: the system's random source,
// getrandom) as 64 lower-case hexadecimal digits, two per byte, the high one
// first. Fails only when the source does (its text).
Result<std::string> new_token(const TokenBytes& fill = {});

// Compares two secrets (tokens, password hashes) in time that depends only
// on their lengths, never on where they first differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// How a secret file's record is laid out (records/codec.h): one compact
// line, or two spaces per level and one member per line; neither ends in a
// line feed.
enum class Layout { Compact, Pretty };

// Replaces `file` with the record's JSON text, atomically and readable by
// its owner only (write_secret_file: 0600, missing folders made 0700). The
// error is the system's text; the old file is then as it was.
template <class Record>
Status write_secret_record(const std::filesystem::path& file, const Record& record, Layout layout) {
  return write_secret_file(file, layout == Layout::Compact ? write_compact(record) : write_pretty(record));
}

}  // namespace tavix::http
