/*
 * Translates a search text and a chosen tab into a query string, and builds file records from
 * plain paths. One static table of extensions drives most of it: build_query turns a row into an
 * extension filter, file_kind_of_ext looks an extension up, and file_category_list lists the rows
 * as tabs. The lookup compares exactly, so extensions must be lower case, which ext_of_name
 * ensures for file_hit_from_path.
 */
#include "filesearch/query.h"

#include <sys/stat.h>

#include "i18n/i18n.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::filesearch {

const std::vector<CategoryRow>& categories() {
  // Built once on first use, which C++ makes thread-safe. The views point at string literals, so
  // they stay valid. Row order is also tab order.
  static const std::vector<CategoryRow> rows = {
      {"all", "全部", {}},
      {"text", "文本", {"txt", "md", "markdown", "rst", "log", "json", "xml", "yaml", "yml", "toml", "ini", "cfg", "conf",
                        "csv", "tsv", "js", "mjs", "cjs", "ts", "tsx", "jsx", "py", "rb", "rs", "go", "java", "kt", "c",
                        "h", "cpp", "hpp", "cs", "php", "swift", "sh", "bash", "bat", "cmd", "ps1", "html", "htm", "css",
                        "scss", "less", "sql", "lua", "pl", "r", "vue", "svelte", "diff", "patch"}},
      {"image", "图片", {"jpg", "jpeg", "jfif", "png", "gif", "bmp", "webp", "ico", "svg", "tif", "tiff", "heic", "heif",
                         "avif", "psd", "raw", "cr2", "nef", "arw", "dng", "tga"}},
      {"video", "视频", {"mp4", "mkv", "avi", "mov", "wmv", "flv", "webm", "m4v", "mpg", "mpeg", "mpe", "m2ts", "rmvb",
                         "rm", "3gp", "ogv", "vob", "asf", "f4v"}},
      {"audio", "音频", {"mp3", "flac", "wav", "aac", "m4a", "ogg", "oga", "wma", "opus", "ape", "aiff", "aif", "mid",
                         "midi", "wv", "amr"}},
      {"doc", "文档", {"doc", "docx", "xls", "xlsx", "xlsm", "ppt", "pptx", "pdf", "rtf", "odt", "ods", "odp", "epub",
                       "mobi", "azw3", "chm", "djvu", "xps", "vsd", "vsdx", "one", "msg", "eml"}},
      {"archive", "压缩包", {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "zst", "lz", "lzma", "cab", "iso", "img",
                            "wim", "jar", "apk", "deb", "rpm", "zipx"}},
      {"app", "程序", {"exe", "msi", "msp", "com", "scr", "cpl", "lnk", "msix", "appx", "dll", "sys"}},
      {"other", "其他", {}},
  };
  return rows;
}

namespace {

// Appends the extensions joined with ";".
void join_exts(const std::vector<std::string_view>& exts, std::string& out) {
  for (std::size_t i = 0; i < exts.size(); ++i) {
    if (i) out += ';';
    out += exts[i];
  }
}

}  // namespace

std::string build_query(std::string_view trimmed_query, std::string_view cat) {
  std::string q(trimmed_query);
  if (cat == "all") return q;
  // This row has no extensions of its own, so it is expressed as files whose extension is in none
  // of the other rows. The query "a" becomes "a file: !ext:txt;md;markdown" and so on.
  if (cat == "other") {
    q += " file: !ext:";
    bool first = true;
    for (const auto& row : categories()) {
      if (row.exts.empty()) continue;
      if (!first) q += ';';
      first = false;
      join_exts(row.exts, q);
    }
    return q;
  }
  for (const auto& row : categories()) {
    if (row.id != cat || row.exts.empty()) continue;
    q += " file: ext:";
    join_exts(row.exts, q);
    return q;
  }
  return q;  // "fav" and ids not in the table
}

bool wants_path(std::string_view query, bool match_path) {
  if (match_path) return true;
  int words = 0;
  bool in_word = false, quoted = false;
  std::size_t i = 0;
  while (i < query.size()) {
    auto step = text::utf8_decode_at(query, i);
    // A step of length 0 still advances one byte, so the loop ends. Bytes that do not decode count
    // as part of a word, not as space.
    std::size_t len = step.len ? step.len : 1;
    bool space = step.ok && text::is_white_space(step.cp);
    if (space && !quoted) {
      in_word = false;
    } else {
      if (!in_word) ++words;
      in_word = true;
      // A quote only toggles the state and belongs to the word itself: "b c" in quotes is one
      // word, and a "b c" is two.
      if (query[i] == '"') quoted = !quoted;
    }
    i += len;
  }
  return words >= 2;
}

std::uint32_t clamp_limit(std::optional<std::uint32_t> limit) {
  if (!limit) return kDefaultLimit;
  // An explicit 0 is raised to 1, unlike an absent limit, which takes the default; 5000 becomes
  // 1000.
  if (*limit == 0) return 1;
  return *limit > kMaxLimit ? kMaxLimit : *limit;
}

std::string file_kind_of_ext(std::string_view ext) {
  for (const auto& row : categories()) {
    for (auto e : row.exts) {
      if (e != ext) continue;
      // Only these four rows are kinds of their own: "pdf" is found in the doc row and still gives
      // "other".
      if (row.id == "text" || row.id == "image" || row.id == "video" || row.id == "audio") return std::string(row.id);
      return "other";
    }
  }
  return "other";
}

std::string ext_of_name(std::string_view name) {
  auto dot = name.rfind('.');
  // So ".bashrc" has no extension, "a.tar.gz" gives "gz", and "name." gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::vector<FileCategory> file_category_list() {
  std::vector<FileCategory> out;
  for (const auto& row : categories()) out.push_back({std::string(row.id), tr(row.label)});
  // Appended by hand because it is not in the table, which is why build_query adds no filter for
  // it.
  out.push_back({std::string(kFavCategory), tr("收藏")});
  return out;
}

FileHit file_hit_from_path(std::string_view path) {
  FileHit h;
  h.path = std::string(path);
  std::string_view s = path;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  if (s == "/") {
    // The root: its own name, held by nothing.
    h.name = "/";
  } else if (auto slash = s.rfind('/'); slash == std::string_view::npos) {
    h.name = std::string(s);
  } else {
    h.name = std::string(s.substr(slash + 1));
    // Something in the root is held by "/", not by an empty folder.
    h.dir = slash == 0 ? "/" : std::string(s.substr(0, slash));
  }
  h.ext = (h.name == "." || h.name == "..") ? std::string() : ext_of_name(h.name);
  struct stat st {};
  // A dangling link or a folder that may not be searched fails here too, so missing means no
  // metadata could be read. The kind then rests on the name alone.
  if (::stat(h.path.c_str(), &st) != 0) {
    h.missing = true;
    h.kind = file_kind_of_ext(h.ext);
    return h;
  }
  // Times before 1970 become 0.
  h.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
  if (S_ISDIR(st.st_mode)) {
    // A folder named "a.mp4" keeps its extension but is not shown as a video, and its size is not
    // filled in.
    h.isDir = true;
    h.kind = "other";
  } else {
    h.kind = file_kind_of_ext(h.ext);
    h.size = static_cast<std::uint64_t>(st.st_size);
  }
  return h;
}

}  // namespace tavix::filesearch
