/*
 * Turns the text of an unencrypted Bitwarden JSON export into import records in two passes. The
 * first walks the text with one JsonReader and fills a BwDocRec, using a small reader for each
 * kind of object and the opt_ helpers for members that may be null. The second, in
 * bitwarden_records, moves the texts out of that tree, resolves folder and collection ids to group
 * names and turns what has no slot of its own into extra fields. A failed read at any depth ends
 * the first pass, and the caller gets one general message in place of the reader's.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "i18n/i18n.h"
#include "text/trim.h"
#include "vault/import_records.h"
#include "vault/json_reader.h"

namespace tavix::vault {
namespace {

// The position found here is the case number in the readers' switches, so the order of a kNames
// table and its cases must change together. The last name is handled by default: a name appended
// after it needs the old last one to get a case of its own.
template <std::size_t N>
int index_of(const std::string_view (&names)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// An optional member: null leaves it absent.
template <typename T, typename Read>
Status read_optional(JsonReader& r, std::optional<T>& out, Read read) {
  if (r.consume_null()) {
    out.reset();
    return {};
  }
  // The value is created first and filled in place, so an empty string or list stays distinct from
  // null: present but empty. bitwarden_records relies on this for items, where an empty list is a
  // valid export and an absent one is not.
  out.emplace();
  return read(*out);
}

Status opt_text(JsonReader& r, std::optional<SecretString>& out) {
  return read_optional(r, out, [&](SecretString& s) { return r.read_string(s); });
}
Status opt_text(JsonReader& r, std::optional<std::string>& out) {
  return read_optional(r, out, [&](std::string& s) { return r.read_string(s); });
}

// The element is appended before it is read, and the callback gets a reference to it. That
// reference holds only until the next element, since growing the list may move its storage. A null
// for the whole list is handled here; a null element is left to the callback.
template <typename List, typename ReadOne>
Status opt_list(JsonReader& r, std::optional<List>& out, ReadOne one) {
  return read_optional(r, out, [&](List& list) {
    return read_array(r, [&]() -> Status {
      list.emplace_back();
      return one(list.back());
    });
  });
}

Status read_u32(JsonReader& r, std::uint32_t& out) {
  TAVIX_ASSIGN_OR_RETURN(v, r.read_uint(0xFFFFFFFFu));
  out = static_cast<std::uint32_t>(v);
  return {};
}

// A generic value: an object gives its scalar members (the rest is read
// only to check it); anything else gives no member.
Status read_details(JsonReader& r, BwDetails& out) {
  // The caller has already created the map, so a value of another kind leaves the details present
  // but empty, which adds no fields later.
  if (r.peek() != '{') return r.skip_value();
  r.consume('{');
  TAVIX_TRY(r.enter());
  if (!r.consume('}')) {
    for (;;) {
      if (r.peek() != '"') return r.fail("expected a member name");
      std::string name;
      TAVIX_TRY(r.read_string(name));
      TAVIX_TRY(r.expect(':'));
      char c = r.peek();
      if (c == '"') {
        TAVIX_TRY(r.read_string(out[name]));  // straight into place: no copy on the stack
      } else if (c == 't' || c == 'f') {
        TAVIX_ASSIGN_OR_RETURN(b, r.read_bool());
        out[name] = secret(b ? "true" : "false");
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        std::string lexeme;
        bool integral;
        TAVIX_TRY(r.read_number_text(lexeme, integral));
        // The number is kept as text, since a field value is text. One too large for a double,
        // such as 1e400, fails the whole import instead of storing a wrong value.
        std::optional<std::string> t = json_number_text(lexeme);
        if (!t) return r.fail("number out of range");
        out[name] = secret(*t);
      } else {
        // null, arrays and objects hold no text; a later null still
        // replaces an earlier value of the same name.
        out.erase(name);
        TAVIX_TRY(r.skip_value());
      }
      if (r.consume(',')) continue;
      TAVIX_TRY(r.expect('}'));
      break;
    }
  }
  r.leave();
  return {};
}

Status read_uri(JsonReader& r, BwUriRec& u) {
  return read_record(r, 1, [](std::string_view n) { return n == "uri" ? 0 : -1; },
                     [&](std::size_t) { return opt_text(r, u.uri); });
}

Status read_login(JsonReader& r, BwLoginRec& l) {
  static constexpr std::string_view kNames[] = {"username", "password", "totp", "uri", "uris"};
  return read_record(r, 5, [](std::string_view n) { return index_of(kNames, n); }, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return opt_text(r, l.username);
      case 1: return opt_text(r, l.password);
      case 2: return opt_text(r, l.totp);
      case 3: return opt_text(r, l.uri);
      default: return opt_list(r, l.uris, [&](BwUriRec& u) { return read_uri(r, u); });
    }
  });
}

Status read_field(JsonReader& r, BwFieldRec& f) {
  static constexpr std::string_view kNames[] = {"name", "value", "type"};
  return read_record(r, 3, [](std::string_view n) { return index_of(kNames, n); }, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return opt_text(r, f.name);
      case 1: return opt_text(r, f.value);
      default: return read_u32(r, f.type);
    }
  });
}

Status read_folder(JsonReader& r, BwFolderRec& f) {
  static constexpr std::string_view kNames[] = {"id", "name"};
  return read_record(r, 2, [](std::string_view n) { return index_of(kNames, n); },
                     [&](std::size_t i) { return i == 0 ? opt_text(r, f.id) : opt_text(r, f.name); });
}

Status read_item(JsonReader& r, BwItemRec& it) {
  static constexpr std::string_view kNames[] = {"type",  "folderId", "name",     "notes",  "favorite",     "fields",
                                                "login", "card",     "identity", "sshKey", "collectionIds"};
  return read_record(r, 11, [](std::string_view n) { return index_of(kNames, n); }, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return read_u32(r, it.type);
      case 1: return opt_text(r, it.folder_id);
      case 2: return opt_text(r, it.name);
      case 3: return opt_text(r, it.notes);
      // favorite and type are read directly, without the null step the optional members go
      // through.
      case 4: {
        TAVIX_ASSIGN_OR_RETURN(b, r.read_bool());
        it.favorite = b;
        return {};
      }
      case 5: return opt_list(r, it.fields, [&](BwFieldRec& f) { return read_field(r, f); });
      case 6: return read_optional(r, it.login, [&](BwLoginRec& l) { return read_login(r, l); });
      case 7: return read_optional(r, it.card, [&](BwDetails& d) { return read_details(r, d); });
      case 8: return read_optional(r, it.identity, [&](BwDetails& d) { return read_details(r, d); });
      case 9: return read_optional(r, it.ssh_key, [&](BwDetails& d) { return read_details(r, d); });
      default: return opt_list(r, it.collection_ids, [&](std::string& s) { return r.read_string(s); });
    }
  });
}

// The text moved out of the record (which is dropped right after), or empty.
SecretString take(std::optional<SecretString>& s) { return s ? std::move(*s) : SecretString(); }

constexpr std::string_view kHiddenKeys[] = {"pin",           "ssn",          "code",          "number",
                                            "privatekey",    "securitycode", "licensenumber", "passportnumber"};

// Compares the whole name after lowering ASCII letters, so privateKey matches the entry privatekey
// while a name that merely contains "code" does not. Entries in kHiddenKeys must therefore be in
// lower case.
bool hidden_key(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (std::string_view k : kHiddenKeys)
    if (k == lower) return true;
  return false;
}

}  // namespace

std::optional<std::string> json_number_text(std::string_view lexeme) {
  bool negative = !lexeme.empty() && lexeme.front() == '-';
  bool integral = lexeme.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    std::string_view digits = negative ? lexeme.substr(1) : lexeme;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    bool whole = ec == std::errc() && p == digits.data() + digits.size();
    // Negative zero and integers past the 64-bit range are read as doubles.
    if (whole && !negative) return std::string(lexeme);
    // A negative integer keeps its own text down to -2^63, whose magnitude is exactly 1 << 63. The
    // test on v sends -0 on to the double path, where it becomes -0.0.
    if (whole && negative && v != 0 && v <= std::uint64_t{1} << 63) return std::string(lexeme);
  }
  double d = std::strtod(std::string(lexeme).c_str(), nullptr);
  if (!std::isfinite(d)) return std::nullopt;
  // The shortest digits that read back, then laid out as the export's own
  // JSON library writes a double.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  // The scientific form has a signed exponent of at least two digits: 1000 is 1e+03, giving digits
  // "1" and exp10 3. The value equals 0.digits times ten to the power kk, here kk = 4, and the
  // branches below choose the layout from kk and the digit count n.
  int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // where the decimal point falls after the first digit run
  // signbit also sees the sign of negative zero, which d < 0 would miss. The digits come from
  // fabs(d), so the sign is added only here.
  std::string out = std::signbit(d) ? "-" : "";
  if (d == 0) {
    out += "0.0";
  } else if (kk >= n && kk <= 16) {
    // A whole number: 1e3 has kk = 4 and n = 1, so three zeros are added and the result is 1000.0.
    out += digits + std::string(static_cast<std::size_t>(kk - n), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits 125 and kk = 2.
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // A small fraction: 0.00012 has digits 12 and kk = -3, so three zeros follow the point.
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (n == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    // Outside those ranges the exponent form stays, without a plus sign or padding: 1.5e20 has kk
    // = 21 and comes out as 1.5e20, while 1e-7, a single digit, takes the branch above.
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

Result<BwDocRec> read_bitwarden_doc(std::string_view text) {
  JsonReader r(text, kBitwardenMaxDepth);
  BwDocRec doc;
  static constexpr std::string_view kNames[] = {"encrypted", "data", "folders", "collections", "items"};
  TAVIX_TRY(read_record(r, 5, [](std::string_view n) { return index_of(kNames, n); }, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: {
        TAVIX_ASSIGN_OR_RETURN(b, r.read_bool());
        doc.encrypted = b;
        return {};
      }
      case 1: return opt_text(r, doc.data);
      case 2: return opt_list(r, doc.folders, [&](BwFolderRec& f) { return read_folder(r, f); });
      case 3: return opt_list(r, doc.collections, [&](BwFolderRec& f) { return read_folder(r, f); });
      default: return opt_list(r, doc.items, [&](BwItemRec& it) { return read_item(r, it); });
    }
  }));
  TAVIX_TRY(r.finish());
  return doc;
}

Result<ImportList> bitwarden_records(std::string_view text) {
  Result<BwDocRec> read = read_bitwarden_doc(text);
  if (!read.ok()) return err(tr("认不出这个文件"));
  BwDocRec& doc = *read;
  // Tested before the missing list below, so that an encrypted export gets the message that tells
  // the user what to do. A document with both data and items is read as a plain one unless
  // encrypted is set.
  if (doc.encrypted || (doc.data && !doc.items))
    return err(tr("这是 Bitwarden 的加密导出，先在 Bitwarden 里导出成未加密的 JSON 或 CSV"));
  if (!doc.items) return err(tr("认不出这个文件"));

  // Maps id to name. An entry without an id is left out, a missing name becomes empty, and for a
  // repeated id the last name stays.
  auto table = [](const std::optional<std::vector<BwFolderRec>>& list) {
    std::map<std::string, std::string> names;
    if (list)
      for (const BwFolderRec& f : *list)
        if (f.id) names[*f.id] = f.name.value_or("");
    return names;
  };
  const auto folders = table(doc.folders), collections = table(doc.collections);

  ImportList out;
  out.reserve(doc.items->size());
  for (BwItemRec& it : *doc.items) {
    ImportRecord rec;
    rec.title = take(it.name);
    rec.note = take(it.notes);
    rec.fav = it.favorite;
    // A known folder wins over collections, even when its name is empty. Otherwise only the first
    // collection id is looked up; an id missing from its table leaves the group unset.
    if (it.folder_id && folders.count(*it.folder_id)) {
      rec.group = secret(folders.at(*it.folder_id));
    } else if (it.collection_ids && !it.collection_ids->empty() && collections.count(it.collection_ids->front())) {
      rec.group = secret(collections.at(it.collection_ids->front()));
    }
    if (it.fields)
      for (BwFieldRec& f : *it.fields) {
        SecretString name = take(f.name), value = take(f.value);
        if (name.empty() && value.empty()) continue;
        // Type 1 sets the same flag that hidden_key decides for the details below. A field with
        // just a name or just a value is kept.
        rec.fields.push_back(Field{std::move(name), std::move(value), f.type == 1});
      }
    if (it.type >= 2 && it.type <= 5) {
      rec.non_login = true;
      // Types 2 and 5 both look at ssh_key. All three operands are members of the item, so the
      // reference binds to one of them and no secret is copied.
      const std::optional<BwDetails>& details = it.type == 3 ? it.card : it.type == 4 ? it.identity : it.ssh_key;
      if (details)
        for (const auto& [name, value] : *details) {
          SecretString t = secret(text::trim(view(value)));
          if (t.empty()) continue;
          rec.fields.push_back(Field{secret(name), std::move(t), hidden_key(name)});
        }
    } else {
      BwLoginRec empty_login;
      // An item without a login takes the same path through an empty one. Types outside 2 to 5
      // land here too.
      BwLoginRec& l = it.login ? *it.login : empty_login;
      // Pointers into l.uris, which is not resized while they are in use. Empty and null addresses
      // are left out, so the numbering below counts only usable ones: "", a, null, b gives a as
      // the url and b as the field "URL 2".
      std::vector<SecretString*> addresses;
      if (l.uris)
        for (BwUriRec& u : *l.uris)
          if (u.uri && !u.uri->empty()) addresses.push_back(&*u.uri);
      if (!addresses.empty())
        rec.url = std::move(*addresses.front());
      else
        rec.url = take(l.uri);
      for (std::size_t i = 1; i < addresses.size(); ++i)
        rec.fields.push_back(Field{secret("URL " + std::to_string(i + 1)), std::move(*addresses[i]), false});
      // The user name is trimmed, but the password is moved as it stands, so spaces at its ends
      // survive.
      if (l.username) rec.username = secret(text::trim(view(*l.username)));
      rec.password = take(l.password);
      rec.totp = take(l.totp);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace tavix::vault
