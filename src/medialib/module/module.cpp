/*
 * Builds the media library on the preferences file and offers it to the pages as one command. The
 * handler hands a job to answer_from_blocking, because media_scan may walk the disk for a long
 * time, and the job returns the page as JSON. The handler keeps a bare pointer, so the library
 * must outlive it.
 */
#include "medialib/module/module.h"

#include <nlohmann/json.hpp>

#include "kernel/blocking_reply.h"
#include "prefs/prefs_file.h"
#include "records/codec.h"

namespace tavix::medialib {

using namespace tavix::kernel;

std::unique_ptr<MediaLibrary> make_media_library(std::filesystem::path config) {
  MediaLibraryDeps d;
  // load_prefs runs on each call, so media_scan compares its cache with the roots as they are
  // then.
  d.roots = [config = std::move(config)] { return prefs::load_prefs(config).mediaRoots; };
  return std::make_unique<MediaLibrary>(std::move(d));
}

void install(kernel::Wiring& w, MediaLibrary& library) {
  MediaLibrary* lib = &library;
  w.commands.add(deferred_async_command(
      "media_library",
      {opt_arg("force", ArgType::Bool), opt_arg("root", ArgType::U64), opt_arg("offset", ArgType::U64),
       opt_arg("limit", ArgType::U64)},
      [lib](CallContext c, Args a, Reply reply) {
        // The capture list reads the arguments now, so the job holds plain values. root stays
        // optional, because 0 names the first root and cannot stand for "no filter".
        answer_from_blocking(c, reply,
                             [lib, force = a.opt<bool>("force").value_or(false), root = a.opt<std::uint64_t>("root"),
                              offset = a.opt<std::uint64_t>("offset").value_or(0),
                              limit = a.opt<std::uint64_t>("limit").value_or(kDefaultPageItems)]() -> Result<nlohmann::json> {
                               try {
                                 return json_text(write_compact(lib->media_scan(force, root, offset, limit)));
                               } catch (const std::exception& e) {
                                 // Turned into an error result, so a failed scan still gives the
                                 // caller an answer.
                                 return err(std::string("the blocking job ended without an answer: ") + e.what());
                               }
                             });
      }));
}

}  // namespace tavix::medialib
