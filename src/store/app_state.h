// The one shared application state: the dock items and the small hand-over
// values with which one window tells another's page what to show.
//
// Threads: every method is safe from any thread. Each field has its own
// lock, held only while its value is copied in or out; nothing returns a
// reference into the record. Locks that are held together are taken in
// these orders and no other (ranked locks, core/lock_ranks.h; a wrong order
// aborts in checked builds):
//   items_loaded -> items                    (ensure_items_loaded)
//   items -> edit_target                     (edit_target_item)
//   edit_target -> edit_view -> edit_prefill (set_editor / editor)
//   clip_edit_target -> clip_edit_kind       (set_clip_edit / clip_edit)
// ensure_items_loaded is the one operation that keeps a lock (items_loaded)
// while it reads or writes a file, so two first users cause one load.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "records/item.h"
#include "records/menu.h"

namespace tavix {

// What the editor window was last opened for.
struct EditorRequest {
  std::optional<std::string> target;  // item id; none: a new item
  std::string view;                   // non-empty: scroll to the item's log
  std::optional<EditorPrefill> prefill;
  friend bool operator==(const EditorRequest&, const EditorRequest&) = default;
};

// What the clip editor was last opened for.
struct ClipEditRequest {
  std::optional<std::string> target;  // clipboard entry id
  std::string kind;                   // "text", "image" or "files"
  friend bool operator==(const ClipEditRequest&, const ClipEditRequest&) = default;
};

class AppState {
 public:
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- items ----
  using ItemsLoader = std::function<Result<std::vector<Item>>()>;
  // Fills `items` once, by its first user: the loader runs with the
  // items_loaded lock held; a caller arriving meanwhile waits and then finds
  // the flag set. A failed load leaves the flag false (the next user tries
  // again) and returns the error.
  Status ensure_items_loaded(const ItemsLoader& load);
  bool items_loaded() const;
  std::vector<Item> items() const;
  std::optional<Item> find_item(std::string_view id) const;
  // Changes the list under its lock; f must do no file, network or window
  // work (do that after, with what f copied out).
  template <typename F>
  auto update_items(F&& f) {
    std::lock_guard g(items_mu_);
    return f(items_);
  }

  // ---- editor: target, view, prefill (always written together) ----
  // Stores the request; true when it differs from the stored one.
  bool set_editor(EditorRequest req);
  EditorRequest editor() const;
  // The item the editor was opened for, looked up while holding both the
  // items and the edit_target locks; none for a new item or an unknown id.
  std::optional<Item> edit_target_item() const;

  // ---- settings view ----
  void set_settings_view(std::string view);
  std::string settings_view() const;

  // ---- dock menu rows ----
  void set_menu_rows(std::vector<MenuEntry> rows);
  std::vector<MenuEntry> menu_rows() const;

  // ---- clip editor: target and kind (always written together) ----
  bool set_clip_edit(ClipEditRequest req);
  // Stores the request and gives the one it replaced, under both locks, so
  // the caller can tell a new target from a new kind.
  ClipEditRequest exchange_clip_edit(ClipEditRequest req);
  ClipEditRequest clip_edit() const;

  // ---- context menu payload ----
  void set_ctx_payload(CtxPayload p);
  CtxPayload ctx_payload() const;

 private:
  mutable RankedMutex items_mu_{LockRank::AppItems};
  std::vector<Item> items_;
  mutable RankedMutex edit_target_mu_{LockRank::AppEditTarget};
  std::optional<std::string> edit_target_;
  mutable RankedMutex edit_view_mu_{LockRank::AppEditView};
  std::string edit_view_;
  mutable RankedMutex settings_view_mu_{LockRank::AppSettingsView};
  std::string settings_view_;
  mutable RankedMutex menu_rows_mu_{LockRank::AppMenuRows};
  std::vector<MenuEntry> menu_rows_;
  mutable RankedMutex clip_target_mu_{LockRank::AppClipTarget};
  std::optional<std::string> clip_edit_target_;
  mutable RankedMutex clip_kind_mu_{LockRank::AppClipKind};
  std::string clip_edit_kind_;
  mutable RankedMutex ctx_payload_mu_{LockRank::AppCtxPayload};
  CtxPayload ctx_payload_;
  mutable RankedMutex edit_prefill_mu_{LockRank::AppEditPrefill};
  std::optional<EditorPrefill> edit_prefill_;
  mutable RankedMutex items_loaded_mu_{LockRank::AppItemsLoaded};
  bool items_loaded_ = false;
};

}  // namespace tavix
