/*
 * Turns calls from the pages into calls on one ClipHistory and wraps the results as JSON. Each row
 * is a small lambda that takes its arguments from kernel::Args or from the call context and hands
 * them to the history or to one of the helpers above it. Thumbnails and image previews bypass the
 * list and work from an id and the entry files, thumbnails passing through the history's cache on
 * the way. The code keeps no state of its own.
 */
#include "clipboard/module/module.h"

#include <nlohmann/json.hpp>

#include "image/bmp_file.h"
#include "clipboard/history.h"
#include "core/fileio.h"
#include "i18n/i18n.h"
#include "prefs/prefs_file.h"
#include "records/clip.h"
#include "store/app_state.h"
#include "icon/cache.h"
#include "text/base64.h"

namespace tavix::clipboard {
namespace {
using kernel::ArgType;
using kernel::CallContext;
using nlohmann::json;

// A note window's label is this prefix followed by the entry id, so "note_18c-0" stands for entry
// "18c-0".
constexpr std::string_view kNotePrefix = "note_";

// Shared by the editor and the notes, which differ only in where the id comes from. The entry can
// be removed between the window's opening and this call, so a missing target is an ordinary error
// answer.
Result<json> target_answer(ClipHistory& h, std::string_view id) {
  auto t = h.target(id);
  if (!t) return err(tr("这条记录已经不在了"));
  return kernel::json_text(write_compact(*t));
}

// Thumbnails by id, read from clipimg/{id}-t.bmp whether or not the history
// still lists the id; malformed ids and missing files are left out.
json thumbs_answer(ClipHistory& h, const std::vector<std::string>& ids) {
  // Starts as an object rather than null, so a call that finds nothing still answers {}.
  json out = json::object();
  if (!h.files().dir_img()) return out;
  for (const std::string& id : ids) {
    // The ids come from the page and become part of a file name, so the shape is checked before
    // either the cache or the disk is asked.
    if (!is_clip_id(id)) continue;
    if (auto hit = h.thumbs().get(id)) {
      out[id] = std::move(*hit);
      continue;
    }
    auto path = h.files().image_path(id, true);
    if (!path) continue;
    // Read with no cache lock held. Two calls may therefore both miss and read the same file; the
    // later put simply replaces the earlier one.
    FileRead r = read_file(*path);
    if (r.status != ReadStatus::Ok) continue;
    // The type is taken from the bytes, not from the file's extension; bytes that are not
    // recognised are labelled image/bmp.
    std::string url = "data:" + icon::sniff_image_mime(r.bytes).value_or("image/bmp") + ";base64," +
                      text::base64_encode(r.bytes);
    // The cache gets a copy and the answer takes the original by move on the next line. Swapping
    // the two lines would cache a moved-from string.
    h.thumbs().put(id, url);
    out[id] = std::move(url);
  }
  return out;
}

// The entry's bitmap re-encoded as a 32-bit BMP data URL, from the file
// alone (the history is not consulted).
Result<json> image_preview(ClipHistory& h, std::string_view id) {
  // Unlike the thumbnails, where a bad id is skipped so that the rest still arrive, a single
  // preview has to report why it failed.
  if (!is_clip_id(id)) return err(tr("条目 id 不合法"));
  auto path = h.files().image_path(id, false);
  if (!path) return err(tr("找不到配置目录"));
  FileRead r = read_file(*path);
  if (r.status != ReadStatus::Ok) return err(tr("图片已经不在磁盘上了"));
  // Guards the substr below, which throws when its start lies past the end. A file of exactly the
  // header's length passes with an empty DIB, which is left to parse_dib.
  if (r.bytes.size() < kBmpFileHeaderBytes) return err(tr("图片文件已损坏"));
  std::string_view dib = std::string_view(r.bytes).substr(kBmpFileHeaderBytes);
  auto info = parse_dib(dib);
  std::optional<std::string> pixels;
  if (info) pixels = dib_to_bgra(dib, *info);
  // Reached both when the header does not parse and when its layout has no conversion, so info is
  // known to be set from here on.
  if (!pixels) return err(tr("这个图片格式不能编辑"));
  ClipImagePreview p;
  p.dataUrl = "data:image/bmp;base64," +
              text::base64_encode(image::bmp_file(static_cast<std::int32_t>(info->width),
                                                 static_cast<std::int32_t>(info->height), *pixels));
  p.w = info->width;
  p.h = info->height;
  return kernel::json_text(write_compact(p));
}

// The lambdas capture the pointer by value; capturing the local hp by reference would dangle as
// soon as this function returns.
void add_rows(kernel::CommandTable& t, ClipHistory& h) {
  ClipHistory* hp = &h;
  t.add(kernel::sync_command("list_clipboard", {}, [hp](const CallContext&, const kernel::Args&) -> Result<json> {
    return kernel::json_text(write_compact(hp->rows()));
  }));
  t.add(kernel::sync_command("clipboard_state", {kernel::app_param()},
                             [hp](const CallContext& c, const kernel::Args&) -> Result<json> {
                               // The preference is asked for on each call instead of being
                               // captured at registration, and is handed to status, which does not
                               // read it itself.
                               bool enabled = prefs::load_prefs(kernel::config_dir_of(c.app)).clipEnabled;
                               return kernel::json_text(write_compact(hp->status(enabled)));
                             }));
  t.add(kernel::sync_command("clip_thumbs", {kernel::arg("ids", ArgType::TextList)},
                             [hp](const CallContext&, const kernel::Args& a) -> Result<json> {
                               return thumbs_answer(*hp, a.at<std::vector<std::string>>("ids"));
                             }));
  t.add(kernel::sync_command("clip_image_preview", {kernel::arg("id", ArgType::Text)},
                             [hp](const CallContext&, const kernel::Args& a) -> Result<json> {
                               return image_preview(*hp, a.at<std::string>("id"));
                             }));
  t.add(kernel::sync_command("set_clip_fav", {kernel::arg("id", ArgType::Text), kernel::arg("fav", ArgType::Bool)},
                             [hp](const CallContext&, const kernel::Args& a) -> Result<json> {
                               // An unknown id's error leaves through TAVIX_TRY; null is answered
                               // only when the flag was set.
                               TAVIX_TRY(hp->set_fav(a.at<std::string>("id"), a.at<bool>("fav")));
                               return json(nullptr);
                             }));
  t.add(kernel::sync_command("delete_clipboard", {kernel::arg("id", ArgType::Text)},
                             [hp](const CallContext&, const kernel::Args& a) -> Result<json> {
                               // Removing an unknown id does nothing, so deleting the same entry
                               // twice answers null both times.
                               hp->remove(a.at<std::string>("id"));
                               return json(nullptr);
                             }));
  t.add(kernel::sync_command("clear_clipboard", {}, [hp](const CallContext&, const kernel::Args&) -> Result<json> {
    hp->clear();
    return json(nullptr);
  }));
  t.add(kernel::sync_command("get_clip_edit_target", {kernel::st_param()},
                             [hp](const CallContext& c, const kernel::Args&) -> Result<json> {
                               // The hand-over's locks are released before the
                               // history's is taken.
                               std::optional<std::string> id = c.app.state->clip_edit().target;
                               if (!id) return err(tr("没有要编辑的条目"));
                               return target_answer(*hp, *id);
                             }));
  t.add(kernel::sync_command("get_note_target", {kernel::window_param()},
                             [hp](const CallContext& c, const kernel::Args&) -> Result<json> {
                               std::string_view label = c.window;
                               // The length test refuses a bare "note_", which would otherwise
                               // look up an empty id.
                               if (!label.starts_with(kNotePrefix) || label.size() == kNotePrefix.size())
                                 return err(tr("这不是便签窗口"));
                               return target_answer(*hp, label.substr(kNotePrefix.size()));
                             }));
}

}  // namespace

void install(kernel::Wiring& w, ClipHistory& history, std::function<void()> listen) {
  add_rows(w.commands, history);
  // The clipboard listener's start loads the history first of all, whether
  // or not capturing is on; then the listener, which reports its own
  // failures.
  ClipHistory* hp = &history;
  w.starts.add("start_clipboard_listener", [hp, listen](const kernel::AppHandle&) -> Status {
    hp->ensure_loaded();
    // Calling an empty std::function throws, and listen is empty by default, so it is tested
    // first.
    if (listen) listen();
    return {};
  });
}

}  // namespace tavix::clipboard
