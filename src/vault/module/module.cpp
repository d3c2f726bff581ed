#include "vault/module/module.h"

#include <nlohmann/json.hpp>

#include "kernel/blocking_reply.h"
#include "kernel/startup.h"
#include "i18n/i18n.h"
#include "platform/runtime.h"
#include "vault/entry_json.h"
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

}  // namespace

void install(kernel::Wiring& w, VaultCore& v) {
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
  t.add(kernel::deferred_async_command(
      "vault_unlock", {kernel::app_param(), kernel::arg("password", ArgType::Text)},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string pw = a.at<std::string>("password");
        kernel::answer_from_blocking(c, reply, derivation([&v, pw = std::move(pw)]() mutable {
          Status st = v.vault_unlock(pw);
          wipe(pw);
          return st;
        }));
      }));
  t.add(kernel::deferred_async_command(
      "vault_create",
      {kernel::app_param(), kernel::arg("password", ArgType::Text), kernel::arg("confirm", ArgType::Text)},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string pw = a.at<std::string>("password"), confirm = a.at<std::string>("confirm");
        kernel::answer_from_blocking(c, reply, derivation([&v, pw = std::move(pw), confirm = std::move(confirm)]() mutable {
          Status st = v.vault_create(pw, confirm);
          wipe(pw);
          wipe(confirm);
          return st;
        }));
      }));
  t.add(kernel::deferred_async_command(
      "vault_change_password",
      {kernel::app_param(), kernel::arg("old", ArgType::Text), kernel::arg("new", ArgType::Text),
       kernel::arg("confirm", ArgType::Text)},
      [&v](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        std::string o = a.at<std::string>("old"), n = a.at<std::string>("new"),
                    cf = a.at<std::string>("confirm");
        kernel::answer_from_blocking(c, reply, derivation([&v, o = std::move(o), n = std::move(n), cf = std::move(cf)]() mutable {
          Status st = v.vault_change_password(o, n, cf);
          wipe(o);
          wipe(n);
          wipe(cf);
          return st;
        }));
      }));

  auto entry_reader = [](const json& value) -> Result<std::any> {
    auto in = entry_input_from_json(value);
    if (!in.ok()) return err(in.error());
    return std::any(std::move(in).value());
  };
  t.add(kernel::async_command(
      "vault_save", {kernel::app_param(), kernel::record_arg("entry", entry_reader)},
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
  t.add(kernel::sync_command(
      "vault_rows",
      {kernel::app_param(), kernel::arg("query", ArgType::Text), kernel::arg("group", ArgType::Text),
       kernel::arg("favOnly", ArgType::Bool)},
      [&v](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
        auto rows = v.vault_rows(a.at<std::string>("query"), a.at<std::string>("group"),
                                 a.at<bool>("favOnly"));
        if (!rows.ok()) return err(rows.error());
        SecretString text = vault_rows_json(*rows);
        return kernel::json_text(std::string(view(text)));
      }));
}

}  // namespace tavix::vault
