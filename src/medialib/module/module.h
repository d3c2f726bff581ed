// The media library's page command, and the library the program owns.
// media_library scans on the blocking pool: a walk may take long, and the
// main thread and the workers never wait for one.
#pragma once

#include <filesystem>
#include <memory>

#include "kernel/wiring.h"
#include "medialib/library.h"

namespace tavix::medialib {

// The program's library: its roots are the mediaRoots of prefs.json in
// `config`, read afresh (and cleaned) on every scan.
std::unique_ptr<MediaLibrary> make_media_library(std::filesystem::path config);

// Adds media_library {force?, root?, offset?, limit?}: media_scan on the
// blocking pool, answered with the MediaPage.
void install(kernel::Wiring& w, MediaLibrary& library);

}  // namespace tavix::medialib
