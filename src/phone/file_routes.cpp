// The phone's file routes: the search and the favourites, the categories,
// one path's record, its text preview and its bytes (pictures, audio and
// video only, in ranges of at most 8 MiB, sent from the open file).
//
// Paths are absolute ("/…") and may name anything the user can read, as the
// file panel can, except the program's own secret files: the stored
// preferences (the sync key), the vault and its temporary file, the token
// files of the agent API, the phone and the media web app, and the site
// windows' cookie store. Those are refused after links are resolved, so a
// link to one is refused too; the file is then opened without following any
// link, so a name swapped for a link after the check is not served either.
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <variant>

#include <nlohmann/json.hpp>

#include "fileindex/fold.h"
#include "core/paths.h"
#include "filesearch/file_search.h"
#include "filesearch/preview.h"
#include "filesearch/query.h"
#include "http/file_answer.h"
#include "http/request_util.h"
#include "http/root_file.h"
#include "i18n/i18n.h"
#include "phone/routes.h"
#include "text/ascii.h"
#include "text/trim.h"

namespace tavix::phone::routes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using http::json_error;

// The path with every link resolved; none when it does not resolve (it
// does not exist, or a folder on the way cannot be read).
std::optional<std::string> resolved(const std::string& path) {
  auto r = http::resolve(path);
  if (!r) return std::nullopt;
  return std::move(r->path);
}

std::string resolved_folder(const fs::path& dir) {
  if (dir.empty()) return {};
  auto r = resolved(dir.string());
  return r ? *r : dir.lexically_normal().string();
}

// The secret files are those of the one list (core/paths.h): by name in
// the configuration or the local data folder, with the copies that hold the
// same secrets (temp files of a write, damaged ones kept aside, journals).

// Whether a file of this name may be one of the secret files.
bool secret_name(std::string_view real) {
  auto leaf = [](std::string_view p) { return p.substr(p.rfind('/') + 1); };
  const std::string_view name = leaf(real);
  for (SecretFile f : kSecretFiles) {
    f.name = leaf(f.name);
    if (names_secret(name, f)) return true;
  }
  return false;
}

// Whether the resolved path is one of the program's secret files.
bool is_secret(const RouteContext& ctx, const std::string& real) {
  // Resolving the two data folders walks every component of both; a file
  // whose name is none of the secret names is not one of them wherever the
  // folders lead, so the walk is left out for it (every media request).
  if (!secret_name(real)) return false;
  const std::string config = resolved_folder(ctx.app.paths ? ctx.app.paths->config : fs::path());
  const std::string local = resolved_folder(ctx.app.paths ? ctx.app.paths->local : fs::path());
  for (const SecretFile& f : kSecretFiles) {
    const std::string& dir = f.folder == DataFolder::Config ? config : local;
    if (!dir.empty() && real.size() > dir.size() + 1 && real.starts_with(dir) && real[dir.size()] == '/' &&
        names_secret(std::string_view(real).substr(dir.size() + 1), f))
      return true;
  }
  return false;
}

struct PathArg {
  std::string path;  // as given
  std::string real;  // links resolved; "" when it does not resolve
};

// The path parameter: present, absolute and not a secret file.
std::variant<PathArg, HttpResponse> path_arg(const RouteContext& ctx, const HttpRequest& req) {
  auto p = http::query_param(req, "path");
  if (!p) return json_error(400, tr("缺少 path 参数"));
  if (!p->starts_with('/')) return json_error(403, tr("只接受绝对路径"));
  PathArg a{*p, {}};
  // No file's name holds a NUL: the system would read the path only up to
  // it, while the kind would come from the whole text.
  if (a.path.find('\0') != std::string::npos) return a;
  if (auto r = resolved(*p)) {
    if (is_secret(ctx, *r)) return json_error(403, tr("这个文件存着 TavixDock 的密钥，手机上不能打开"));
    a.real = std::move(*r);
  }
  return a;
}

// A path arg that names an existing regular file; its kind is read before
// anything opens it, so a FIFO or a device is never opened.
std::variant<PathArg, HttpResponse> file_arg(const RouteContext& ctx, const HttpRequest& req) {
  auto a = path_arg(ctx, req);
  if (auto* r = std::get_if<HttpResponse>(&a)) return std::move(*r);
  PathArg& arg = std::get<PathArg>(a);
  struct stat st{};
  if (arg.real.empty() || ::stat(arg.real.c_str(), &st) != 0)
    return json_error(404, tr_fmt("没有这个文件：{p}", {{"p", arg.path}}));
  if (!S_ISREG(st.st_mode)) return json_error(403, tr("只能读取文件"));
  return std::move(arg);
}

// The category id of an extension (text, image, video, audio, doc,
// archive, app), or other.
std::string category_of_ext(std::string_view ext) {
  for (const auto& row : filesearch::categories())
    for (auto e : row.exts)
      if (e == ext) return std::string(row.id);
  return "other";
}

HttpResponse from_failure(const http::FileFailure& f) { return json_error(f.status, tr(f.message)); }

}  // namespace

HttpResponse files_search(const RouteContext& ctx, const HttpRequest& req) {
  std::string q = http::query_param(req, "q").value_or("");
  std::string cat = http::query_param(req, "cat").value_or("all");
  filesearch::FileSearch* files = ctx.shared->services.files;
  if (cat == filesearch::kFavCategory) {
    std::string needle = fileindex::fold(text::trim(q));
    std::vector<FileHit> kept;
    if (files) {
      for (auto& h : files->favorites().favorite_hits()) {
        if (needle.empty() || fileindex::fold(h.name).find(needle) != std::string::npos ||
            fileindex::fold(h.path).find(needle) != std::string::npos)
          kept.push_back(std::move(h));
      }
    }
    std::size_t total = kept.size();
    return HttpResponse::json(200, json{{"hits", write_value(kept)}, {"total", total}, {"truncated", false}});
  }
  if (!files) return HttpResponse::json(200, write_value(FileSearchResult{}));
  auto r = files->run_file_search(q, cat, false, filesearch::kDefaultLimit, filesearch::Requester::Phone);
  if (!r.ok()) return json_error(500, r.error());
  return HttpResponse::json(200, write_value(*r));
}

HttpResponse files_cats() {
  return HttpResponse::json(200, json{{"cats", write_value(filesearch::file_category_list())}});
}

HttpResponse file_info(const RouteContext& ctx, const HttpRequest& req) {
  auto a = path_arg(ctx, req);
  if (auto* r = std::get_if<HttpResponse>(&a)) return std::move(*r);
  const PathArg& arg = std::get<PathArg>(a);
  if (arg.path.find('\0') != std::string::npos) return json_error(404, tr("文件不存在或已被移动"));
  FileHit hit = filesearch::file_hit_from_path(arg.path);
  if (hit.missing) return json_error(404, tr("文件不存在或已被移动"));
  return HttpResponse::json(200, write_value(hit));
}

HttpResponse file_preview(const RouteContext& ctx, const HttpRequest& req) {
  auto a = file_arg(ctx, req);
  if (auto* r = std::get_if<HttpResponse>(&a)) return std::move(*r);
  std::string codeset = ctx.shared->services.files ? ctx.shared->services.files->codeset() : std::string("UTF-8");
  auto p = filesearch::preview_text_file(std::get<PathArg>(a).real, codeset);
  if (!p.ok()) return json_error(500, p.error());
  return HttpResponse::json(200, write_value(*p));
}

HttpResponse file_raw(const RouteContext& ctx, const HttpRequest& req) {
  auto a = file_arg(ctx, req);
  if (auto* r = std::get_if<HttpResponse>(&a)) return std::move(*r);
  const PathArg& arg = std::get<PathArg>(a);
  std::string name = fs::path(arg.path).filename().string();
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : text::ascii_lower(std::string_view(name).substr(dot + 1));
  std::string kind = category_of_ext(ext);
  if (kind != "image" && kind != "video" && kind != "audio")
    return json_error(403, tr_fmt("这里只提供图片与音视频的字节（这是「{kind}」）", {{"kind", kind}}));
  // The resolved path, opened beneath "/" without following a link: the
  // file checked above, or nothing. The answer's type, and whether a
  // picture goes whole, are the name's the phone asked for, whose kind was
  // checked, not a link's target's.
  // An SVG opened directly on the phone runs no script in this server's
  // origin, whose address carries the token: the answer is sandboxed.
  auto res = http::serve_local_file_stream(arg.real, req.header("range"), "/", arg.path);
  if (auto* f = std::get_if<http::FileFailure>(&res)) return from_failure(*f);
  return http::file_response(std::get<http::FileReply>(std::move(res)));
}

}  // namespace tavix::phone::routes
