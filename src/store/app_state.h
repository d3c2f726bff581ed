// The one shared application state: the dock items and the small hand-over
// values with which one window tells another's page what to show.
//
// Threads: every method is safe from any thread. Each field has its own
// lock, held only while its value is copied in or out; nothing returns a
// reference into the record. Locks that are held together are taken in
// these orders and no other (checked at run time; a wrong order aborts):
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
    Guard g(items_mu_, kItems);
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
  ClipEditRequest clip_edit() const;

  // ---- context menu payload ----
  void set_ctx_payload(CtxPayload p);
  CtxPayload ctx_payload() const;

 private:
  // Lock ranks: a thread may only take a lock of a higher rank than every
  // lock it holds.
  enum Rank : unsigned {
    kItemsLoaded = 0,
    kItems = 1,
    kEditTarget = 2,
    kEditView = 3,
    kEditPrefill = 4,
    kClipTarget = 5,
    kClipKind = 6,
    kSettingsView = 7,
    kMenuRows = 8,
    kCtxPayload = 9,
  };
  class Guard {
   public:
    Guard(std::mutex& mu, Rank rank);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::mutex& mu_;
    Rank rank_;
  };

  mutable std::mutex items_mu_;
  std::vector<Item> items_;
  mutable std::mutex edit_target_mu_;
  std::optional<std::string> edit_target_;
  mutable std::mutex edit_view_mu_;
  std::string edit_view_;
  mutable std::mutex settings_view_mu_;
  std::string settings_view_;
  mutable std::mutex menu_rows_mu_;
  std::vector<MenuEntry> menu_rows_;
  mutable std::mutex clip_target_mu_;
  std::optional<std::string> clip_edit_target_;
  mutable std::mutex clip_kind_mu_;
  std::string clip_edit_kind_;
  mutable std::mutex ctx_payload_mu_;
  CtxPayload ctx_payload_;
  mutable std::mutex edit_prefill_mu_;
  std::optional<EditorPrefill> edit_prefill_;
  mutable std::mutex items_loaded_mu_;
  bool items_loaded_ = false;
};

}  // namespace tavix
