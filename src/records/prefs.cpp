/*
 * Supplies the default preferences and declares how the preferences, search engines and media
 * folders map to JSON. Reading starts from AppPrefs's base(), which is default_prefs() with the
 * engine list emptied, and then overwrites the members whose keys are present. An error in one
 * nested entry fails the reading of the whole preferences record.
 */
#include "records/prefs.h"

#include "records/schema.h"

namespace tavix {

// Called by the member initialiser of AppPrefs::searchEngines, so a plain AppPrefs{} already holds
// these three engines.
std::vector<SearchEngine> default_search_engines() {
  return {
      {"Google", "https://www.google.com/search?q={q}"},
      {"百度", "https://www.baidu.com/s?wd={q}"},
      {"GitHub", "https://github.com/search?q={q}"},
  };
}

// The values come from the member initialisers in the header; changing a default there also
// changes what an absent key reads as.
AppPrefs default_prefs() { return AppPrefs{}; }

namespace rec {

// With both fields required, {"name":"X"} fails with "missing field `url`" instead of giving an
// engine without an address.
template <>
struct Schema<SearchEngine> {
  static constexpr std::string_view name = "SearchEngine";
  static constexpr auto fields = std::make_tuple(field("name", &SearchEngine::name, kRequired),
                                                 field("url", &SearchEngine::url, kRequired));
  static SearchEngine base() { return {}; }
};

template <>
struct Schema<MediaRoot> {
  static constexpr std::string_view name = "MediaRoot";
  static constexpr auto fields =
      std::make_tuple(field("name", &MediaRoot::name), field("path", &MediaRoot::path));
  static MediaRoot base() { return {}; }
};

using P = AppPrefs;
// A setting needs an entry here as well as a member in AppPrefs; without it, the setting is
// neither read nor written. The list has 61 entries, and RecordCodec allows at most 64.
template <>
struct Schema<AppPrefs> {
  static constexpr std::string_view name = "AppPrefs";
  // The order is the key order of the compact and pretty text, and also the meaning of positions
  // when the record is read from an array, so inserting an entry in the middle shifts the later
  // positions.
  static constexpr auto fields = std::make_tuple(
      field("iconSize", &P::iconSize), field("theme", &P::theme), field("lang", &P::lang),
      field("dockStyle", &P::dockStyle), field("dockTransparency", &P::dockTransparency),
      field("dockBlur", &P::dockBlur), field("showLabels", &P::showLabels),
      field("monoUnopenedIcons", &P::monoUnopenedIcons), field("dockNotes", &P::dockNotes),
      field("dockFiles", &P::dockFiles), field("dockClip", &P::dockClip),
      field("dockVault", &P::dockVault), field("askSavePath", &P::askSavePath),
      field("autostart", &P::autostart), field("lastSaveDir", &P::lastSaveDir),
      field("serverUrl", &P::serverUrl), field("syncKey", &P::syncKey),
      field("agentEnabled", &P::agentEnabled), field("phoneEnabled", &P::phoneEnabled),
      field("phoneHost", &P::phoneHost), field("phonePort", &P::phonePort),
      field("hideOnFullscreen", &P::hideOnFullscreen), field("searchWidth", &P::searchWidth),
      field("searchEngines", &P::searchEngines),
      field("searchEngine", &P::searchEngine, kReadOnly),
      field("searchEngineUrl", &P::searchEngineUrl, kReadOnly), field("hotkey", &P::hotkey),
      field("clipHotkey", &P::clipHotkey), field("fileHotkey", &P::fileHotkey),
      field("filePreview", &P::filePreview), field("fileMatchPath", &P::fileMatchPath),
      field("fileClearOnShow", &P::fileClearOnShow), field("notebookHotkey", &P::notebookHotkey),
      field("notebookDir", &P::notebookDir), field("notebookRail", &P::notebookRail),
      field("vaultHotkey", &P::vaultHotkey), field("vaultLockMinutes", &P::vaultLockMinutes),
      field("vaultClipClear", &P::vaultClipClear), field("clipEnabled", &P::clipEnabled),
      field("ctxMenu", &P::ctxMenu), field("ctxGroups", &P::ctxGroups),
      field("ctxExclude", &P::ctxExclude), field("ctxHoldMs", &P::ctxHoldMs),
      field("selectMenu", &P::selectMenu), field("selectMenuTimeoutMs", &P::selectMenuTimeoutMs),
      field("selectMenuExclude", &P::selectMenuExclude), field("edgeScroll", &P::edgeScroll),
      field("edgeFullscreenPass", &P::edgeFullscreenPass),
      field("edgeHotkeyLeft", &P::edgeHotkeyLeft), field("edgeHotkeyRight", &P::edgeHotkeyRight),
      field("edgeHotkeyDwellMs", &P::edgeHotkeyDwellMs),
      field("edgeHotkeyTrigger", &P::edgeHotkeyTrigger),
      field("longPressHotkey", &P::longPressHotkey), field("longPressMs", &P::longPressMs),
      field("pinnedPanels", &P::pinnedPanels), field("minimizeOnBlur", &P::minimizeOnBlur),
      field("panelPos", &P::panelPos), field("mediaRoots", &P::mediaRoots),
      field("dockMediaLib", &P::dockMediaLib), field("mediaWebEnabled", &P::mediaWebEnabled),
      field("mediaWebPort", &P::mediaWebPort));
  // Every absent key takes its default except the engine list, which reads
  // as empty: a file of the earlier single-engine form has no list, and the
  // sanitiser rebuilds one from its `searchEngine`/`searchEngineUrl` only
  // when the list is empty. The read-only fields default to none.
  static AppPrefs base() {
    // After this clear, an absent list and an explicit `[]` give the same result, so later code
    // cannot tell them apart. A list that is present replaces this one entirely, because the
    // vector reader clears its target first.
    AppPrefs p = default_prefs();
    p.searchEngines.clear();
    return p;
  }
};

}  // namespace rec

TAVIX_RECORD_CODECS(AppPrefs)
TAVIX_RECORD_CODECS(SearchEngine)
TAVIX_RECORD_CODECS(MediaRoot)
TAVIX_RECORD_CODECS(std::vector<SearchEngine>)
TAVIX_RECORD_CODECS(std::vector<MediaRoot>)

}  // namespace tavix
