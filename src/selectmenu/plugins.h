// Text-action plug-ins: JSON manifests in the folder "textactions" of the
// configuration folder, each a pattern and a list of cards that join the
// built-in ones with the manifest's priority as their weight. A manifest
// can only make "copy" cards and "open_url" cards with an http(s) address;
// running a card checks the verb again (actions.h).
//
// The folder is read again only when its modification time changes (a file
// added, removed or renamed); a manifest edited in place keeps its old
// cards until then.
//
// Threads: cards() is called by the worker; the cache sits behind a
// reader-writer lock; a reload builds the new list without it and takes the
// write lock only to swap it in.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "selectmenu/cards.h"
#include "selectmenu/matcher.h"

namespace tavix::selectmenu {

inline constexpr std::size_t kPluginLabelMax = 120;

// "{text}" is the selection, "{N}" or "{+N}" capture group N (when it took
// part); anything else stays as written. Substituted values are
// percent-encoded when `encode` is on; literal parts never are.
std::string expand_template(std::string_view tmpl, std::string_view text, const Match& m, bool encode);

class TextActions {
 public:
  // `dir` none: the configuration folder is unknown, no plug-in cards.
  explicit TextActions(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}

  std::vector<WeightedCard> cards(const std::string& text);

  struct Item {
    std::string label;  // template
    std::string kind;   // "copy" or "open_url"
    std::string value;  // template
  };
  struct Loaded {
    std::string name;
    std::shared_ptr<const Matcher> matcher;
    bool find = false;
    bool groups = false;  // some item's template names a group: a match copies them out
    std::int32_t priority = 0;
    std::vector<Item> items;
  };

 private:
  void reload(std::optional<std::filesystem::file_time_type> mtime);

  std::optional<std::filesystem::path> dir_;
  std::shared_mutex mu_;
  std::optional<std::filesystem::file_time_type> mtime_;
  std::vector<Loaded> list_;
};

}  // namespace tavix::selectmenu
