#include "vault/module/module.h"

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/blocking_reply.h"
#include "kernel/startup.h"
#include "pickers/pickers.h"
#include "records/vault.h"
#include "i18n/i18n.h"
#include "platform/runtime.h"
#include "vault/entry_json.h"
#include "vault/generator.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace {
using kernel::ArgType;
using nlohmann::json;

using kernel::null_or;

// A key derivation for the blocking pool: work that throws answers as a
// failed derivation does.
std::function<Result<json>()> derivation(std::function<Status()> work) {
  return [work = std::move(work)]() -> Result<json> {
    try {
      return null_or(work());
    } catch (...) {
      return err(tr("派生根密钥失败"));
    }
  };
}

// The secret arguments of a call, for a job that outlives the handler:
// wiped when the last holder lets go, whether the job ran or was refused
// (a short text's bytes lie inside the object itself, which no allocator
// zeroes).
class HeldSecrets {
 public:
  HeldSecrets(const kernel::Args& a, std::initializer_list<const char*> keys) {
    texts_.reserve(keys.size());
    for (const char* k : keys) texts_.push_back(a.at<SecretString>(k));
  }
  HeldSecrets(const HeldSecrets&) = delete;
  HeldSecrets& operator=(const HeldSecrets&) = delete;
  ~HeldSecrets() {
    for (SecretString& t : texts_) wipe(t);
  }
  std::string_view at(std::size_t i) const { return view(texts_.at(i)); }

 private:
  std::vector<SecretString, SecureAllocator<SecretString>> texts_;
};

std::shared_ptr<const HeldSecrets> hold_secrets(const kernel::Args& a, std::initializer_list<const char*> keys) {
  return std::make_shared<const HeldSecrets>(a, keys);
}

// Answers "复制失败" when the clipboard job ends without answering (refused
// or dropped by a stopping runtime); otherwise the job's own answer stands.
struct CopyReply {
  kernel::Reply reply;
  explicit CopyReply(kernel::Reply r) : reply(std::move(r)) {}
  CopyReply(const CopyReply&) = delete;
  CopyReply& operator=(const CopyReply&) = delete;
  ~CopyReply() {
    if (!reply.answered()) reply.reject(tr("复制失败"));
  }
};

// The clipboard is written on the blocking pool: the write waits for the
// main thread, which a worker must not hold up.
void copy_on_blocking(const kernel::CallContext& c, kernel::Reply reply, VaultCore& v,
                      Result<VaultCore::CopyPick> pick) {
  if (!pick.ok()) return reply.reject(pick.error());
  auto guard = std::make_shared<CopyReply>(std::move(reply));
  // The value is wiped by the write; a job the pool refuses or drops unrun
  // wipes it as it goes (a short value's bytes lie inside the pick itself).
  std::shared_ptr<VaultCore::CopyPick> value(new VaultCore::CopyPick(std::move(pick).value()),
                                             [](VaultCore::CopyPick* p) {
                                               wipe(p->value);
                                               delete p;
                                             });
  wipe(pick->value);
  if (!c.app.runtime) return;  // the guard answers
  (void)c.app.runtime->spawn_blocking([guard, value, &v] {
    Status st = v.put_copy(*value);
    guard->reply.answer(null_or(st));
  });
}

void install_secret_rows(kernel::CommandTable& t, VaultCore& v) {
  t.add(kernel::deferred_async_command(
      "vault_copy", {kernel::app_param(), kernel::arg("id", ArgType::Text), kernel::arg("field", ArgType::Text)},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        copy_on_blocking(c, std::move(reply), v, v.pick_copy(a.at<std::string>("id"), a.at<std::string>("field")));
      }));
  t.add(kernel::deferred_async_command(
      "vault_copy_field", {kernel::app_param(), kernel::arg("id", ArgType::Text), kernel::arg("index", ArgType::U32)},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        copy_on_blocking(c, std::move(reply), v, v.pick_copy_field(a.at<std::string>("id"), a.at<uint32_t>("index")));
      }));
  t.add(kernel::sync_command("vault_totp", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
                             [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                               auto code = v.totp_now(a.at<std::string>("id"));
                               if (!code.ok()) return err(code.error());
                               return kernel::json_text(write_compact(tavix::TotpCode{code->code, code->remain}));
                             }));
  // Answered by the dispatcher itself; the password goes to the shell in
  // wiping memory, like an entry read with vault_get.
  t.add(kernel::dispatcher_reply_command(
      "vault_gen_password",
      {kernel::arg("len", ArgType::U32), kernel::arg("upper", ArgType::Bool), kernel::arg("lower", ArgType::Bool),
       kernel::arg("digits", ArgType::Bool), kernel::arg("symbols", ArgType::Bool)},
      [](kernel::CallContext, kernel::Args a, kernel::Reply reply) {
        GenClasses classes{a.at<bool>("upper"), a.at<bool>("lower"), a.at<bool>("digits"), a.at<bool>("symbols")};
        auto pw = gen_password(a.at<uint32_t>("len"), classes);
        if (!pw.ok()) return reply.reject(pw.error());
        SecretString out;
        write_json_string(out, view(*pw));
        reply.resolve_secret(std::move(out));
      }));
}

// The open dialog before an import, the save dialog before an export. The
// vault itself is not involved: it works while locked and counts as no
// activity.
std::optional<std::filesystem::path> pick_vault_file(const kernel::CallContext& c, platform::FilePicker& picker,
                                                     std::string_view kind) {
  std::optional<std::string> owner;
  for (const char* label : {"vault", "settings", "dock"})
    if (c.app.shell && c.app.shell->has_window(label)) {
      owner = label;
      break;
    }
  if (kind == "export") {
    pickers::SaveRequest req;
    req.owner = owner;
    req.suggested = "密码库.csv";  // not translated
    return pickers::pick_save_path(picker, req);
  }
  pickers::OpenRequest req;
  req.owner = owner;
  req.filter = platform::FileFilter{"CSV / JSON 文件", "*.csv;*.json"};
  req.title = "导入口令库";
  return pickers::pick_open_path(picker, req);
}

void install_file_rows(kernel::CommandTable& t, VaultCore& v, platform::FilePicker* picker) {
  t.add(kernel::sync_command("vault_pick_file", {kernel::app_param(), kernel::arg("kind", ArgType::Text)},
                             [picker](const kernel::CallContext& c, const kernel::Args& a) -> Result<json> {
                               if (!picker) return json(nullptr);
                               auto chosen = pick_vault_file(c, *picker, a.at<std::string>("kind"));
                               if (!chosen) return json(nullptr);
                               return json(chosen->string());
                             }));
  t.add(kernel::async_command(
      "vault_import",
      {kernel::app_param(), kernel::arg("path", ArgType::Text), kernel::arg("replace", ArgType::Bool)},
      [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
        auto r = v.vault_import(std::filesystem::path(a.at<std::string>("path")), a.at<bool>("replace"));
        if (!r.ok()) return err(r.error());
        return kernel::json_text(
            write_compact(tavix::ImportResult{r->added, r->updated, r->skipped, r->non_login}));
      }));
  t.add(kernel::async_command(
      "vault_export_csv",
      {kernel::app_param(), kernel::arg("path", ArgType::Text), kernel::arg("confirm", ArgType::Bool)},
      [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
        auto n = v.vault_export_csv(std::filesystem::path(a.at<std::string>("path")), a.at<bool>("confirm"));
        if (!n.ok()) return err(n.error());
        return json(*n);
      }));
}

}  // namespace

void install(kernel::Wiring& w, VaultCore& v, platform::FilePicker* picker) {
  kernel::CommandTable& t = w.commands;
  w.starts.add("start_vault_autolock", [&v](const kernel::AppHandle&) -> Status {
    // Not getting the thread is fatal.
    Status s = v.start_vault_autolock();
    if (!s.ok()) kernel::fatal("failed to spawn thread");
    return {};
  });
  w.exit.add("stop_vault_autolock", [&v](Clock&) { v.stop_vault_autolock(); });
  t.add(kernel::sync_command("vault_state", {kernel::app_param()},
                          [&v](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
                            return kernel::json_text(vault_status_json(v.vault_state()));
                          }));
  t.add(kernel::sync_command("vault_lock", {kernel::app_param()},
                          [&v](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
                            v.vault_lock();
                            return json(nullptr);
                          }));
  // The passwords arrive as secret arguments and stay in wiping memory: the
  // job on the blocking pool shares them, and they are wiped when it goes.
  t.add(kernel::deferred_async_command(
      "vault_unlock", {kernel::app_param(), kernel::secret_arg("password")},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        auto pw = hold_secrets(a, {"password"});
        kernel::answer_from_blocking(c, reply, derivation([&v, pw] { return v.vault_unlock(pw->at(0)); }));
      }));
  t.add(kernel::deferred_async_command(
      "vault_create",
      {kernel::app_param(), kernel::secret_arg("password"), kernel::secret_arg("confirm")},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        auto pw = hold_secrets(a, {"password", "confirm"});
        kernel::answer_from_blocking(c, reply,
                                     derivation([&v, pw] { return v.vault_create(pw->at(0), pw->at(1)); }));
      }));
  t.add(kernel::deferred_async_command(
      "vault_change_password",
      {kernel::app_param(), kernel::secret_arg("old"), kernel::secret_arg("new"), kernel::secret_arg("confirm")},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        auto pw = hold_secrets(a, {"old", "new", "confirm"});
        kernel::answer_from_blocking(c, reply, derivation([&v, pw] {
          return v.vault_change_password(pw->at(0), pw->at(1), pw->at(2));
        }));
      }));

  auto entry_reader = [](const json& value) -> Result<std::any> {
    auto in = entry_input_from_json(value);
    if (!in.ok()) return err(in.error());
    return std::any(std::move(in).value());
  };
  t.add(kernel::async_command(
      "vault_save", {kernel::app_param(), kernel::secret_record_arg("entry", entry_reader)},
      [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
        // Args::get<T> only compiles for its built-in types: a record comes as std::any.
        const auto* in = std::any_cast<EntryInput>(&a.at<std::any>("entry"));
        if (!in) return err(kernel::invalid_args_text("entry", "vault_save", "not an entry"));
        auto id = v.vault_save(*in);
        if (!id.ok()) return err(id.error());
        return json(*id);
      }));
  t.add(kernel::async_command("vault_delete", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
                           [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                             return null_or(v.vault_delete(a.at<std::string>("id")));
                           }));
  t.add(kernel::async_command(
      "vault_set_fav",
      {kernel::app_param(), kernel::arg("id", ArgType::Text), kernel::arg("fav", ArgType::Bool)},
      [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
        return null_or(v.vault_set_fav(a.at<std::string>("id"), a.at<bool>("fav")));
      }));
  // The answer holds the password: it goes to the shell in wiping memory,
  // never through a JSON value or a plain string.
  t.add(kernel::sync_reply_command("vault_get", {kernel::app_param(), kernel::arg("id", ArgType::Text)},
                                [&v](kernel::CallContext, kernel::Args a, kernel::Reply reply) {
                                  auto e = v.vault_get(a.at<std::string>("id"));
                                  if (!e.ok()) return reply.reject(e.error());
                                  reply.resolve_secret(entry_json(*e));
                                }));
  // Filtered on a worker (the main thread never waits for a large vault).
  // With `limit` the answer is one page {total, offset, rows}; without it,
  // every row as an array. Either way it goes to the shell in wiping memory.
  t.add(kernel::deferred_async_command(
      "vault_rows",
      {kernel::app_param(), kernel::arg("query", ArgType::Text), kernel::arg("group", ArgType::Text),
       kernel::arg("favOnly", ArgType::Bool), kernel::opt_arg("offset", ArgType::U64),
       kernel::opt_arg("limit", ArgType::U64)},
      [&v](kernel::CallContext, kernel::Args a, kernel::Reply reply) {
        const auto& query = a.at<std::string>("query");
        const auto& group = a.at<std::string>("group");
        const bool fav_only = a.at<bool>("favOnly");
        if (auto limit = a.opt<uint64_t>("limit")) {
          auto page = v.vault_rows_page(query, group, fav_only, a.opt<uint64_t>("offset").value_or(0),
                                        std::min(*limit, kMaxRowPage));
          if (!page.ok()) return reply.reject(page.error());
          return reply.resolve_secret(vault_row_page_json(*page));
        }
        auto rows = v.vault_rows(query, group, fav_only);
        if (!rows.ok()) return reply.reject(rows.error());
        reply.resolve_secret(vault_rows_json(*rows));
      }));
  // The page's typing in the entry form: activity for the idle lock, and
  // whether the form holds edits to save before a lock.
  t.add(kernel::sync_command("vault_touch", {kernel::app_param(), kernel::arg("formPending", ArgType::Bool)},
                             [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                               return null_or(v.vault_touch_form(a.at<bool>("formPending")));
                             }));
  install_secret_rows(t, v);
  install_file_rows(t, v, picker);
}

}  // namespace tavix::vault
