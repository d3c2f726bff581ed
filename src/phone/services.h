// What the phone's routes read and move in the rest of the program: the
// program's long-lived objects, set once while the modules install. A
// missing object answers as an empty feature (no items, no history, nothing
// playing), which only a test that builds part of a program sees.
//
// Threads: the objects named here are safe from any thread (each takes its
// own lock for a copy); the struct itself is not changed after install.
#pragma once

#include <optional>
#include <string>

namespace tavix::store {
class ItemStore;
}
namespace tavix::icon {
class IconService;
}
namespace tavix::clipboard {
class ClipHistory;
}
namespace tavix::edge {
class MediaSession;
}
namespace tavix::filesearch {
class FileSearch;
}

namespace tavix::phone {

struct PhoneServices {
  std::string version;                        // the program's version text
  std::optional<std::string> computer_name;   // the user's COMPUTERNAME, as the program reads it
  store::ItemStore* store = nullptr;
  icon::IconService* icons = nullptr;
  clipboard::ClipHistory* clip = nullptr;
  edge::MediaSession* media = nullptr;
  filesearch::FileSearch* files = nullptr;
};

}  // namespace tavix::phone
