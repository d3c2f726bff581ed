/*
 * Adds a few page commands for end-to-end tests to the command table, and only when an environment
 * variable asks for them. The handlers reach the shell and the task runtime through the call's app
 * handle, so they exercise the same paths as ordinary commands. The rows must go in before a
 * Dispatcher is built on the table, because its constructor freezes it.
 */
#include "app/e2e_commands.h"

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/page_hooks.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace tavix::e2e {

using namespace tavix::kernel;
using nlohmann::json;

namespace {

bool e2e_enabled() {
  // Only the exact text "1" counts: unset, empty or "true" leaves the rows out.
  const char* v = std::getenv("TAVIX_E2E");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void register_test_only_commands(CommandTable& t) {
  t.add(sync_command("__test_echo", {arg("text", ArgType::Text)},
                     [](const CallContext&, const Args& a) -> Result<json> { return json(a.at<std::string>("text")); }));
  t.add(deferred_async_command(
      "__test_echo_async", {app_param(), arg("text", ArgType::Text)}, [](CallContext c, Args a, Reply reply) {
        // The text is copied out of the arguments because this handler returns while the job may
        // still be waiting in the pool. The reply is captured by value for the same reason, and
        // answers once the echoed text comes back.
        std::string text = a.at<std::string>("text");
        c.app.runtime->run_blocking<std::string>([text] { return text; },
                                                 [reply](std::string echoed) { reply.resolve(json(echoed)); });
      }));
  t.add(sync_command("__test_open_window", {app_param(), arg("label", ArgType::Text), arg("page", ArgType::Text)},
                     [](const CallContext& c, const Args& a) -> Result<json> {
                       platform::WindowOptions o;
                       o.label = a.at<std::string>("label");
                       o.page = a.at<std::string>("page");
                       // Only the program's own pages: an address with a scheme would be a site.
                       if (o.page.find(':') != std::string::npos) return Error{"not a page of the program: " + o.page};
                       // The label doubles as the title; size and position are fixed, so every
                       // test window opens with the same geometry.
                       o.title = o.label;
                       o.width = 480;
                       o.height = 360;
                       o.x = 200;
                       o.y = 200;
                       TAVIX_TRY(c.app.shell->create_window(o));
                       return json(nullptr);
                     }));
  t.add(sync_command("__test_eval", {app_param(), arg("label", ArgType::Text), arg("script", ArgType::Text)},
                     [](const CallContext& c, const Args& a) -> Result<json> {
                       TAVIX_TRY(platform::push_page_hook_now(*c.app.shell, platform::HookPush::TestScript,
                                                              platform::NamedWindow{a.at<std::string>("label")},
                                                              a.at<std::string>("script")));
                       return json(nullptr);
                     }));
}

}  // namespace

void install(Wiring& w) {
  if (e2e_enabled()) register_test_only_commands(w.commands);
}

}  // namespace tavix::e2e
