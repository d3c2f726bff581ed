#include "reveal/module/module.h"

#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "browser/spawn.h"
#include "reveal/terminal.h"

namespace tavix::reveal {

using namespace tavix::kernel;

void install(kernel::Wiring& w, Env env) {
  auto e = std::make_shared<const Env>(std::move(env));
  w.commands.add(sync_command("reveal_download", {arg("path", ArgType::Text)},
                              [e](const CallContext&, const Args& a) -> Result<nlohmann::json> {
                                reveal(a.at<std::string>("path"), *e);
                                return nlohmann::json(nullptr);
                              }));
  w.commands.add(dispatcher_command("ctx_explorer_terminal", {arg("path", ArgType::Text)},
                                    [](const CallContext&, const Args& a) -> Result<nlohmann::json> {
                                      return null_or(open_terminal_in(a.at<std::string>("path")));
                                    }));
}

Env process_env(std::string path_var) {
  Env env;
  env.path_env = std::move(path_var);
  std::error_code ec;
  env.base = std::filesystem::current_path(ec);
  if (ec) env.base = "/";
  env.spawn = [](const std::filesystem::path& exe, const std::filesystem::path& target) -> Status {
    auto pid = browser::spawn_detached(exe, {target.string()});
    if (!pid.ok()) return Error{pid.error()};
    return {};
  };
  return env;
}

}  // namespace tavix::reveal
