/*
 * Forces preference fields into their permitted ranges, keywords and text forms, replacing a bad
 * value instead of reporting it. The main function takes the record by value, goes through it
 * field by field and returns it, handing lists, panel positions and search engines to the
 * normalisers of their own modules. The small text helpers are exported as well, so a writer can
 * apply the same rule to a single value before storing it.
 */
#include "prefs/sanitize.h"

#include <algorithm>
#include <filesystem>

#include "ctxmenu/ctx_norm.h"
#include "hotkey/chord.h"
#include "medialib/roots.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "websearch/engines.h"
#include "panel_layout/panel_norm.h"

namespace tavix::prefs {
namespace {

// Ranges of the numeric preferences (inclusive).
constexpr uint32_t kIconSizeMin = 24, kIconSizeMax = 56;
constexpr uint32_t kTransparencyMax = 100;
constexpr uint32_t kVaultLockMinutesMax = 240;
constexpr uint32_t kVaultClipClearMax = 600;
constexpr uint16_t kMediaWebPortMin = 1024;
constexpr uint32_t kDwellMin = 200, kDwellMax = 10000;
constexpr uint32_t kLongPressMin = 200, kLongPressMax = 3000;
constexpr uint32_t kCtxHoldMax = 3000;
constexpr uint32_t kSelectTimeoutMin = 1000, kSelectTimeoutMax = 10000;

// The local development server of earlier versions, never a real target.
constexpr std::string_view kOldDevServer = "http://127.0.0.1:8777";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

std::string sanitize_server_url(std::string_view url) {
  std::string_view u = text::trim(url);
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  const bool web = u.substr(0, 7) == "http://" || u.substr(0, 8) == "https://";
  if (u.size() < 7 || !web || u == kOldDevServer) return kProductSiteUrl;
  return std::string(u);
}

bool is_wheel_trigger(std::string_view trigger) { return text::ascii_lower(text::trim(trigger)) == "wheel"; }

// Modifiers alone can parse as a chord but have no main key, so they give "off" here, while
// held_chord_text keeps them.
std::string panel_chord_text(std::string_view text) {
  auto c = hotkey::Chord::parse_opt(text);
  return c && c->key ? hotkey::fmt_chord(*c) : "off";
}

std::string held_chord_text(std::string_view text) {
  auto c = hotkey::Chord::parse_opt(text);
  return c ? hotkey::fmt_chord(*c) : "off";
}

// An empty text is not absolute. On Windows a path needs both a drive and a root, so "C:notes" and
// "\notes" are relative.
bool is_absolute_path(std::string_view path) { return std::filesystem::path(std::string(path)).is_absolute(); }

AppPrefs sanitize_prefs(AppPrefs p) {
  p.iconSize = std::clamp(p.iconSize, kIconSizeMin, kIconSizeMax);
  if (p.theme != "dark" && p.theme != "light" && p.theme != "system") p.theme = "system";
  if (p.lang != "zh" && p.lang != "en") p.lang = "system";
  p.serverUrl = sanitize_server_url(p.serverUrl);
  p.syncKey = trimmed(p.syncKey);
  p.searchWidth = std::string(panel_layout::search_width_name(panel_layout::parse_search_width(p.searchWidth)));
  // Must run before the two resets below: the older single-engine fields are an input here, and
  // clearing them first would lose the stored choice.
  p.searchEngines = websearch::normalize_search_engines(p.searchEngines, p.searchEngine, p.searchEngineUrl);
  p.searchEngine.reset();
  p.searchEngineUrl.reset();
  if (p.dockStyle != "center" && p.dockStyle != "flush") p.dockStyle = "card";
  // Only an upper bound applies: 0 stays 0 and 130 becomes 100.
  p.dockTransparency = std::min(p.dockTransparency, kTransparencyMax);
  for (std::string* slot : {&p.hotkey, &p.clipHotkey, &p.fileHotkey, &p.notebookHotkey, &p.vaultHotkey})
    *slot = panel_chord_text(*slot);
  p.vaultLockMinutes = std::min(p.vaultLockMinutes, kVaultLockMinutesMax);
  p.vaultClipClear = std::min(p.vaultClipClear, kVaultClipClearMax);
  p.notebookDir = trimmed(p.notebookDir);
  // A relative folder is dropped silently here; write_notebook_dir refuses it beforehand so that
  // its caller gets an error.
  if (!is_absolute_path(p.notebookDir)) p.notebookDir.clear();
  p.mediaRoots = medialib::roots_canonical(p.mediaRoots);
  // 0 passes through unchanged; a port from 1 to 1023 is raised, so 80 becomes 1024.
  if (p.mediaWebPort != 0 && p.mediaWebPort < kMediaWebPortMin) p.mediaWebPort = kMediaWebPortMin;
  p.ctxGroups = ctxmenu::normalize_ctx_groups(p.ctxGroups);
  p.ctxExclude = ctxmenu::normalize_ctx_exclude(p.ctxExclude);
  p.pinnedPanels = panel_layout::normalize_panel_list(p.pinnedPanels);
  p.minimizeOnBlur = panel_layout::normalize_panel_list(p.minimizeOnBlur);
  p.panelPos = panel_layout::normalize_panel_pos(p.panelPos);
  p.edgeHotkeyLeft = held_chord_text(p.edgeHotkeyLeft);
  p.edgeHotkeyRight = held_chord_text(p.edgeHotkeyRight);
  p.edgeHotkeyDwellMs = std::clamp(p.edgeHotkeyDwellMs, kDwellMin, kDwellMax);
  p.edgeHotkeyTrigger = is_wheel_trigger(p.edgeHotkeyTrigger) ? "wheel" : "dwell";
  p.longPressHotkey = held_chord_text(p.longPressHotkey);
  p.longPressMs = std::clamp(p.longPressMs, kLongPressMin, kLongPressMax);
  p.ctxHoldMs = std::min(p.ctxHoldMs, kCtxHoldMax);
  p.selectMenuExclude = ctxmenu::normalize_ctx_exclude(p.selectMenuExclude);
  p.selectMenuTimeoutMs = std::clamp(p.selectMenuTimeoutMs, kSelectTimeoutMin, kSelectTimeoutMax);
  return p;
}

}  // namespace tavix::prefs
