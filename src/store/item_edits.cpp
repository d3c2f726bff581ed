// The edits of the item list and undo. Each edit, in one turn on
// items.json: read it again if another process changed it, change the list
// and record its undo entry under the items lock, write items.json; then
// let the other subsystems catch up.
#include <algorithm>
#include <set>

#include "i18n/i18n.h"
#include "store/confirmed_runs.h"
#include "store/item_norm.h"
#include "store/item_store.h"

namespace tavix::store {

// Called by each edit once in_turn has returned and its result was checked, so listeners run
// outside the turn and hear nothing of an edit that failed.
void ItemStore::after_change(const Ctx& c) const {
  events().list_changed.notify();
}

// The inner lambda gives the turn its own scope: the file locks are gone before announce calls
// listeners, which may therefore call the store again. f runs only if the refresh succeeded.
// announce runs even when f fails, because by then a reload has already replaced the list and the
// listeners must learn of it.
template <typename F>
auto ItemStore::in_turn(AppState& st, F&& f) -> decltype(f()) {
  Reloaded seen;
  auto out = [&]() -> decltype(f()) {
    Turn turn = begin_turn();
    TAVIX_TRY(refresh_locked(st, seen));
    return f();
  }();
  announce(seen);
  return out;
}

// Normalizes before taking any lock, so an item its kind does not allow is refused without
// touching list or file. An empty id asks for a new one; an id that is not in the list is appended
// and keeps that id. The lambdas write the new id into norm, which the confirmation and the events
// below then use.
Result<std::string> ItemStore::upsert_item(const Ctx& c, Item item, Actor actor) {
  TAVIX_TRY(ensure_items_loaded(c.state));
  TAVIX_ASSIGN_OR_RETURN(norm, normalize_item(std::move(item)));
  auto changed = in_turn(c.state, [&]() -> Result<std::string> {
    auto edited = c.state.update_items([&](std::vector<Item>& list) -> Result<std::string> {
      // Copied before anything changes, since the undo entry must hold the list as it was. If
      // new_id fails, the lambda returns before the list or the history is touched.
      std::vector<Item> snapshot = list;
      std::string label;
      auto same = std::find_if(list.begin(), list.end(), [&](const Item& it) { return it.id == norm.id; });
      if (!norm.id.empty() && same != list.end()) {
        *same = norm;
        label = tr_fmt("修改「{name}」", {{"name", norm.name}});
      } else {
        if (norm.id.empty()) {
          TAVIX_ASSIGN_OR_RETURN(id, new_id(list));
          norm.id = std::move(id);
        }
        list.push_back(norm);
        label = tr_fmt("新建「{name}」", {{"name", norm.name}});
      }
      history_->push(std::move(label), actor, std::move(snapshot));
      return norm.id;
    });
    // An edit that failed inside update_items changed nothing, so there is nothing to write.
    if (!edited.ok()) return edited;
    TAVIX_TRY(save_locked(c.state));
    return edited;
  });
  if (!changed.ok()) return changed;
  // Saved here, by this machine's user or agent: what it runs is theirs, and
  // its run may start (the record follows before the runs hear of the save).
  if (opts_.confirmed) (void)opts_.confirmed->confirm(norm);
  after_change(c);
  events().item_saved.notify(norm.id, norm);
  broadcast(c.shell);
  return norm.id;
}

// An unknown id is no error: the list stays as it is and no undo entry is pushed, but the file is
// still written and the listeners are still told.
Status ItemStore::remove_item(const Ctx& c, std::string_view id, Actor actor) {
  TAVIX_TRY(ensure_items_loaded(c.state));
  Status done = in_turn(c.state, [&]() -> Status {
    c.state.update_items([&](std::vector<Item>& list) {
      auto first = std::find_if(list.begin(), list.end(), [&](const Item& it) { return it.id == id; });
      if (first == list.end()) return;
      std::vector<Item> snapshot = list;
      // Copied now because erase_if moves the elements and leaves `first` unusable, while the
      // label still needs the name.
      std::string name = first->name;
      std::erase_if(list, [&](const Item& it) { return it.id == id; });
      history_->push(tr_fmt("删除「{name}」", {{"name", name}}), actor, std::move(snapshot));
    });
    return save_locked(c.state);
  });
  TAVIX_TRY(done);
  std::string key(id);
  events().item_windows_close.notify(key);
  events().item_removed.notify(key);
  after_change(c);
  broadcast(c.shell);
  return {};
}

// Shared body of the single-field edits. The outcome is carried out of the turn, so a missing id
// is reported only after in_turn has announced what a reload brought in. The snapshot is taken
// before the loop because change edits items in place; it is dropped when no item changed.
Status ItemStore::edit_item(const Ctx& c, std::string_view id, Actor actor, const std::function<bool(Item&)>& change,
                            const std::function<std::string(const std::string& name)>& label) {
  TAVIX_TRY(ensure_items_loaded(c.state));
  enum class Outcome { Missing, Unchanged, Changed };
  auto done = in_turn(c.state, [&]() -> Result<Outcome> {
    Outcome outcome = c.state.update_items([&](std::vector<Item>& list) {
      std::vector<Item> snapshot = list;
      std::string name;
      bool found = false, changed = false;
      for (auto& it : list) {
        if (it.id != id) continue;
        found = true;
        // Read before change runs, so the label carries the name from before the edit.
        name = it.name;
        if (change(it)) changed = true;
      }
      if (!found) return Outcome::Missing;
      if (!changed) return Outcome::Unchanged;
      history_->push(label(name), actor, std::move(snapshot));
      return Outcome::Changed;
    });
    if (outcome == Outcome::Changed) TAVIX_TRY(save_locked(c.state));
    return outcome;
  });
  TAVIX_TRY(done);
  if (*done == Outcome::Missing) return err(tr_fmt("没有这个图标：{id}", {{"id", id}}));
  if (*done == Outcome::Unchanged) return {};
  after_change(c);
  broadcast(c.shell);
  return {};
}

// Asking for the state the item already has makes change return false, which edit_item treats as
// success without an undo entry or a save.
Status ItemStore::set_hidden(const Ctx& c, std::string_view id, bool hidden, Actor actor) {
  return edit_item(
      c, id, actor,
      [&](Item& it) {
        if (it.hidden == hidden) return false;
        it.hidden = hidden;
        return true;
      },
      [&](const std::string& name) { return tr_fmt(hidden ? "隐藏「{name}」" : "显示「{name}」", {{"name", name}}); });
}

Status ItemStore::set_size(const Ctx& c, std::string_view id, std::string_view size, Actor actor) {
  return edit_item(
      c, id, actor,
      [&](Item& it) {
        if (it.size == size) return false;
        it.size = std::string(size);
        return true;
      },
      [](const std::string& name) { return tr_fmt("窗口尺寸「{name}」", {{"name", name}}); });
}

// Accepts only a full permutation of the current ids. The checks run after the refresh, so an
// order made before another process added an item fails on its length instead of dropping that
// item.
Status ItemStore::reorder_item_list(const Ctx& c, const std::vector<std::string>& ids, Actor actor) {
  TAVIX_TRY(ensure_items_loaded(c.state));
  Status done = in_turn(c.state, [&]() -> Status {
    Status st = c.state.update_items([&](std::vector<Item>& list) -> Status {
      if (ids.size() != list.size())
        return err("order length " + std::to_string(ids.size()) + " != item count " + std::to_string(list.size()));
      std::vector<Item> next;
      next.reserve(list.size());
      // The views point into ids, which outlives the set.
      std::set<std::string_view> placed;
      for (const auto& id : ids) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Item& x) { return x.id == id; });
        if (it == list.end()) return err("unknown item id " + id);
        // Equal lengths alone do not rule out a lost item: for a list A, B, C the order A, A, B
        // has three known ids but would drop C. The second A is refused here.
        if (!placed.insert(id).second) return err("duplicate item id " + id);
        // Copied, not moved: a later id may still be refused, and the list must then be intact.
        next.push_back(*it);
      }
      next.swap(list);
      history_->push(tr("调整图标顺序"), actor, std::move(next));  // `next` now holds the old order
      return {};
    });
    TAVIX_TRY(st);
    return save_locked(c.state);
  });
  TAVIX_TRY(done);
  after_change(c);
  broadcast(c.shell);
  return {};
}

// Goes back one entry and pushes none itself, so an undo cannot be undone. The size check up front
// only saves work; the entry is really claimed inside the turn.
Result<std::string> ItemStore::undo_last(const Ctx& c) {
  if (history_->size() == 0) return err(tr("没有可以撤销的修改"));
  // Loaded first: an undo that cannot load the list leaves its entry in place.
  TAVIX_TRY(ensure_items_loaded(c.state));
  struct Taken {
    std::optional<HistoryEntry> entry;
    std::vector<Item> before;
  };
  // The entry is taken and the list restored in one step under the items
  // lock, so an edit running at the same time is either undone by a later
  // undo or comes after this one, never lost in between.
  auto taken = in_turn(c.state, [&]() -> Result<Taken> {
    Taken t = c.state.update_items([&](std::vector<Item>& list) {
      Taken r;
      r.entry = history_->take_newest();
      if (!r.entry) return r;
      // Kept so that the items which disappear can be worked out after the locks are released.
      r.before = list;
      list = r.entry->items;
      return r;
    });
    if (t.entry) TAVIX_TRY(save_locked(c.state));
    return t;
  });
  TAVIX_TRY(taken);
  Taken& t = *taken;
  // Reached when the history emptied after the first check: another undo took the last entry, or
  // the refresh reloaded the file and cleared it.
  if (!t.entry) return err(tr("没有可以撤销的修改"));
  // Items in the replaced list but not in the restored one are gone. Undoing the creation of C
  // turns A, B, C into A, B, so only C is closed and removed.
  for (const auto& gone : t.before) {
    bool kept = std::any_of(t.entry->items.begin(), t.entry->items.end(),
                            [&](const Item& it) { return it.id == gone.id; });
    if (kept) continue;
    events().item_windows_close.notify(gone.id);
    events().item_removed.notify(gone.id);
  }
  // Sent for each restored item, changed or not, so listeners must accept a save that alters
  // nothing.
  for (const auto& it : t.entry->items) events().item_saved.notify(it.id, it);
  after_change(c);
  broadcast(c.shell);
  return tr_fmt("已撤销：{label}", {{"label", t.entry->label}});
}

}  // namespace tavix::store
