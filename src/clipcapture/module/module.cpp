/*
 * Registers the commands that put text, history entries or edited content on the clipboard, paste
 * an entry, recognise text in an image and start a file drag. The deferred rows check their
 * arguments and look up the entry they need first, rejecting at once, then hand the slow part to
 * the blocking pool through caught(), so a thrown exception still becomes an error answer; the
 * drag row answers directly. The two save rows store a new history entry before put_saved() writes
 * it to the clipboard. Rows hold their own copy of ClipCommandDeps, while the objects it points to
 * are shared.
 */
#include "clipcapture/module/module.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "clipboard/dib.h"
#include "clipboard/entry_files.h"
#include "clipboard/history.h"
#include "clipcapture/capture.h"
#include "clipcapture/paste.h"
#include "clipcapture/service.h"
#include "clipdrag/drag.h"
#include "i18n/i18n.h"
#include "kernel/blocking_reply.h"
#include "kernel/startup.h"
#include "ocr/recognize.h"
#include "platform/runtime.h"
#include "text/base64.h"

namespace tavix::clipcapture {
namespace {
using kernel::ArgType;
using kernel::CallContext;
using nlohmann::json;

constexpr std::string_view kFailedJob = "the blocking job ended without an answer";

// Work for the blocking pool: a job that throws answers with the text of
// its failure.
std::function<Result<json>()> caught(std::function<Result<json>()> work) {
  // An error result from the work passes through unchanged; only a throw is turned into one. An
  // exception whose what() is "bad header" answers "the blocking job ended without an answer: bad
  // header".
  return [work = std::move(work)]() -> Result<json> {
    try {
      return work();
    } catch (const std::exception& e) {
      return err(std::string(kFailedJob) + ": " + e.what());
    } catch (...) {
      return err(std::string(kFailedJob));
    }
  };
}

// Puts the stored entry with this id back on the clipboard and answers its
// id (the editor's saves, after the store).
void put_saved(const CallContext& c, const kernel::Reply& reply, const ClipCommandDeps& d, std::string id) {
  auto entry = d.history->find(id);
  if (!entry) return reply.reject(tr("新条目不见了"));
  // The job may run after this function has returned, so it takes the service pointer by value and
  // not the reference d.
  ClipService* svc = d.service;
  kernel::answer_from_blocking(c, reply, caught([svc, entry = std::move(*entry), id = std::move(id)]() -> Result<json> {
    TAVIX_TRY(svc->writer().put_entry(entry));
    return json(id);
  }));
}

void add_write_rows(kernel::CommandTable& t, const ClipCommandDeps& d) {
  t.add(kernel::deferred_async_command(
      "copy_text", {kernel::arg("text", ArgType::Text)}, [d](CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string text = a.at<std::string>("text");
        if (text.empty()) return reply.reject(tr("内容是空的，没有复制"));
        kernel::answer_from_blocking(c, reply, caught([svc = d.service, text = std::move(text)]() -> Result<json> {
          TAVIX_TRY(svc->writer().set_text(text));
          return json(nullptr);
        }));
      }));
  t.add(kernel::deferred_async_command(
      "copy_clip_entry", {kernel::arg("id", ArgType::Text)}, [d](CallContext c, kernel::Args a, kernel::Reply reply) {
        const std::string& id = a.at<std::string>("id");
        if (!clipboard::is_clip_id(id)) return reply.reject(tr("条目 id 不合法"));
        // The entry found here is moved into the job, which then writes it without another look in
        // the history.
        auto entry = d.history->find(id);
        if (!entry) return reply.reject(tr("这条记录已经不在了"));
        kernel::answer_from_blocking(c, reply, caught([svc = d.service, e = std::move(*entry)]() {
          return kernel::null_or(svc->writer().put_entry(e));
        }));
      }));
  t.add(kernel::deferred_async_command(
      "paste_clipboard", {kernel::arg("id", ArgType::Text)}, [d](CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string id = a.at<std::string>("id");
        auto entry = d.history->find(id);
        if (!entry) return reply.reject(tr("这条记录已经不在了"));
        platform::TaskRuntime* rt = c.app.runtime;
        kernel::answer_from_blocking(c, reply, caught([d, e = std::move(*entry), id, rt]() -> Result<json> {
          // The write comes first because everything after it depends on it: if it fails, the job
          // ends with that error, the list keeps its order, the panel is not hidden and no keys
          // are typed.
          TAVIX_TRY(d.service->writer().put_entry(e));
          d.history->move_to_top(id);
          if (d.hide_clipboard_panel) d.hide_clipboard_panel();
          // Read after the panel has been told to hide. With a target of 0 the paste is skipped;
          // the command still answers null, since the entry is already on the clipboard.
          std::uint64_t target = d.service->paste_target().get();
          // A paste that cannot start leaves the entry on the clipboard
          // for the user to paste by hand.
          if (target != 0 && d.service->paste_input()) (void)start_paste(*rt, *d.service->paste_input(), target);
          return json(nullptr);
        }));
      }));
}

void add_save_rows(kernel::CommandTable& t, const ClipCommandDeps& d) {
  t.add(kernel::deferred_async_command(
      "save_clip_text", {kernel::arg("id", ArgType::Text), kernel::arg("text", ArgType::Text)},
      [d](CallContext c, kernel::Args a, kernel::Reply reply) {
        const std::string& id = a.at<std::string>("id");
        const std::string& text = a.at<std::string>("text");
        if (!clipboard::is_clip_id(id)) return reply.reject(tr("条目 id 不合法"));
        if (text.empty()) return reply.reject(tr("内容是空的，没有保存"));
        auto anchor = d.history->find(id);
        if (!anchor) return reply.reject(tr("这条记录已经不在了"));
        // An image has no old text to read, so old stays empty. Empty new text was refused above,
        // so the comparison below cannot match, and a text such as "abc" saved against an image
        // goes on to the store.
        std::string old = anchor->kind == "image" ? std::string() : d.history->files().read_text(*anchor);
        if (old == text) return reply.reject(tr("和原来一样，没有保存"));
        put_saved(c, reply, d, d.history->store(clipboard::TextCapture{text}));
      }));
  t.add(kernel::deferred_async_command(
      "save_clip_image", {kernel::arg("id", ArgType::Text), kernel::arg("dibB64", ArgType::Text)},
      [d](CallContext c, kernel::Args a, kernel::Reply reply) {
        const std::string& id = a.at<std::string>("id");
        if (!clipboard::is_clip_id(id)) return reply.reject(tr("条目 id 不合法"));
        if (!d.history->find(id)) return reply.reject(tr("这条记录已经不在了"));
        auto dib = text::base64_decode<std::string>(a.at<std::string>("dibB64"), text::Base64Rule::Lenient);
        if (!dib) return reply.reject(tr("图片数据不是合法的 base64"));
        auto info = clipboard::check_dib(*dib);
        if (!info) return reply.reject(info.error());
        // Reached only with bytes that check_dib() accepted; its info is stored beside them. The
        // entry is filed as format 8, not as the alpha-carrying 17.
        put_saved(c, reply, d, d.history->store(clipboard::ImageCapture{std::move(*dib), *info, kFormatDib}));
      }));
}

void add_ocr_drag_rows(kernel::CommandTable& t, const ClipCommandDeps& d) {
  t.add(kernel::deferred_async_command(
      "ocr_clip_image", {kernel::arg("id", ArgType::Text)}, [d](CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string id = a.at<std::string>("id");
        if (!clipboard::is_clip_id(id)) return reply.reject(tr("条目 id 不合法"));
        if (!d.history->find(id)) return reply.reject(tr("这条记录已经不在了"));
        // Settled before the job starts, so the job carries a plain bool and not the call context.
        // The locale is asked only when no chinese callback was given.
        bool chinese = d.chinese ? d.chinese() : kernel::locale_ui_language(c.app) == 0x0804;
        kernel::answer_from_blocking(c, reply, caught([d, id, chinese]() -> Result<json> {
          TAVIX_ASSIGN_OR_RETURN(text, ocr::recognize_clip_image(d.history->files(), id, *d.ocr, chinese));
          return json(text);
        }));
      }));
  t.add(kernel::async_command("drag_clip_files", {kernel::window_param(), kernel::arg("id", ArgType::Text)},
                              [d](const CallContext& c, const kernel::Args& a) -> Result<json> {
                                return kernel::null_or(d.drag->request(*d.history, a.at<std::string>("id"), c.window));
                              }));
}

}  // namespace

void install(kernel::Wiring& w, ClipCommandDeps deps) {
  add_write_rows(w.commands, deps);
  add_save_rows(w.commands, deps);
  add_ocr_drag_rows(w.commands, deps);
  // The exit steps capture the bare pointers, because deps is gone once install() returns. A null
  // pointer adds no step.
  if (ClipService* service = deps.service)
    w.exit.add("stop_clipboard_listener", [service](Clock&) { service->listener().stop(); });
  if (ocr::OcrEngine* engine = deps.ocr)
    w.exit.add("release_ocr_engines", [engine](Clock&) { engine->release_ready(); });
}

}  // namespace tavix::clipcapture
