// The desktop's applications and pictures: freedesktop desktop entries read
// and launched the way the desktop does it, the icon theme's files for an
// icon name or a file's type, and picture decoding. The GTK/GIO/GdkPixbuf
// implementation lives in platform/gtk; tests use FakeDesktopApps.
//
// Threads: read_entry, mime_type and decode are safe from any thread; launch,
// icon_file and type_icon_file use the icon theme and the display and run
// on the main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::platform {

struct DesktopEntry {
  bool shown = false;  // not Hidden, and the desktop's should-show rule says yes
  std::string name;    // the localised Name
  std::string icon;    // the Icon value as written ("" when none)
};

// A decoded picture: rows from the top, pixels blue, green, red, alpha.
// A picture without an alpha channel has every alpha byte 0.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bgra;
};

class DesktopApps {
 public:
  virtual ~DesktopApps() = default;
  // None when the file is no readable application entry (wrong Type, a
  // TryExec program that is missing, not a key file).
  virtual std::optional<DesktopEntry> read_entry(const std::filesystem::path& file) = 0;
  // Starts the entry (field codes and Terminal= as the desktop does);
  // none on success, else the error's code.
  virtual std::optional<int> launch(const std::filesystem::path& file) = 0;
  // The picture file of an icon: an absolute path as it is, a theme name
  // through the icon theme (hicolor as the fallback) at `size` pixels.
  virtual std::optional<std::filesystem::path> icon_file(std::string_view icon, int size) = 0;
  // The picture file of the icon the desktop shows for a file's type.
  virtual std::optional<std::filesystem::path> type_icon_file(const std::filesystem::path& file, int size) = 0;
  // The MIME type the desktop gives the file (its content, then its name).
  virtual std::optional<std::string> mime_type(const std::filesystem::path& file) = 0;
  // The picture in `file`; scaled down to fit `fit` x `fit` keeping its
  // proportions when larger (0: as it is).
  virtual std::optional<DecodedPicture> decode(const std::filesystem::path& file, int fit) = 0;
};

}  // namespace tavix::platform
