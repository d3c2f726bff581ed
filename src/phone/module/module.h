// The phone server in the program: its start (phone_server_start), its
// exit steps (phone_server_stop ends accepting and shuts the connected
// phones; join_phone_server waits for the answers still running,
// boundedly), its preference step (every save makes the listener match
// `phoneEnabled`), and the page commands copy_phone_token and
// set_phone_enabled.
//
// Threads: installed once on the main thread before any page call.
// copy_phone_token writes the clipboard from the blocking pool (the
// clipboard's writer waits for the main thread, so it never runs there).
#pragma once

#include <functional>
#include <string_view>

#include "core/result.h"
#include "kernel/wiring.h"
#include "phone/server.h"

namespace tavix::phone {

struct PhoneModuleDeps {
  PhoneServices services;
  // The program's one clipboard text write (it records the write as the
  // program's own, so the token never becomes a history entry). Any thread
  // but the main one.
  std::function<Status(std::string_view text)> set_clipboard_text;
};

void install(kernel::Wiring& w, PhoneServer& server, PhoneModuleDeps deps);

}  // namespace tavix::phone
