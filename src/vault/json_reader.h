// A strict JSON reader for the vault's own files: the vault.json header and
// the decrypted entry list. It reads straight into the caller's records (so
// entry texts land in zeroing storage and never pass through a generic JSON
// tree), refuses a repeated member, a wrong type, malformed UTF-8, nesting
// beyond a limit and anything but white space after the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "vault/secure.h"

namespace tavix::vault {

class JsonReader {
 public:
  JsonReader(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  // Skips white space and returns the next byte, or 0 at the end.
  char peek();
  // Skips white space and takes c when it is next.
  bool consume(char c);
  Status expect(char c);

  Status read_string(std::string& out);
  Status read_string(SecretString& out);
  Result<std::uint64_t> read_uint(std::uint64_t max);
  Result<bool> read_bool();
  // A number's text as written (JSON grammar checked); `integral` when it
  // has neither fraction nor exponent.
  Status read_number_text(std::string& out, bool& integral);
  // Takes a null when it is next.
  bool consume_null();
  Status skip_value();

  // Nesting bookkeeping for objects and arrays opened by the caller.
  Status enter();
  void leave() { --depth_; }

  // Only white space may follow the value.
  Status finish();

  Error fail(std::string_view what) const;

 private:
  template <typename S>
  Status read_string_into(S& out);
  Status skip_number(bool* integral, bool* negative);
  Status read_literal(std::string_view word);

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
};

// Reads a record written either as an object of named members or as a
// positional array of at most `count` values. lookup(name) gives the member
// index (below 32) or -1 for a name the record does not have, which is
// skipped with its value. member(i) reads the value of member i.
template <typename Lookup, typename Member>
Status read_record(JsonReader& r, std::size_t count, Lookup lookup, Member member) {
  if (r.consume('{')) {
    TAVIX_TRY(r.enter());
    std::uint32_t seen = 0;
    if (!r.consume('}')) {
      for (;;) {
        if (r.peek() != '"') return r.fail("expected a member name");
        std::string name;
        TAVIX_TRY(r.read_string(name));
        TAVIX_TRY(r.expect(':'));
        int i = lookup(std::string_view(name));
        if (i < 0) {
          TAVIX_TRY(r.skip_value());
        } else {
          std::uint32_t bit = 1u << i;
          if (seen & bit) return r.fail("duplicate field `" + name + "`");
          seen |= bit;
          TAVIX_TRY(member(static_cast<std::size_t>(i)));
        }
        if (r.consume(',')) continue;
        TAVIX_TRY(r.expect('}'));
        break;
      }
    }
    r.leave();
    return {};
  }
  if (r.consume('[')) {
    TAVIX_TRY(r.enter());
    std::size_t i = 0;
    if (!r.consume(']')) {
      for (;;) {
        if (i >= count) return r.fail("trailing elements in a positional record");
        TAVIX_TRY(member(i++));
        if (r.consume(',')) continue;
        TAVIX_TRY(r.expect(']'));
        break;
      }
    }
    r.leave();
    return {};
  }
  return r.fail("expected an object or an array");
}

// Reads an array, calling element() once per value.
template <typename Element>
Status read_array(JsonReader& r, Element element) {
  if (!r.consume('[')) return r.fail("expected an array");
  TAVIX_TRY(r.enter());
  if (!r.consume(']')) {
    for (;;) {
      TAVIX_TRY(element());
      if (r.consume(',')) continue;
      TAVIX_TRY(r.expect(']'));
      break;
    }
  }
  r.leave();
  return {};
}

}  // namespace tavix::vault
