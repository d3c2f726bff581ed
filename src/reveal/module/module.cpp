/*
 * Registers two page commands that take a path, one opening a file or its folder and one starting
 * a terminal, and supplies the folder for relative paths.
 */
#include "reveal/module/module.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "reveal/reveal.h"
#include "reveal/terminal.h"

namespace tavix::reveal {

using namespace tavix::kernel;

void install(kernel::Wiring& w, platform::Opener* opener, std::filesystem::path base) {
  // The lambda keeps the raw `opener` pointer and its own copy of `base`, so a non-null opener
  // must outlive the registered command.
  w.commands.add(sync_command("reveal_download", {arg("path", ArgType::Text)},
                              [opener, base](const CallContext&, const Args& a) -> Result<nlohmann::json> {
                                reveal(a.at<std::string>("path"), opener, base);
                                return nlohmann::json(nullptr);
                              }));
  w.commands.add(dispatcher_command("ctx_explorer_terminal", {arg("path", ArgType::Text)},
                                    [](const CallContext&, const Args& a) -> Result<nlohmann::json> {
                                      return null_or(open_terminal_in(a.at<std::string>("path")));
                                    }));
}

std::filesystem::path process_base() {
  std::error_code ec;
  auto base = std::filesystem::current_path(ec);
  // On failure current_path gives an empty path; "/" keeps the base absolute, so "a.txt" still
  // becomes "/a.txt".
  return ec ? std::filesystem::path("/") : base;
}

}  // namespace tavix::reveal
