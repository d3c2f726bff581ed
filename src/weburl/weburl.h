// The web address a user typed, in the one canonical form that the item list
// stores and the browsers are handed.
// Pure functions, safe from any thread; error texts are for the user
// (through tr).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::weburl {

// An http(s) address in its standard serialisation, Unicode white space
// around it dropped; "https://" is put in front of text without "://".
// Errors: "网址不能为空", "网址无效: {e}", "暂只支持 http/https，当前: {other}".
Result<std::string> normalize_url(std::string_view text);

}  // namespace tavix::weburl
