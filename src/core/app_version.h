// The program's version text, one text everywhere it is shown or sent
// (agent.json, the agent API, the update check, the phone). Its value comes
// from the version in the top-level CMakeLists.txt's project(): the configure
// writes it into a source of the core library (app_version.cpp.in); change it
// there.
#pragma once

#include <string_view>

namespace tavix {

extern const std::string_view kAppVersion;

}  // namespace tavix
