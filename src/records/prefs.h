// The preferences record of prefs.json: 59 settings plus the two read-only
// fields of the earlier single-engine form (`searchEngine`,
// `searchEngineUrl`), which every reader accepts and no writer writes.
//
// Reading: every key is optional. An absent key takes its value from
// default_prefs(), except `searchEngines` (an absent list reads as an empty
// list) and the two read-only fields (none). Keeping values in range is
// sanitize_prefs's work (the store), not the reader's.
//
// Codecs (records/codec.h): AppPrefs, SearchEngine, MediaRoot and vectors of
// the last two. write_value<AppPrefs> is the agent API's form (byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.h"

namespace tavix {

// One web-search engine; both fields are required on reading.
struct SearchEngine {
  std::string name;
  std::string url;  // address template; "{q}" stands for the query
  friend bool operator==(const SearchEngine&, const SearchEngine&) = default;
};

// One folder of the media library; both fields default to "".
struct MediaRoot {
  std::string name;
  std::string path;
  friend bool operator==(const MediaRoot&, const MediaRoot&) = default;
};

// The secure address of the product web site, without a trailing slash: the
// default server of updates, sync and the phone address registration.
inline constexpr const char* kProductSiteUrl = "https://tavixdock.app";

// "Google", "百度", "GitHub", in this order.
std::vector<SearchEngine> default_search_engines();

struct AppPrefs {
  std::uint32_t iconSize = 34;
  std::string theme = "system";
  std::string lang = "system";
  std::string dockStyle = "card";
  std::uint32_t dockTransparency = 0;
  bool dockBlur = true;
  bool showLabels = true;
  bool monoUnopenedIcons = false;
  bool dockNotes = true;
  bool dockFiles = true;
  bool dockClip = true;
  bool dockVault = true;
  bool askSavePath = true;
  bool autostart = false;
  std::string lastSaveDir;
  std::string serverUrl = kProductSiteUrl;
  std::string syncKey;
  bool agentEnabled = true;
  bool phoneEnabled = false;
  std::string phoneHost;
  std::uint16_t phonePort = 38890;
  bool hideOnFullscreen = true;
  std::string searchWidth = "full";
  std::vector<SearchEngine> searchEngines = default_search_engines();
  std::optional<std::string> searchEngine;     // read only
  std::optional<std::string> searchEngineUrl;  // read only
  std::string hotkey = "Alt+Space";
  std::string clipHotkey = "Alt+V";
  std::string fileHotkey = "Alt+F";
  bool filePreview = true;
  bool fileMatchPath = false;
  bool fileClearOnShow = true;
  std::string notebookHotkey = "Alt+N";
  std::string notebookDir;
  bool notebookRail = true;
  std::string vaultHotkey = "Alt+P";
  std::uint32_t vaultLockMinutes = 10;
  std::uint32_t vaultClipClear = 30;
  bool clipEnabled = true;
  bool ctxMenu = false;
  std::string ctxGroups = "generic,site,explorer,browser";
  std::string ctxExclude;
  std::uint32_t ctxHoldMs = 500;
  bool selectMenu = false;
  std::uint32_t selectMenuTimeoutMs = 4000;
  std::string selectMenuExclude;
  bool edgeScroll = false;
  bool edgeFullscreenPass = true;
  std::string edgeHotkeyLeft = "off";
  std::string edgeHotkeyRight = "off";
  std::uint32_t edgeHotkeyDwellMs = 2000;
  std::string edgeHotkeyTrigger = "dwell";
  std::string longPressHotkey = "off";
  std::uint32_t longPressMs = 500;
  std::string pinnedPanels;
  std::string minimizeOnBlur;
  std::string panelPos;
  std::vector<MediaRoot> mediaRoots;
  bool dockMediaLib = true;
  bool mediaWebEnabled = false;
  std::uint16_t mediaWebPort = 38910;

  friend bool operator==(const AppPrefs&, const AppPrefs&) = default;
};

// A fresh default record: the 59 defaults, the three built-in engines.
AppPrefs default_prefs();

}  // namespace tavix
