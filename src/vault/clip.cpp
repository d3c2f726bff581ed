// Copying secrets to the clipboard, the delayed clear, the clear on lock and
// one-time codes. The generation counter and the recorded sequence number
// decide which clear may act: a newer armed copy or a lock voids a pending
// delayed clear, and the clipboard is only emptied while it still holds the
// vault's own write.
#include <algorithm>
#include <mutex>
#include <string>

#include "core/log.h"
#include "i18n/i18n.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace {

const Entry* lookup(const EntryList& entries, std::string_view id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return view(e.id) == id; });
  return it == entries.end() ? nullptr : &*it;
}

std::uint64_t whole_secs(std::uint64_t ms) { return ms / 1000; }

}  // namespace

Result<VaultCore::CopyPick> VaultCore::pick_copy(std::string_view id, std::string_view field) {
  TAVIX_TRY(vault_touch());
  CopyPick pick;
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    const Entry* e = lookup(state_->entries, id);
    if (!e) return err(tr("条目不存在"));
    if (field == "url") {
      pick.value = e->url;
    } else if (field == "username") {
      pick.value = e->username;
    } else if (field == "totp") {
      std::optional<TotpCode> code = totp_code(view(e->totp), whole_secs(env_.now_ms()));
      if (!code) return err(tr("动态口令密钥不正确"));
      pick.value = secret(code->code);
      pick.armed = true;
    } else {
      pick.value = e->password;
      pick.armed = true;
    }
  }
  if (pick.value.empty()) return err(tr("这一项是空的"));
  return pick;
}

Result<VaultCore::CopyPick> VaultCore::pick_copy_field(std::string_view id, std::uint64_t index) {
  TAVIX_TRY(vault_touch());
  CopyPick pick;
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    const Entry* e = lookup(state_->entries, id);
    if (!e || index >= e->fields.size()) return err(tr("条目不存在"));
    const Field& f = e->fields[static_cast<std::size_t>(index)];
    pick.value = f.value;
    pick.armed = f.hidden;
  }
  if (pick.value.empty()) return err(tr("这一项是空的"));
  return pick;
}

Status VaultCore::put_copy(CopyPick& pick) {
  if (!env_.clip_write) {
    wipe(pick.value);
    return err(tr("没有可用的剪贴板"));
  }
  Result<std::uint32_t> seq = env_.clip_write(view(pick.value), pick.armed);
  wipe(pick.value);
  if (!seq) return std::move(seq).take_error();
  // Armed with the number this write recorded: one read afterwards could
  // already belong to another program's copy.
  if (pick.armed) spawn_clip_clear(*seq);
  return {};
}

void VaultCore::spawn_clip_clear(std::uint32_t seq) {
  const std::uint32_t delay = env_.load_prefs().clip_clear;
  const std::uint64_t gen = ++clip_gen_;
  clip_seq_.exchange(seq);
  bool locked;
  {
    std::lock_guard lock(state_mu_);
    locked = !state_;
  }
  // A lock between the copy and here found no number to take back yet.
  if (locked) {
    spawn_clip_restore();
    return;
  }
  // Delay 0: the number stays recorded, so a later lock still takes it back.
  if (delay == 0) return;
  auto clear = [this, gen, seq] {
    if (clip_gen_.load() != gen) return;
    Result<bool> r = env_.clip_clear_if_seq ? env_.clip_clear_if_seq(seq) : Result<bool>(false);
    if (!r) log_line("vault", "自动清空剪贴板失败：" + r.error());
  };
  if (env_.after) {
    env_.after(std::chrono::seconds(delay), std::move(clear));
  } else {
    clear();
  }
}

void VaultCore::spawn_clip_restore() {
  ++clip_gen_;
  const std::uint32_t seq = clip_seq_.exchange(0);
  if (seq == 0) return;
  auto restore = [this, seq] {
    Result<bool> r = env_.clip_clear_if_seq ? env_.clip_clear_if_seq(seq) : Result<bool>(false);
    if (!r) log_line("vault", "锁定时没能把密码从剪贴板拿回来：" + r.error());
  };
  if (env_.after) {
    env_.after(std::chrono::milliseconds(0), std::move(restore));
  } else {
    restore();
  }
}

Result<TotpCode> VaultCore::totp_now(std::string_view id) {
  TAVIX_TRY(vault_touch());
  SecretString secret_text;
  {
    std::lock_guard lock(state_mu_);
    if (!state_) return err(tr("已锁定"));
    const Entry* e = lookup(state_->entries, id);
    if (!e) return err(tr("条目不存在"));
    secret_text = e->totp;
  }
  std::optional<TotpCode> code = totp_code(view(secret_text), whole_secs(env_.now_ms()));
  if (!code) return err(tr("动态口令密钥不正确"));
  return *code;
}

}  // namespace tavix::vault
