// The commands that read or change one entry.
#include <algorithm>

#include "i18n/i18n.h"
#include "text/trim.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace {

// Tags trimmed, empty ones dropped, adjacent repeats collapsed.
TagList clean_tags(const TagList& in) {
  TagList out;
  for (const SecretString& t : in) {
    std::string_view v = text::trim(view(t));
    if (v.empty()) continue;
    // Blank tags are already gone, so "a", " ", "a" becomes one "a", while "a", "b", "a" stays as
    // it is.
    if (!out.empty() && view(out.back()) == v) continue;
    out.push_back(secret(v));
  }
  return out;
}

// Names trimmed; a field with neither a name nor a value is dropped. The
// value is kept exactly as typed.
FieldList clean_fields(const FieldList& in) {
  FieldList out;
  for (const Field& f : in) {
    std::string_view name = text::trim(view(f.name));
    // A value under a blank name is kept, with an empty name.
    if (name.empty() && f.value.empty()) continue;
    out.push_back(Field{secret(name), f.value, f.hidden});
  }
  return out;
}

// The pointer goes into the vector's storage: use it only under state_mu_ and before the list
// grows or shrinks.
Entry* find_entry(EntryList& entries, std::string_view id) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return view(e.id) == id; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

// Prepares the new record before taking the lock, then appends it when the input id is empty or
// replaces the entry with that id. An unknown id is an error, not an insert. The page is notified
// only once the save has succeeded.
Result<std::string> VaultCore::vault_save(const EntryInput& in) {
  TAVIX_TRY(vault_touch());
  Entry prepared;
  prepared.title = in.title;
  prepared.username = in.username;
  prepared.password = in.password;
  prepared.url = in.url;
  prepared.note = in.note;
  prepared.group = secret(text::trim(view(in.group)));
  prepared.tags = clean_tags(in.tags);
  prepared.fav = in.fav;
  prepared.totp = in.totp;
  prepared.fields = clean_fields(in.fields);
  // Read once, so a new entry's id, created and updated carry the same time.
  const std::uint64_t now = env_.now_ms();

  std::string id;
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    entries_changed();
    if (in.id.empty()) {
      id = new_entry_id(now);
      prepared.id = secret(id);
      prepared.created = now;
      prepared.updated = now;
      state_->entries.push_back(std::move(prepared));
    } else {
      Entry* e = find_entry(state_->entries, view(in.id));
      if (!e) return err(tr("条目不存在"));
      // The input's id only finds the entry; the stored id and creation time are carried over
      // before the assignment below overwrites them.
      prepared.id = std::move(e->id);
      prepared.created = e->created;
      prepared.updated = now;
      *e = std::move(prepared);
      // Read from the list because prepared has been moved from.
      id = plain(e->id);
    }
  }
  TAVIX_TRY(save_vault());
  notify_vault_page(kVaultChangedHook);
  return id;
}

Status VaultCore::vault_delete(std::string_view id) {
  TAVIX_TRY(vault_touch());
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    EntryList& entries = state_->entries;
    // Kept entries move forward in their old order. Without a match nothing moves, so the error
    // return leaves the list as it was.
    auto first = std::remove_if(entries.begin(), entries.end(),
                                [&](const Entry& e) { return view(e.id) == id; });
    if (first == entries.end()) return err(tr("条目不存在"));
    entries_changed();
    entries.erase(first, entries.end());  // the erased entries zero themselves
  }
  TAVIX_TRY(save_vault());
  notify_vault_page(kVaultChangedHook);
  return {};
}

Status VaultCore::vault_set_fav(std::string_view id, bool fav) {
  TAVIX_TRY(vault_touch());
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    Entry* e = find_entry(state_->entries, id);
    if (!e) return err(tr("条目不存在"));
    entries_changed();
    e->fav = fav;
    // Changing the mark counts as an edit and moves the time stamp.
    e->updated = env_.now_ms();
  }
  TAVIX_TRY(save_vault());
  notify_vault_page(kVaultChangedHook);
  return {};
}

Result<Entry> VaultCore::vault_get(std::string_view id) {
  TAVIX_TRY(vault_touch());
  std::lock_guard lock(state_mu_);
  if (!state_) return err(tr("已锁定"));
  Entry* e = find_entry(state_->entries, id);
  if (!e) return err(tr("条目不存在"));
  // The copy is made before the lock is released, so the caller holds a record of its own.
  return *e;
}

}  // namespace tavix::vault
