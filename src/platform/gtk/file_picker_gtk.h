// The desktop's native file chooser (GTK).
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/file_picker.h"

namespace tavix::platform::gtk {

// The resolver maps an owner label to its toolkit window (may return nullptr).
std::unique_ptr<FilePicker> make_gtk_file_picker(std::function<void*(std::string_view label)> window_for_label);

}  // namespace tavix::platform::gtk
