// What a middle click is about: the analysed target of a menu (site window,
// file-manager folder and selection, selected text), its group, and the
// texts that describe targets and windows in the log.
//
// Threads: pure functions, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctxmenu/ctx_norm.h"
#include "ctxmenu/hook.h"

namespace tavix::ctxmenu {

enum class Group : std::uint8_t { Generic = 0, Site = 1, Explorer = 2, Browser = 3 };

std::string_view group_name(Group g);  // "Generic", "Site", "Explorer", "Browser"

struct CtxSite {
  std::string label;
  std::optional<std::string> url;
  bool on_top = false;
};

struct CtxTarget {
  std::string exe;
  std::optional<CtxSite> site;
  std::optional<std::string> folder;
  std::optional<std::vector<std::string>> selected_paths;
  std::optional<std::string> selected_text;
};

// A file manager's answer: its folder, and the selected items' full paths.
struct ExplorerInfo {
  std::optional<std::string> folder;
  std::optional<std::vector<std::string>> selected_paths;
};

// A file manager's answers as the sampler's thread gives them: its
// location entry's text first, then its list view's selected names.
struct FileManagerAnswers {
  std::future<std::optional<std::string>> location;
  std::future<std::optional<std::vector<std::string>>> selection;
};

inline constexpr std::chrono::milliseconds kExplorerWait{250};

// The folder and selection from the answers, waiting at most `each` for
// each of them in turn (folder first). No answers, no folder in time or a
// location that is no folder: both absent; no selection in time or no
// rows: the selection absent. Names are joined to the folder.
ExplorerInfo explorer_info(std::optional<FileManagerAnswers> answers, std::chrono::milliseconds each = kExplorerWait);

// The group of a program by its (lower-case) image name.
Group ctx_target_group(std::string_view exe);

// The group after the mask: a group whose bit is off becomes Generic.
Group masked_group(Group g, std::uint32_t mask);

// "（站点窗口 …）", "（文件夹 …）", "（拿不到文件夹路径）" or nothing.
std::string describe_ctx_target(Group g, bool has_site_label, const CtxTarget& t,
                                const std::optional<std::string>& strip_size);

// A file manager's location text as a folder: an absolute path or a file:
// address (decoded), with a trailing "/" removed; none for anything else.
std::optional<std::string> folder_of_location(std::string_view text);

// Trimmed of white space at both ends; none when nothing is left.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text);

}  // namespace tavix::ctxmenu
