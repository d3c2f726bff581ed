// Every page command of the program with the kind of its handler. The
// program's command table holds only names from this list, each with its
// kind (CommandTable::add refuses anything else), so the table only grows
// toward the list. The test-only rows of the end-to-end build have a list
// of their own.
#pragma once

#include <string_view>

#include "kernel/commands.h"

namespace tavix::kernel {

// One permitted name with the kind its row must have. The name is a view that does not own its
// text, so an entry has to be built from a string literal or other text that lives as long as the
// program. find_page_command() hands out pointers to these entries, and CommandTable::add()
// compares their kind with the row's.
struct NameKind {
  std::string_view name;
  CommandKind kind;
};

namespace command_lists {
using K = CommandKind;

// The order carries no meaning: find_page_command() scans from the top and returns the first
// match, so a name entered twice would count with its first kind only. A new page command needs
// its entry here before its row is added, and the kind must be the one its builder sets. For
// example, vault_unlock is Async, so a row from async_command() or deferred_async_command()
// passes, while one from sync_command() ends the program in add(). An entry without a row goes
// unnoticed by add(), which checks rows against the list and not the reverse.
inline constexpr NameKind kAllCommands[] = {
    {"about_info", K::Sync}, {"agent_status", K::Sync}, {"app_icons", K::Sync}, {"cached_icons", K::Sync},
    {"cancel_download", K::Sync}, {"check_update", K::Sync}, {"clear_clipboard", K::Sync},
    {"clear_downloads", K::Sync}, {"click_indicator", K::Sync}, {"clip_edit_layout", K::Sync},
    {"clip_image_preview", K::Sync}, {"clip_thumbs", K::Sync}, {"clipboard_state", K::Sync},
    {"close_note", K::Sync}, {"close_window", K::Sync}, {"config_files", K::Sync},
    {"copy_phone_token", K::Async}, {"ctx_close", K::Sync}, {"ctx_copy_text", K::Sync},
    {"ctx_exclude_app", K::Sync}, {"ctx_explorer_vscode", K::Sync}, {"ctx_site_close", K::Sync},
    {"ctx_site_new_window", K::Sync}, {"delete_clipboard", K::Sync}, {"download_update", K::Sync},
    {"extract_icon_dialog", K::Sync}, {"fetch_market", K::Sync}, {"file_categories", K::Sync},
    {"file_preview_text", K::Sync}, {"get_clip_edit_target", K::Sync}, {"get_ctx_menu", K::Sync},
    {"get_dock_menu", K::Sync}, {"get_dock_target", K::Sync}, {"get_edit_target", K::Sync},
    {"get_editor_prefill", K::Sync}, {"get_editor_view", K::Sync}, {"get_history", K::Sync},
    {"get_hotkey", K::Sync}, {"get_item_log", K::Sync}, {"get_market", K::Sync}, {"get_note_target", K::Sync},
    {"get_prefs", K::Sync}, {"get_settings_view", K::Sync}, {"get_sync_meta", K::Sync},
    {"get_update", K::Sync}, {"has_active_downloads", K::Sync}, {"i18n_boot", K::Sync},
    {"icon_preview", K::Sync}, {"launch_app", K::Sync}, {"list_apps", K::Sync}, {"list_clipboard", K::Sync},
    {"list_downloads", K::Sync}, {"list_item_states", K::Sync}, {"list_screens", K::Sync},
    {"media_art", K::Sync}, {"media_command", K::Sync}, {"media_now", K::Sync}, {"media_web_url", K::Sync},
    {"node_status", K::Sync}, {"note_resize", K::Sync}, {"open_in_browser", K::Sync},
    {"open_media_web", K::Sync}, {"open_path", K::Sync}, {"panel_pinned_state", K::Sync},
    {"parse_chord", K::Sync}, {"phone_clients", K::Sync}, {"phone_icons", K::Sync}, {"phone_status", K::Sync},
    {"pick_media_dir", K::Sync}, {"pick_notebook_dir", K::Sync}, {"quit", K::Sync},
    {"refresh_icons", K::Sync}, {"reset_phone_pairing", K::Sync}, {"reveal_download", K::Sync},
    {"reveal_path", K::Sync}, {"run_update", K::Sync}, {"save_prefs", K::Sync}, {"search_keys", K::Sync},
    {"select_payload", K::Sync}, {"set_agent_enabled", K::Sync}, {"set_clip_edit_layout", K::Sync},
    {"set_clip_fav", K::Sync}, {"set_dock_height", K::Sync}, {"set_edge_hotkey", K::Sync},
    {"set_file_favorite", K::Sync}, {"set_file_preview", K::Sync}, {"set_hotkey", K::Sync},
    {"set_hotkey_capture", K::Sync}, {"set_input_state", K::Sync}, {"set_long_press", K::Sync},
    {"set_long_press_capture", K::Sync}, {"set_notebook_dir", K::Sync}, {"set_panel_pinned", K::Sync},
    {"set_phone_enabled", K::Sync}, {"set_phone_host", K::Sync}, {"set_phone_port", K::Sync},
    {"set_search_width", K::Sync}, {"set_sync_meta", K::Sync},
    {"sync_command", K::Sync}, {"vault_get", K::Sync}, {"vault_lock", K::Sync}, {"vault_pick_file", K::Sync},
    {"vault_state", K::Sync}, {"vault_totp", K::Sync}, {"vault_touch", K::Sync},
    {"web_search_engines", K::Sync},
    {"notebook_paste_back", K::Sync},
    {"add_market_item", K::Async}, {"apply_sync_state", K::Async}, {"copy_asset", K::Async},
    {"copy_clip_entry", K::Async}, {"copy_text", K::Async}, {"create_note", K::Async},
    {"create_notebook", K::Async}, {"ctx_site_on_top", K::Async}, {"ctx_site_size", K::Async},
    {"delete_item", K::Async}, {"delete_note", K::Async}, {"delete_notebook", K::Async},
    {"drag_clip_files", K::Async}, {"edge_scroll_status", K::Async}, {"get_sync_state", K::Async},
    {"hide_clipboard", K::Async}, {"hide_file_search", K::Async}, {"hide_media_library", K::Async},
    {"hide_media_panel", K::Async}, {"hide_notebook", K::Async}, {"hide_search", K::Async},
    {"hide_vault", K::Async}, {"install_skill", K::Async}, {"list_favorites", K::Async},
    {"list_items", K::Async}, {"list_notebooks", K::Async}, {"media_library", K::Async},
    {"list_notes", K::Async},
    {"media_web_status", K::Async}, {"minimize_window", K::Async}, {"ocr_clip_image", K::Async},
    {"open_app_menu", K::Async}, {"open_clip_edit", K::Async}, {"open_clipboard", K::Async},
    {"open_doc", K::Async}, {"open_dock_menu", K::Async}, {"open_downloads", K::Async},
    {"open_editor", K::Async}, {"open_file_search", K::Async}, {"open_hidden_item", K::Async},
    {"open_home", K::Async}, {"open_item", K::Async}, {"open_media_library", K::Async},
    {"open_media_panel", K::Async}, {"open_note", K::Async}, {"open_notebook", K::Async},
    {"open_notes_root", K::Async}, {"open_search", K::Async}, {"open_settings", K::Async},
    {"open_vault", K::Async}, {"open_web_search", K::Async}, {"open_web_search_menu", K::Async},
    {"paste_clipboard", K::Async}, {"read_note", K::Async}, {"refresh_icon", K::Async},
    {"rename_note", K::Async}, {"rename_notebook", K::Async}, {"reorder_items", K::Async},
    {"restart_item", K::Async}, {"reveal_note", K::Async}, {"save_asset", K::Async},
    {"save_clip_image", K::Async}, {"save_clip_text", K::Async}, {"save_item", K::Async},
    {"save_to_note", K::Async}, {"search_files", K::Async}, {"search_notes", K::Async},
    {"select_close", K::Async}, {"select_run", K::Async}, {"set_dock_target", K::Async},
    {"set_item_hidden", K::Async}, {"set_media_password", K::Async}, {"site_icon", K::Async},
    {"start_item", K::Async}, {"stop_item", K::Async}, {"test_indicator", K::Async}, {"undo", K::Async},
    {"uninstall_skill", K::Async},
    {"vault_change_password", K::Async}, {"vault_copy", K::Async}, {"vault_copy_field", K::Async},
    {"vault_create", K::Async}, {"vault_delete", K::Async}, {"vault_export_csv", K::Async},
    {"vault_import", K::Async}, {"vault_rows", K::Async}, {"vault_save", K::Async}, {"vault_set_fav", K::Async},
    {"vault_unlock", K::Async}, {"write_note", K::Async},
    {"clear_media_password", K::Dispatcher}, {"ctx_explorer_terminal", K::Dispatcher},
    {"panel_minimize_on_blur_state", K::Dispatcher}, {"search_context", K::Dispatcher},
    {"set_edge_hotkey_capture", K::Dispatcher}, {"set_file_clear_on_show", K::Dispatcher},
    {"set_file_match_path", K::Dispatcher}, {"set_notebook_rail", K::Dispatcher},
    {"set_panel_minimize_on_blur", K::Dispatcher}, {"vault_gen_password", K::Dispatcher},
};

// Rows that exist only when the end-to-end tests switch them on.
inline constexpr NameKind kTestOnlyCommands[] = {
    {"__test_echo", K::Sync}, {"__test_echo_async", K::Async}, {"__test_open_window", K::Sync},
    {"__test_eval", K::Sync},
    {"__test_uia_query", K::Async},
};

}  // namespace command_lists

using command_lists::kAllCommands;
using command_lists::kTestOnlyCommands;

// The entry of the name in either list, or nullptr.
const NameKind* find_page_command(std::string_view name);

}  // namespace tavix::kernel
