// Names the calling thread as the system shows it (at most 15 bytes kept).
#pragma once

#include <string_view>

namespace tavix::keys {
void name_this_thread(std::string_view name);
}
