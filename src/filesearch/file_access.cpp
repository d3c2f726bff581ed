#include "filesearch/file_access.h"

#include "http/root_file.h"
#include "medialib/media_kind.h"
#include "text/utf8.h"

namespace tavix::filesearch {
namespace {

constexpr const char* kOtherWindow = "这个协议只有文件面板和笔记面板能用";

// The path with every link, "." and ".." resolved; nothing when it does not
// resolve.
std::optional<std::string> resolve(const std::string& p) {
  auto r = http::resolve(p);
  if (!r) return std::nullopt;
  return std::move(r->path);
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
    if (!http::inside(*canon, *root)) return FileFailure{403, "只能读笔记目录里的图"};
    return AllowedFile{std::move(*canon), std::move(*root)};
  }

  if (label == "medialib") {
    constexpr const char* kNotMedia = "只能读媒体目录里的图片和视频";
    if (!medialib::media_kind(last_component(path))) return FileFailure{403, kNotMedia};
    auto canon = resolve(path);
    if (!canon) return FileFailure{404, "文件不存在"};
    // The name asked for may be a link: the file actually served must be a
    // picture or a video too.
    if (!medialib::media_kind(last_component(*canon))) return FileFailure{403, kNotMedia};
    for (const auto& r : media_roots) {
      auto root = resolve(r);
      if (root && http::inside(*canon, *root)) return AllowedFile{std::move(*canon), std::move(*root)};
    }
    return FileFailure{403, "只能读媒体目录里的文件"};
  }

  return FileFailure{403, kOtherWindow};
}

}  // namespace tavix::filesearch
