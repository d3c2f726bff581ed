// The context menu's rows: which rows a target gets, in which order, with
// which label, command and arguments. Labels are made in the calling
// thread's language (tr).
//
// Threads: pure functions, any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ctxmenu/target.h"
#include "records/menu.h"

namespace tavix::ctxmenu {

// The search query of a selected text (the select menu's normal form).
using QueryOf = std::function<std::string(std::string_view)>;

// The five panel rows that end a generic menu.
std::vector<MenuEntry> ctx_menu_start_entries();

std::vector<MenuEntry> rows_for(Group group, const CtxTarget& t, const QueryOf& query_of);

// The payload as the page reads it: {"rows":[…],"strip":null|{label,size}}.
std::string payload_json(const CtxPayload& p);

// The selected paths as one copy text: joined by CRLF, a path holding a
// space between double quotes.
std::string copy_paths_text(const std::vector<std::string>& paths);

}  // namespace tavix::ctxmenu
