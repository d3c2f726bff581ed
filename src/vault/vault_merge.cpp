#include "vault/vault_merge.h"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavix::vault {

UpdatedById updated_by_id(const EntryList& entries) {
  UpdatedById out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.emplace(plain(e.id), e.updated);  // the first of a repeated id
  return out;
}

void merge_vault_entries(EntryList& mine, const UpdatedById& base, EntryList& disk) {
  std::unordered_map<std::string_view, std::size_t> on_disk;
  on_disk.reserve(disk.size());
  for (std::size_t i = 0; i < disk.size(); ++i) on_disk.emplace(view(disk[i].id), i);
  std::vector<bool> taken(disk.size(), false);
  std::unordered_set<std::string> kept;  // ids in the result
  kept.reserve(mine.size() + disk.size());

  EntryList out;
  out.reserve(mine.size() + disk.size());
  for (Entry& e : mine) {
    std::string id = plain(e.id);
    auto b = base.find(id);
    const bool in_base = b != base.end();
    const bool changed_here = !in_base || e.updated != b->second;
    auto d = on_disk.find(view(e.id));
    if (d == on_disk.end() || taken[d->second]) {
      // Deleted over there and untouched here: it goes. A repeat of an id
      // the file already gave is ours alone.
      if (d == on_disk.end() && in_base && !changed_here) continue;
      kept.insert(std::move(id));
      out.push_back(std::move(e));
      continue;
    }
    Entry& theirs = disk[d->second];
    taken[d->second] = true;
    const bool changed_there = !in_base || theirs.updated != b->second;
    bool take_theirs;
    if (!changed_here) take_theirs = true;
    else if (!changed_there) take_theirs = false;
    else take_theirs = theirs.updated > e.updated;
    kept.insert(std::move(id));
    out.push_back(take_theirs ? std::move(theirs) : std::move(e));
  }
  for (std::size_t i = 0; i < disk.size(); ++i) {
    if (taken[i]) continue;
    std::string id = plain(disk[i].id);
    if (base.count(id) || kept.count(id)) continue;  // deleted here, or a repeat
    kept.insert(std::move(id));
    out.push_back(std::move(disk[i]));
  }
  mine = std::move(out);  // the old storage wipes itself as it goes
  disk.clear();
}

}  // namespace tavix::vault
