/*
 * Registers the thumbnail request handler. Only the window labelled "medialib" gets media roots;
 * others pass an empty list. The handler keeps a pointer, so the service must outlive it.
 */
#include "thumb/module/module.h"

#include "filesearch/module/module.h"
#include "thumb/thumbs.h"

namespace tavix::thumb {

void install(kernel::Wiring& w, ThumbService& thumbs) {
  ThumbService* s = &thumbs;
  w.schemes.thumb = [s](const kernel::AppHandle& app, const platform::SchemeRequest& req) {
    filesearch::PrefsFileRoots roots(kernel::config_dir_of(app));
    std::vector<std::string> media = req.window_label == "medialib" ? roots.media_roots() : std::vector<std::string>{};
    return s->respond(req.window_label, req.uri, media);
  };
}

}  // namespace tavix::thumb
