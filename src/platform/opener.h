// The desktop's way of opening things: a file or an address handed to the
// application the desktop associates with it, and a file shown in the file
// manager. One port serves every feature that opens or reveals (the
// downloads list, the file search panel, the notes, the menus).
//
// Threads: main thread only. Both calls start the work and return; what the
// desktop then does (or fails to do) is not reported back, so a caller never
// waits on another program.
#pragma once

#include <string_view>

namespace tavix::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `target` to its default application: a path (taken as a file
  // name, never as an option, whatever its first character) or an address
  // with a scheme ("https://…", "mailto:…").
  virtual void open(std::string_view target) = 0;
  // Shows `path` selected in the file manager; where no file manager offers
  // that, opens the folder that holds it.
  virtual void reveal(std::string_view path) = 0;
};

}  // namespace tavix::platform
