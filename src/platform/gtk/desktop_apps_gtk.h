// The desktop's applications and pictures through GIO (desktop entries,
// launching, content types), GTK's icon theme and GdkPixbuf.
//
// Threads: as platform/desktop_apps.h says: the icon theme and launching on
// the main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/desktop_apps.h"

namespace tavix::platform::gtk {

// `svg_decoder`: the program to run as `<it> --decode-picture …` (below)
// for an SVG file; none decodes every picture in this process.
std::unique_ptr<DesktopApps> make_gtk_desktop_apps(std::optional<std::filesystem::path> svg_decoder = std::nullopt);

// The first argument that makes the program a one-shot picture decoder:
// `<program> --decode-picture <fit> <file>` writes the width and height
// (4 bytes each, little-endian) and the blue-green-red-alpha rows of the
// picture to its standard output and exits 0; 1 when the file is no
// picture it can read. SVG files are decoded this way, in a child, so the
// SVG loader (librsvg and what it pulls in, megabytes of code and heap)
// never stays mapped in the long-lived process.
inline constexpr const char* kDecodePictureArg = "--decode-picture";

// The body of that child: argv as main() got it. Touches no display.
int decode_picture_main(int argc, char** argv);

}  // namespace tavix::platform::gtk
