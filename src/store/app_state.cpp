/*
 * Holds the values the windows share and passes them in and out as copies, each field under its
 * own mutex. Values that belong together are compared, written and read with all their locks held,
 * so a reader never gets half of one request and half of another. The item list is filled by
 * ensure_items_loaded; the item getters don't load it and see an empty list before that.
 */
#include "store/app_state.h"

#include <mutex>

namespace tavix {

AppState::AppState() = default;
AppState::~AppState() = default;

Status AppState::ensure_items_loaded(const ItemsLoader& load) {
  std::lock_guard flag(items_loaded_mu_);
  if (items_loaded_) return {};
  auto loaded = load();
  if (!loaded.ok()) return std::move(loaded).take_error();
  {
    // The items lock covers only this assignment, so items() and find_item() don't wait for the
    // loader's file work.
    std::lock_guard g(items_mu_);
    items_ = std::move(loaded).value();
  }
  // Set only after the list is in place, so whoever sees true also finds the loaded items.
  items_loaded_ = true;
  return {};
}

bool AppState::items_loaded() const {
  std::lock_guard g(items_loaded_mu_);
  return items_loaded_;
}

std::vector<Item> AppState::items() const {
  std::lock_guard g(items_mu_);
  return items_;
}

std::optional<Item> AppState::find_item(std::string_view id) const {
  std::lock_guard g(items_mu_);
  for (const auto& it : items_)
    if (it.id == id) return it;
  return std::nullopt;
}

bool AppState::set_editor(EditorRequest req) {
  std::lock_guard t(edit_target_mu_);
  std::lock_guard v(edit_view_mu_);
  std::lock_guard p(edit_prefill_mu_);
  // Compared before the moves below, which leave req's texts unspecified.
  bool changed = edit_target_ != req.target || edit_view_ != req.view || edit_prefill_ != req.prefill;
  edit_target_ = std::move(req.target);
  edit_view_ = std::move(req.view);
  edit_prefill_ = std::move(req.prefill);
  return changed;
}

EditorRequest AppState::editor() const {
  std::lock_guard t(edit_target_mu_);
  std::lock_guard v(edit_view_mu_);
  std::lock_guard p(edit_prefill_mu_);
  return EditorRequest{edit_target_, edit_view_, edit_prefill_};
}

std::optional<Item> AppState::edit_target_item() const {
  // Holding both locks makes the target id and the list belong to the same moment.
  std::lock_guard i(items_mu_);
  std::lock_guard t(edit_target_mu_);
  if (!edit_target_) return std::nullopt;
  for (const auto& it : items_)
    if (it.id == *edit_target_) return it;
  return std::nullopt;
}

void AppState::set_settings_view(std::string view) {
  std::lock_guard g(settings_view_mu_);
  settings_view_ = std::move(view);
}

std::string AppState::settings_view() const {
  std::lock_guard g(settings_view_mu_);
  return settings_view_;
}

void AppState::set_menu_rows(std::vector<MenuEntry> rows) {
  std::vector<MenuEntry> old;
  {
    std::lock_guard g(menu_rows_mu_);
    // The swap leaves menu_rows_ empty, so the assignment after it has no old rows to destroy
    // under the lock.
    old.swap(menu_rows_);
    menu_rows_ = std::move(rows);
  }
  // the old rows are freed outside the lock
}

std::vector<MenuEntry> AppState::menu_rows() const {
  std::lock_guard g(menu_rows_mu_);
  return menu_rows_;
}

bool AppState::set_clip_edit(ClipEditRequest req) {
  std::lock_guard t(clip_target_mu_);
  std::lock_guard k(clip_kind_mu_);
  bool changed = clip_edit_target_ != req.target || clip_edit_kind_ != req.kind;
  clip_edit_target_ = std::move(req.target);
  clip_edit_kind_ = std::move(req.kind);
  return changed;
}

ClipEditRequest AppState::exchange_clip_edit(ClipEditRequest req) {
  std::lock_guard t(clip_target_mu_);
  std::lock_guard k(clip_kind_mu_);
  // Moving from an optional leaves it engaged with an unspecified text, so both fields must be
  // overwritten before the locks are released.
  ClipEditRequest before{std::move(clip_edit_target_), std::move(clip_edit_kind_)};
  clip_edit_target_ = std::move(req.target);
  clip_edit_kind_ = std::move(req.kind);
  return before;
}

ClipEditRequest AppState::clip_edit() const {
  std::lock_guard t(clip_target_mu_);
  std::lock_guard k(clip_kind_mu_);
  return ClipEditRequest{clip_edit_target_, clip_edit_kind_};
}

void AppState::set_ctx_payload(CtxPayload p) {
  std::lock_guard g(ctx_payload_mu_);
  ctx_payload_ = std::move(p);
}

CtxPayload AppState::ctx_payload() const {
  std::lock_guard g(ctx_payload_mu_);
  return ctx_payload_;
}

}  // namespace tavix
