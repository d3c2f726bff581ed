/*
 * Converts entries to and from the plaintext JSON document, and reads the input of a save from an
 * already parsed JSON value. The document is read through JsonReader into SecretString members and
 * written into a single SecretString, without building nlohmann values. The command side checks
 * each known member's type and copies its text into SecretStrings. Both sides find members by
 * their position in one name table, so the table, the switch cases and the positional array form
 * must change together.
 */
#include "vault/entry_json.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace tavix::vault {
namespace {

constexpr std::string_view kEntryNames[] = {"id",  "title", "username", "password", "url",
                                            "note", "group", "tags",     "fav",      "totp",
                                            "fields", "created", "updated"};
constexpr std::size_t kEntryCount = 13;
// Cuts the table before "created" and "updated", so a save cannot set either.
constexpr std::size_t kInputCount = 11;  // id … fields

// Searches only the first count names: "created" is 11 when count is 13, but -1 when count is 11.
int entry_index(std::string_view name, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (kEntryNames[i] == name) return static_cast<int>(i);
  return -1;
}

// Names map to 0, 1 and 2, so the default case is "hidden".
Status read_field(JsonReader& r, Field& f) {
  return read_record(
      r, 3,
      [](std::string_view n) { return n == "name" ? 0 : n == "value" ? 1 : n == "hidden" ? 2 : -1; },
      [&](std::size_t i) -> Status {
        switch (i) {
          case 0: return r.read_string(f.name);
          case 1: return r.read_string(f.value);
          default: {
            TAVIX_ASSIGN_OR_RETURN(b, r.read_bool());
            f.hidden = b;
            return {};
          }
        }
      });
}

// Copies stretches of plain bytes in one go and breaks them only at a byte that needs an escape.
// For a"b it appends a, then the escaped quote, and the tail b after the loop.
template <typename S>
void write_string_impl(S& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto u = static_cast<unsigned char>(s[i]);
    // JSON requires escapes just for these bytes; those from 0x80 up pass through, which leaves
    // UTF-8 text intact.
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

template <typename S>
void write_u64(S& out, std::uint64_t v) {
  // The largest 64-bit value has 20 decimal digits, so the conversion always fits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace

void write_json_string(SecretString& out, std::string_view s) { write_string_impl(out, s); }
void write_json_string(std::string& out, std::string_view s) { write_string_impl(out, s); }

// Gives read_record a lookup from name to index and a reader for each index. The entry is filled
// in place, so after an error it may hold the members read so far.
Status read_entry(JsonReader& r, Entry& e) {
  return read_record(
      r, kEntryCount, [](std::string_view n) { return entry_index(n, kEntryCount); },
      [&](std::size_t i) -> Status {
        switch (i) {
          case 0: return r.read_string(e.id);
          case 1: return r.read_string(e.title);
          case 2: return r.read_string(e.username);
          case 3: return r.read_string(e.password);
          case 4: return r.read_string(e.url);
          case 5: return r.read_string(e.note);
          case 6: return r.read_string(e.group);
          case 7:
            // Emptied first, so the array replaces whatever the list held.
            e.tags.clear();
            return read_array(r, [&]() -> Status {
              // The element is added before it is read, which puts the text straight into its
              // final place with no temporary copy.
              e.tags.emplace_back();
              return r.read_string(e.tags.back());
            });
          case 8: {
            TAVIX_ASSIGN_OR_RETURN(b, r.read_bool());
            e.fav = b;
            return {};
          }
          case 9: return r.read_string(e.totp);
          case 10:
            e.fields.clear();
            return read_array(r, [&]() -> Status {
              e.fields.emplace_back();
              return read_field(r, e.fields.back());
            });
          case 11: {
            TAVIX_ASSIGN_OR_RETURN(v, r.read_uint(UINT64_MAX));
            e.created = v;
            return {};
          }
          // Index 12, "updated".
          default: {
            TAVIX_ASSIGN_OR_RETURN(v, r.read_uint(UINT64_MAX));
            e.updated = v;
            return {};
          }
        }
      });
}

// Expects an object whose one known member is "entries". Each entry is appended empty and then
// filled, so a failure can leave a half-read last one.
Result<EntryList> parse_vault_plaintext(std::string_view text) {
  JsonReader r(text, kPlaintextMaxDepth);
  EntryList entries;
  Status st = read_record(
      r, 1, [](std::string_view n) { return n == "entries" ? 0 : -1; },
      [&](std::size_t) -> Status {
        entries.clear();
        return read_array(r, [&]() -> Status {
          entries.emplace_back();
          return read_entry(r, entries.back());
        });
      });
  // Runs only after a successful read, so the first error is the one returned.
  if (st.ok()) st = r.finish();
  if (!st.ok()) {
    // Entries read before the failure already hold secrets.
    wipe_vault_entries(entries);
    return std::move(st).take_error();
  }
  return entries;
}

// Writes the members in table order without whitespace. A new member needs a place here, in
// kEntryNames and in read_entry.
void write_entry(SecretString& out, const Entry& e) {
  // The comma goes before each member but the first, so none trails. Names are fixed literals and
  // need no escaping.
  auto member = [&](std::string_view name, bool first) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out.append(name);
    out.append("\":");
  };
  out.push_back('{');
  member("id", true);
  write_json_string(out, view(e.id));
  member("title", false);
  write_json_string(out, view(e.title));
  member("username", false);
  write_json_string(out, view(e.username));
  member("password", false);
  write_json_string(out, view(e.password));
  member("url", false);
  write_json_string(out, view(e.url));
  member("note", false);
  write_json_string(out, view(e.note));
  member("group", false);
  write_json_string(out, view(e.group));
  member("tags", false);
  out.push_back('[');
  for (std::size_t i = 0; i < e.tags.size(); ++i) {
    if (i) out.push_back(',');
    write_json_string(out, view(e.tags[i]));
  }
  out.push_back(']');
  member("fav", false);
  out.append(e.fav ? "true" : "false");
  member("totp", false);
  write_json_string(out, view(e.totp));
  member("fields", false);
  out.push_back('[');
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    const Field& f = e.fields[i];
    if (i) out.push_back(',');
    out.append("{\"name\":");
    write_json_string(out, view(f.name));
    out.append(",\"value\":");
    write_json_string(out, view(f.value));
    out.append(",\"hidden\":");
    out.append(f.hidden ? "true" : "false");
    out.push_back('}');
  }
  out.push_back(']');
  member("created", false);
  write_u64(out, e.created);
  member("updated", false);
  write_u64(out, e.updated);
  out.push_back('}');
}

// An empty list gives {"entries":[]}, which parse_vault_plaintext reads back as an empty list.
SecretString write_vault_plaintext(const EntryList& entries) {
  SecretString out = secret("{\"entries\":[");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    write_entry(out, entries[i]);
  }
  out.append("]}");
  return out;
}

// The same text the entry has as an element of the vault document.
SecretString entry_json(const Entry& e) {
  SecretString s;
  write_entry(s, e);
  return s;
}

// ---- the command payload form, read from an already parsed JSON value ----

namespace {

// Unsigned numbers also count as integers here, so 5 and -5 are both "integer". In parsed JSON
// text, only an object reaches the last line.
const char* type_name(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number_float()) return "floating point";
  if (v.is_number_integer()) return "integer";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

// A number where text belongs gives "invalid type: integer, expected a string". The message names
// the type and leaves out the value, which may be a secret.
Error invalid_type(const nlohmann::json& v, std::string_view expected) {
  return err(std::string("invalid type: ") + type_name(v) + ", expected " + std::string(expected));
}

Status text_from(const nlohmann::json& v, SecretString& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  // Taking a reference avoids another plain std::string copy of the secret. The type test above
  // must come first, because get_ref throws on a mismatch.
  out = secret(v.get_ref<const std::string&>());
  return {};
}

Status bool_from(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status tags_from(const nlohmann::json& v, TagList& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  for (const auto& t : v) {
    out.emplace_back();
    // Stops at the first element that is not a string. Trimming and dropping blanks are left to
    // clean_tags during the save.
    TAVIX_TRY(text_from(t, out.back()));
  }
  return {};
}

// Accepts an object with members in any order, ignoring unknown names, or an array by position
// such as ["pin", "1234", true]. Absent members keep their defaults, so ["pin"] gives an empty
// value that is not hidden.
Status field_from(const nlohmann::json& v, Field& f) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "name") {
        TAVIX_TRY(text_from(it.value(), f.name));
      } else if (it.key() == "value") {
        TAVIX_TRY(text_from(it.value(), f.value));
      } else if (it.key() == "hidden") {
        TAVIX_TRY(bool_from(it.value(), f.hidden));
      }
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > 3) return err("invalid length " + std::to_string(v.size()) + ", expected struct Field with 3 elements");
    if (v.size() > 0) TAVIX_TRY(text_from(v[0], f.name));
    if (v.size() > 1) TAVIX_TRY(text_from(v[1], f.value));
    if (v.size() > 2) TAVIX_TRY(bool_from(v[2], f.hidden));
    return {};
  }
  return invalid_type(v, "struct Field");
}

Status fields_from(const nlohmann::json& v, FieldList& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  for (const auto& f : v) {
    out.emplace_back();
    TAVIX_TRY(field_from(f, out.back()));
  }
  return {};
}

// Case numbers follow kEntryNames. Callers pass an index below kInputCount, so the default case is
// 10, "fields".
Status input_member(EntryInput& in, std::size_t i, const nlohmann::json& v) {
  switch (i) {
    case 0: return text_from(v, in.id);
    case 1: return text_from(v, in.title);
    case 2: return text_from(v, in.username);
    case 3: return text_from(v, in.password);
    case 4: return text_from(v, in.url);
    case 5: return text_from(v, in.note);
    case 6: return text_from(v, in.group);
    case 7: return tags_from(v, in.tags);
    case 8: return bool_from(v, in.fav);
    case 9: return text_from(v, in.totp);
    default: return fields_from(v, in.fields);
  }
}

}  // namespace

// Takes the same two shapes as field_from. Absent members keep their defaults, and an absent id
// stays empty, which vault_save treats as a new entry.
Result<EntryInput> entry_input_from_json(const nlohmann::json& v) {
  EntryInput in;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      int i = entry_index(it.key(), kInputCount);
      // Unknown names, "created" and "updated" among them, give -1 and are skipped without an
      // error.
      if (i >= 0) TAVIX_TRY(input_member(in, static_cast<std::size_t>(i), it.value()));
    }
    return in;
  }
  if (v.is_array()) {
    // Only longer arrays are refused: ["", "Mail"] sets id and title and leaves the other nine
    // members at their defaults.
    if (v.size() > kInputCount)
      return err("invalid length " + std::to_string(v.size()) +
                 ", expected struct EntryInput with 11 elements");
    for (std::size_t i = 0; i < v.size(); ++i) TAVIX_TRY(input_member(in, i, v[i]));
    return in;
  }
  return invalid_type(v, "struct EntryInput");
}

}  // namespace tavix::vault
