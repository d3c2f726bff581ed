// The vault import on arbitrary bytes (CSV and Bitwarden JSON; seed with
// tests/fixtures/vault). The first byte chooses `replace`. Checks: an error
// leaves the list unchanged; added + updated + skipped is the number of
// records; the result exported and read back gives the same members except
// the losses the CSV form has by design.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/trim.h"
#include "text/utf8.h"
#include "vault/import_export.h"

namespace {

using namespace tavix;
using namespace tavix::vault;

void require(bool ok) {
  if (!ok) std::abort();
}

EntryList starting_list() {
  EntryList list;
  Entry a;
  a.id = secret("18c0-0");
  a.title = secret("Mail");
  a.username = secret("me");
  a.password = secret("pw");
  a.tags = {secret("t")};
  list.push_back(a);
  Entry b;
  b.id = secret("18c0-1");
  b.title = secret("Visa");
  list.push_back(b);
  return list;
}

std::string joined_tags(const TagList& tags) {
  std::string s;
  for (std::size_t i = 0; i < tags.size(); ++i) s += (i ? "|" : "") + std::string(view(tags[i]));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool replace = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The command refuses text that is not UTF-8 before any reader sees it.
  if (!text::utf8_valid(text)) return 0;

  EntryList list = starting_list();
  const EntryList before = list;
  auto records = parse_import_text(text);
  auto res = import_vault_file(list, text, replace, 1'700'000'000'000);
  if (!res.ok()) {
    require(!records.ok());
    require(list == before);
    return 0;
  }
  require(records.ok());
  require(res->added + res->updated + res->skipped == records->size());
  require(res->non_login <= res->added + res->updated);

  // Out and back in: one record per entry, in order.
  SecretString csv = export_vault_csv(list);
  auto back = parse_import_text(view(csv));
  require(back.ok());
  require(back->size() == list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Entry& e = list[i];
    const ImportRecord& r = (*back)[i];
    require(r.title == e.title && r.password == e.password && r.url == e.url && r.note == e.note &&
            r.totp == e.totp && r.fav == e.fav && !r.non_login);
    // Losses: blanks around user names and groups; tags split at "|" and ";"
    // and trimmed; fields lose their hidden mark and are cut at line breaks.
    require(view(r.username) == text::trim(view(e.username)));
    require(view(r.group) == text::trim(view(e.group)));
    bool plain_tags = true;
    for (const auto& t : e.tags)
      plain_tags = plain_tags && view(t).find_first_of("|;") == std::string_view::npos &&
                   !text::trim(view(t)).empty() && text::trim(view(t)) == view(t);
    if (plain_tags) require(joined_tags(r.tags) == joined_tags(e.tags));
    bool plain_fields = true;
    for (const Field& f : e.fields)
      plain_fields = plain_fields && view(f.value).find_first_of("\r\n") == std::string_view::npos &&
                     view(f.name).find_first_of("\r\n") == std::string_view::npos &&
                     view(f.name).find(": ") == std::string_view::npos && !text::trim(view(f.name)).empty() &&
                     text::trim(view(f.name)) == view(f.name);
    if (plain_fields) {
      require(r.fields.size() == e.fields.size());
      for (std::size_t k = 0; k < e.fields.size(); ++k)
        require(r.fields[k].name == e.fields[k].name && r.fields[k].value == e.fields[k].value && !r.fields[k].hidden);
    }
  }
  return 0;
}
