#include "store/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace tavix {

namespace {
// Ranks of the AppState locks this thread holds, one bit each.
thread_local unsigned t_held = 0;
}  // namespace

AppState::Guard::Guard(std::mutex& mu, Rank rank) : mu_(mu), rank_(rank) {
  unsigned at_or_above = ~((1u << rank) - 1u);
  if (t_held & at_or_above) {
    std::fprintf(stderr, "[store] AppState lock %u taken while holding %#x: lock order broken\n", rank, t_held);
    std::abort();
  }
  mu_.lock();
  t_held |= 1u << rank_;
}

AppState::Guard::~Guard() {
  t_held &= ~(1u << rank_);
  mu_.unlock();
}

AppState::AppState() = default;
AppState::~AppState() = default;

Status AppState::ensure_items_loaded(const ItemsLoader& load) {
  Guard flag(items_loaded_mu_, kItemsLoaded);
  if (items_loaded_) return {};
  auto loaded = load();
  if (!loaded.ok()) return std::move(loaded).take_error();
  {
    Guard g(items_mu_, kItems);
    items_ = std::move(loaded).value();
  }
  items_loaded_ = true;
  return {};
}

bool AppState::items_loaded() const {
  Guard g(items_loaded_mu_, kItemsLoaded);
  return items_loaded_;
}

std::vector<Item> AppState::items() const {
  Guard g(items_mu_, kItems);
  return items_;
}

std::optional<Item> AppState::find_item(std::string_view id) const {
  Guard g(items_mu_, kItems);
  for (const auto& it : items_)
    if (it.id == id) return it;
  return std::nullopt;
}

bool AppState::set_editor(EditorRequest req) {
  Guard t(edit_target_mu_, kEditTarget);
  Guard v(edit_view_mu_, kEditView);
  Guard p(edit_prefill_mu_, kEditPrefill);
  bool changed = edit_target_ != req.target || edit_view_ != req.view || edit_prefill_ != req.prefill;
  edit_target_ = std::move(req.target);
  edit_view_ = std::move(req.view);
  edit_prefill_ = std::move(req.prefill);
  return changed;
}

EditorRequest AppState::editor() const {
  Guard t(edit_target_mu_, kEditTarget);
  Guard v(edit_view_mu_, kEditView);
  Guard p(edit_prefill_mu_, kEditPrefill);
  return EditorRequest{edit_target_, edit_view_, edit_prefill_};
}

std::optional<Item> AppState::edit_target_item() const {
  Guard i(items_mu_, kItems);
  Guard t(edit_target_mu_, kEditTarget);
  if (!edit_target_) return std::nullopt;
  for (const auto& it : items_)
    if (it.id == *edit_target_) return it;
  return std::nullopt;
}

void AppState::set_settings_view(std::string view) {
  Guard g(settings_view_mu_, kSettingsView);
  settings_view_ = std::move(view);
}

std::string AppState::settings_view() const {
  Guard g(settings_view_mu_, kSettingsView);
  return settings_view_;
}

void AppState::set_menu_rows(std::vector<MenuEntry> rows) {
  std::vector<MenuEntry> old;
  {
    Guard g(menu_rows_mu_, kMenuRows);
    old.swap(menu_rows_);
    menu_rows_ = std::move(rows);
  }
  // the old rows are freed outside the lock
}

std::vector<MenuEntry> AppState::menu_rows() const {
  Guard g(menu_rows_mu_, kMenuRows);
  return menu_rows_;
}

bool AppState::set_clip_edit(ClipEditRequest req) {
  Guard t(clip_target_mu_, kClipTarget);
  Guard k(clip_kind_mu_, kClipKind);
  bool changed = clip_edit_target_ != req.target || clip_edit_kind_ != req.kind;
  clip_edit_target_ = std::move(req.target);
  clip_edit_kind_ = std::move(req.kind);
  return changed;
}

ClipEditRequest AppState::clip_edit() const {
  Guard t(clip_target_mu_, kClipTarget);
  Guard k(clip_kind_mu_, kClipKind);
  return ClipEditRequest{clip_edit_target_, clip_edit_kind_};
}

void AppState::set_ctx_payload(CtxPayload p) {
  Guard g(ctx_payload_mu_, kCtxPayload);
  ctx_payload_ = std::move(p);
}

CtxPayload AppState::ctx_payload() const {
  Guard g(ctx_payload_mu_, kCtxPayload);
  return ctx_payload_;
}

}  // namespace tavix
