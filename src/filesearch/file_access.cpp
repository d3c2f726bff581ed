#include "filesearch/file_access.h"

#include <filesystem>

#include "medialib/media_kind.h"
#include "text/utf8.h"

namespace tavix::filesearch {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOtherWindow = "这个协议只有文件面板和笔记面板能用";

std::optional<fs::path> resolve(const std::string& p) {
  if (p.empty() || p.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(p), ec);
  if (ec) return std::nullopt;
  return c;
}

// Component by component, so /notes-old is not inside /notes; the root
// itself counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator's empty last piece
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return text::utf8_valid(name) ? name : std::string();
}

}  // namespace

std::variant<AllowedFile, FileFailure> allowed(const std::string& label, const std::string& path,
                                               const std::optional<std::string>& notes_root,
                                               const std::vector<std::string>& media_roots) {
  // Site windows show pages from the web: whatever they are called, no label
  // of theirs may open local files.
  if (label.rfind("site-", 0) == 0) return FileFailure{403, kOtherWindow};

  if (label == "filesearch") return AllowedFile{path, {}};

  if (label == "notebook") {
    if (!notes_root) return FileFailure{403, "笔记目录还没定下来"};
    auto canon = resolve(path);
    if (!canon) return FileFailure{404, "文件不存在"};
    auto root = resolve(*notes_root);
    if (!root) return FileFailure{403, "笔记目录不在了"};
    if (!inside(*canon, *root)) return FileFailure{403, "只能读笔记目录里的图"};
    return AllowedFile{canon->string(), root->string()};
  }

  if (label == "medialib") {
    constexpr const char* kNotMedia = "只能读媒体目录里的图片和视频";
    if (!medialib::media_kind(last_component(path))) return FileFailure{403, kNotMedia};
    auto canon = resolve(path);
    if (!canon) return FileFailure{404, "文件不存在"};
    // The name asked for may be a link: the file actually served must be a
    // picture or a video too.
    if (!medialib::media_kind(last_component(canon->string()))) return FileFailure{403, kNotMedia};
    for (const auto& r : media_roots) {
      auto root = resolve(r);
      if (root && inside(*canon, *root)) return AllowedFile{canon->string(), root->string()};
    }
    return FileFailure{403, "只能读媒体目录里的文件"};
  }

  return FileFailure{403, kOtherWindow};
}

}  // namespace tavix::filesearch
