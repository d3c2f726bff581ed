// The page command extract_icon_dialog: a modal open dialog owned by the
// item editor, then the icon of the chosen file written as a .ico.
//
// Threads: the command runs on the main thread (the dialog and the icon
// theme live there).
#pragma once

#include <filesystem>
#include <optional>

#include "icon_files/extract.h"
#include "kernel/wiring.h"

namespace tavix::platform {
class DesktopApps;
class FilePicker;
}  // namespace tavix::platform

namespace tavix::icon_files {

struct ExtractDeps {
  platform::FilePicker* picker = nullptr;   // none: the dialog cannot be shown
  platform::DesktopApps* desktop = nullptr; // none: no desktop pictures
  std::optional<std::filesystem::path> program_dir;
  std::filesystem::path start;              // the dialog's start folder (used when it exists)
  EnvLookup env;
};

// The pictures of the desktop as .ico bytes, for extract_icon_from.
IconSource desktop_type_icon(platform::DesktopApps* desktop);
IconSource desktop_entry_icon(platform::DesktopApps* desktop);

void install(kernel::Wiring& w, ExtractDeps deps);

}  // namespace tavix::icon_files
