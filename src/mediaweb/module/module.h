// The media web app in the program: its start ("sync"), its exit steps
// (media_web_stop ends accepting; join_media_web waits for the answers
// still running, boundedly), its preference step (every save brings the
// server in line), and the page commands
// set_media_password, clear_media_password, media_web_status,
// media_web_url and open_media_web.
//
// Threads: installed once on the main thread before any page call.
#pragma once

#include "kernel/wiring.h"
#include "medialib/library.h"
#include "mediaweb/server.h"
#include "platform/opener.h"

namespace tavix::mediaweb {

// The library behind "/api/items" and "/api/state", the status's counts
// and the cache drop of every sync; without one (tests of the rows alone)
// the listings answer 404 and the status counts the configured roots.
void install(kernel::Wiring& w, MediaWebServer& server, platform::Opener* opener,
             medialib::MediaLibrary* library = nullptr);

// The listing bodies of the web app, cut from the library.
std::string list_body(medialib::MediaLibrary& library, const ListQuery& q);

// clear_media_password: deletes mediaweb.json (a missing file is no
// failure); any other failure is the answer, and the record, the sessions
// and the server stay as they were. Then forgets the sessions and syncs.
Status clear_media_password(MediaWebServer& server, const kernel::AppHandle& app);

}  // namespace tavix::mediaweb
