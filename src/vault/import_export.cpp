/*
 * Merges parsed import records into an entry list and writes such a list out as CSV. An import
 * first runs parse_import_text, which picks the JSON or the CSV reader, and then merge_import,
 * which updates a matching entry or appends a new one and counts the outcome. The export relies on
 * column names and separators that the CSV reader knows, so a change to either side has to be made
 * on both.
 */
#include "vault/import_export.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::vault {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Leading Unicode white space skipped: the ideographic space counts here,
// although the JSON reader then refuses it.
bool looks_like_json(std::string_view text) {
  std::string_view t = text::trim(text);
  return !t.empty() && t.front() == '{';
}

}  // namespace

Result<ImportList> parse_import_text(std::string_view text) {
  // Done before the format test, so that the test and the chosen reader both start after the mark.
  if (text.size() >= 3 && text.substr(0, 3) == kBom) text.remove_prefix(3);
  // The choice is final: an error from the JSON reader is returned, not retried as CSV.
  if (looks_like_json(text)) return bitwarden_records(text);
  return read_import_csv(text);
}

// Moves texts out of `records`, so the caller must not rely on their contents afterwards.
ImportResult merge_import(EntryList& entries, ImportList& records, bool replace, std::uint64_t now_ms) {
  ImportResult res;
  if (replace) entries.clear();
  // Entries by a hash of title and user name, in list order, so a file of
  // thousands of records is not a scan of the list per record. Only the
  // hash is kept: the texts stay in wiping memory alone.
  auto key = [](std::string_view title, std::string_view user) {
    std::size_t h = std::hash<std::string_view>{}(title);
    // Mixing the first hash into the second makes the order count, so swapping title and user name
    // normally gives another key. Collisions do no harm, as the texts are compared before a match
    // is accepted.
    return h ^ (std::hash<std::string_view>{}(user) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  };
  // Holds positions in `entries` rather than pointers; they stay right because the loop below only
  // appends.
  std::unordered_map<std::size_t, std::vector<std::size_t>> index;
  index.reserve(entries.size() + records.size());
  entries.reserve(entries.size() + records.size());  // one move of the list, not one per growth
  for (std::size_t i = 0; i < entries.size(); ++i)
    index[key(view(entries[i].title), view(entries[i].username))].push_back(i);

  for (ImportRecord& rec : records) {
    SecretString title = secret(text::trim(view(rec.title)));
    if (title.empty()) {
      ++res.skipped;
      continue;
    }
    // Computed before title and user name are moved into a new entry, and used again when that
    // entry is indexed.
    const std::size_t k = key(view(title), view(rec.username));
    Entry* match = nullptr;
    if (auto it = index.find(k); it != index.end())
      for (std::size_t i : it->second) {
        Entry& e = entries[i];
        if (e.title != title || e.username != rec.username) continue;
        // A note or card may only update an entry without user name and password. A note titled
        // "Bank" thus never overwrites a login "Bank"; with no other match it is added beside it.
        if (rec.non_login && !(e.username.empty() && e.password.empty())) continue;
        match = &e;
        break;
      }
    if (match) {
      Entry& e = *match;
      // An empty incoming value keeps the present one, so a blank cell cannot erase a password.
      // Tags and fields are replaced as whole lists, not combined.
      auto take = [](auto& mine, auto& theirs) {
        if (!theirs.empty()) mine = std::move(theirs);
      };
      take(e.password, rec.password);
      take(e.url, rec.url);
      take(e.note, rec.note);
      take(e.group, rec.group);
      take(e.totp, rec.totp);
      take(e.tags, rec.tags);
      take(e.fields, rec.fields);
      // An import can set the mark but never clears it.
      if (rec.fav) e.fav = true;
      e.updated = now_ms;
      ++res.updated;
    } else {
      Entry e;
      e.id = secret(new_entry_id(now_ms));
      e.title = std::move(title);
      e.username = std::move(rec.username);
      e.password = std::move(rec.password);
      e.url = std::move(rec.url);
      e.note = std::move(rec.note);
      e.group = std::move(rec.group);
      e.tags = std::move(rec.tags);
      e.fav = rec.fav;
      e.totp = std::move(rec.totp);
      e.fields = std::move(rec.fields);
      e.created = e.updated = now_ms;
      entries.push_back(std::move(e));
      // Makes the new entry visible to later records: the same title and user name twice in one
      // file count as one added and one updated, not two entries.
      index[k].push_back(entries.size() - 1);
      ++res.added;
    }
    if (rec.non_login) ++res.non_login;
  }
  return res;
}

Result<ImportResult> import_vault_file(EntryList& entries, std::string_view text, bool replace,
                                       std::uint64_t now_ms) {
  // Returns on a parse error before merge_import runs, which matters most with `replace`, as the
  // merge begins by clearing the list.
  TAVIX_ASSIGN_OR_RETURN(records, parse_import_text(text));
  return merge_import(entries, records, replace, now_ms);
}

void append_csv_cell(SecretString& out, std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

SecretString export_vault_csv(const EntryList& entries) {
  SecretString out;
  out.append(kBom);
  // The cells below must follow this order. Each name is also a key in the CSV reader's alias
  // table, which is how an exported file finds its columns again.
  out.append("name,url,username,password,note,group,tags,totp,fav,fields\r\n");
  SecretString joined;
  for (const Entry& e : entries) {
    for (const SecretString* s : {&e.title, &e.url, &e.username, &e.password, &e.note, &e.group}) {
      append_csv_cell(out, view(*s));
      out.push_back(',');
    }
    joined.clear();
    for (std::size_t i = 0; i < e.tags.size(); ++i) {
      // One of the two separators at which push_tags splits the cell again.
      if (i) joined.push_back('|');
      joined.append(e.tags[i]);
    }
    append_csv_cell(out, view(joined));
    out.push_back(',');
    append_csv_cell(out, view(e.totp));
    out.push_back(',');
    // Any other entry gets an empty cell, which fav_value reads as false.
    if (e.fav) out.push_back('1');
    out.push_back(',');
    joined.clear();
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
      if (i) joined.push_back('\n');
      joined.append(e.fields[i].name);
      joined.append(": ");
      joined.append(e.fields[i].value);
    }
    append_csv_cell(out, view(joined));
    out.append("\r\n");
  }
  // clear() only resets the length, so field values of the last entry may still be in the buffer
  // here.
  wipe(joined);
  return out;
}

}  // namespace tavix::vault
