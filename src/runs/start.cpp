// Starting and restarting items: the reset, the extension's working copy,
// the argument vector, the child, and storing it only while the start is
// still the record's own.
#include "runs/runs.h"

#include <cerrno>
#include <system_error>

#include "core/log.h"
#include "i18n/i18n.h"
#include "text/trim.h"

namespace tavix::runs {
namespace {

std::string joined(const Argv& a) {
  std::string s;
  for (const auto& w : a) {
    if (!s.empty()) s.push_back(' ');
    s.append(w);
  }
  return s;
}

bool has_run(std::string_view kind) { return kind == "local" || kind == "remote" || kind == "extension"; }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

}  // namespace

std::string unconfirmed_text(const Item& item) {
  return tr_fmt("「{name}」要运行的内容是同步来的，需要在这台电脑上确认后才会运行", {{"name", item.name}});
}

Status Runs::note(std::string_view id, std::uint64_t token, std::string msg) {
  {
    std::lock_guard lk(mu_);
    ItemRun& r = get_or_create(id);
    // A stop, reset or drop since the start began: the record is no longer
    // this start's to mark.
    if (r.start_token != token) return Error{std::move(msg)};
    push_log(r, msg);
    r.state.running = false;
    r.state.starting = false;
    r.state.error = msg;
    r.state.updatedAt = now_unix();
    r.start_token = 0;
  }
  publish(true);
  return Error{std::move(msg)};
}

Result<std::filesystem::path> Runs::prepare_extension(const Item& item, std::uint64_t token) {
  if (env_.config_dir.empty()) return Error{"no configuration folder"};
  std::filesystem::path dir = env_.config_dir / "extensions" / item.id;
  const std::string dir_text = dir.string();
  bool has_repo = !text::trim(item.repo).empty();
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(item.id);
    if (it != runs_.end() && it->second.start_token == token)
      push_log(it->second, has_repo ? tr_fmt("准备仓库 {repo} -> {dir}", {{"repo", item.repo}, {"dir", dir_text}})
                                    : tr_fmt("准备扩展目录 {dir}", {{"dir", dir_text}}));
  }
  publish(true);
  std::error_code ec;
  if (has_repo) {
    if (std::filesystem::exists(dir / ".git", ec)) {
      (void)env_.run_git(git_pull_args(dir_text));  // the start goes on from whatever the copy holds
      return dir;
    }
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return Error{ec.message()};
    log_line("run", "cloning " + item.repo + " -> " + dir_text);
    auto r = env_.run_git(git_clone_args(item.repo, dir_text));
    if (!r.ok()) return Error{r.error()};
    return dir;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{tr_fmt("无法创建扩展目录 {dir}：{e}", {{"dir", dir_text}, {"e", ec.message()}})};
  return dir;
}

Status Runs::start_item(std::string_view id) {
  std::optional<Item> found = env_.find_item(id);
  if (!found) return Error{tr("图标不存在")};
  const Item& item = *found;
  if (!has_run(item.kind)) return Error{tr("这个图标不启动服务")};
  // What came by sync runs only once the user here has seen and confirmed it.
  if (unconfirmed(item)) {
    ask(item);
    return Error{unconfirmed_text(item)};
  }

  std::uint64_t token = 0;
  {
    std::unique_lock lk(mu_);
    for (;;) {
      ItemRun& r = get_or_create(item.id);
      if (r.state.starting) return {};
      if (r.process && !r.process->exited) return {};
      if (r.process) {
        // The ended process's group may still hold what the new child needs.
        Ending ending;
        take_for_ending(item.id, std::move(r.process), ending);
        lk.unlock();
        end_now(std::move(ending));
        lk.lock();
        continue;  // the record may have changed meanwhile
      }
      // A stopped start still cloning, or a child still being ended: the
      // new one would meet it in the same folder or on the same port.
      if (!unfinished_.contains(item.id)) break;
      ended_.wait(lk);
    }
    ItemRun& r = get_or_create(item.id);
    r.log.clear();
    bool open = r.state.open;
    r.state = ItemState{};
    r.state.open = open;
    r.state.starting = true;
    r.state.updatedAt = now_unix();
    r.item = item;
    r.fingerprint = run_fingerprint(item);
    token = r.start_token = ++next_token_;
    ++unfinished_[item.id];  // until this start returns
  }
  publish(true);
  Status result = launch_run(item, token);
  finished({item.id});
  return result;
}

// The start after the reset: the extension's folder, the argument vector,
// the child, and storing it while the start is still the record's own.
Status Runs::launch_run(const Item& item, std::uint64_t token) {
  std::string cwd = item.cwd;
  Argv argv;
  if (item.kind == "extension") {
    // The id becomes a folder name: anything that could reach outside
    // extensions/ is refused before git or the program runs.
    if (!usable_folder_id(item.id)) return note(item.id, token, tr_fmt("图标 id 不能用作文件夹名：{id}", {{"id", item.id}}));
    auto dir = prepare_extension(item, token);
    if (!dir.ok()) return note(item.id, token, dir.error());
    std::string dir_text = dir.value().string();
    if (!text::trim(item.cwd).empty())
      cwd = std::string(text::trim(item.cwd));
    else
      cwd = dir_text;
    argv = run_resolve_command(replace_all(item.entry, "{{dir}}", dir_text), cwd, env_.path_var);
  } else if (item.kind == "remote") {
    argv = ssh_argv(env_.ssh_program.empty() ? "ssh" : env_.ssh_program, item.host, item.command);
  } else {
    argv = run_resolve_command(item.command, cwd, env_.path_var);
  }
  log_line("item", item.id + " start: " + joined(argv));
  {
    // Stopped while git ran: no child for a run that is no longer wanted.
    std::lock_guard lk(mu_);
    auto it = runs_.find(item.id);
    if (it == runs_.end() || it->second.start_token != token) return {};
  }

  std::string cwd_used = text::trim(cwd).empty() ? std::string() : cwd;
  // Programs are named by path here; a bare name means none was found.
  Result<Launched> launched = argv.front().starts_with('/')
                                  ? env_.launcher->launch(argv, cwd_used)
                                  : Result<Launched>(Error{std::system_category().message(ENOENT)});
  if (!launched.ok()) return note(item.id, token, tr_fmt("无法运行 {prog}：{e}", {{"prog", argv.front()}, {"e", launched.error()}}));
  Launched l = std::move(launched).value();
  log_line("run", "started " + argv.front() + " (pid " + std::to_string(l.child->pid()) + ")");

  auto p = std::make_unique<RunProcess>();
  p->child = std::move(l.child);
  p->out_buf = std::move(l.out);
  p->err_buf = std::move(l.err);
  p->kind = item.kind;
  std::string_view hint = text::trim(item.urlHint);
  p->url_hint = std::string(hint.empty() ? text::trim(item.url) : hint);
  p->host = std::string(text::trim(item.host));
  p->port = item.port;
  p->started_at = env_.clock->now();
  bool stored = false;
  Ending ending;
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(item.id);
    if (it == runs_.end() || it->second.start_token != token) {
      // Stopped, reset or deleted while this start was under way.
      take_for_ending(item.id, std::move(p), ending);
    } else {
      stored = true;
      ItemRun& r = it->second;
      push_log(r, tr_fmt("已启动：{cmd}", {{"cmd", joined(argv)}}));
      p->serial = ++next_serial_;
      if (r.process) take_for_ending(item.id, std::move(r.process), ending);
      r.process = std::move(p);
      r.start_token = 0;
      r.state.updatedAt = now_unix();
    }
  }
  end_now(std::move(ending));
  if (!stored) return {};
  ensure_supervisor();
  publish(true);
  return {};
}

Status Runs::restart_item(std::string_view id) {
  std::optional<Item> found = env_.find_item(id);
  if (!found) return Error{tr("图标不存在")};
  const Item& item = *found;
  if (has_run(item.kind)) {
    Ending ending;
    {
      std::lock_guard lk(mu_);
      auto it = runs_.find(item.id);
      if (it != runs_.end()) {
        stop_run(item.id, it->second, ending);
        it->second.state.error.clear();
      }
    }
    // The old group is gone before the new child starts (it may bind the
    // same port at once).
    end_now(std::move(ending));
    return start_item(id);
  }
  if (item.kind != "indicator") return Error{tr("这个图标不启动服务")};
  Ending ending;
  {
    std::lock_guard lk(mu_);
    ItemRun& r = get_or_create(item.id);
    stop_run(item.id, r, ending);
    r.state.url.clear();
    r.state.error.clear();
    r.state.text.clear();
    r.state.color = "#8b949e";
    r.state.port = 0;
    r.state.blink = false;
    r.log.clear();
    r.wanted = true;
  }
  end_later(std::move(ending));
  ensure_supervisor();
  publish(true);
  return {};
}

}  // namespace tavix::runs
