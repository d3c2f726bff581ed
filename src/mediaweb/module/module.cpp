/*
 * Connects the media web server to the program's start, settings, exit and page commands, and
 * builds the listing bodies its routes answer with. Setting and clearing the password share one
 * order: change the record on disk, empty the sessions, then sync the server. The registered
 * lambdas keep bare pointers to the server, the opener and the library, so these must outlive the
 * wiring that calls them.
 */
#include "mediaweb/module/module.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "json/strict.h"
#include "kernel/blocking_reply.h"
#include "medialib/roots.h"
#include "medialib/web_forms.h"
#include "prefs/prefs_file.h"

namespace tavix::mediaweb {

using nlohmann::json;

Status clear_media_password(MediaWebServer& server, const kernel::AppHandle& app) {
  std::string path = server.mediaweb_path(app);
  // An empty path skips the deletion but still empties the sessions and syncs. ENOENT counts as
  // success, so clearing twice works.
  if (!path.empty() && std::remove(path.c_str()) != 0 && errno != ENOENT) {
    // The old password still works: saying it was cleared would be a lie.
    return err(std::strerror(errno));
  }
  // Must come before sync(): a login still being checked against the old record can then no longer
  // add its session, and a server started by the sync takes the store's new generation. In the
  // reverse order that server would hold an outdated generation and refuse correct passwords.
  server.sessions().clear();
  server.sync(app);
  return {};
}

std::string list_body(medialib::MediaLibrary& library, const ListQuery& q) {
  MediaPage page = library.media_scan(q.force, q.root, q.offset, q.limit);
  std::string out;
  // The strict writer never fails on a name that is not UTF-8.
  tavix::json::append_value(out, q.state ? medialib::web_state_body(page) : medialib::web_items_body(page), -1);
  return out;
}

void install(kernel::Wiring& w, MediaWebServer& server, platform::Opener* opener, medialib::MediaLibrary* library) {
  MediaWebServer* s = &server;
  // Fallback that fills in only the root count. It is replaced below when there is a library,
  // which has to happen before media_web_status copies it into its lambda.
  std::function<LibraryCounts(const kernel::AppHandle&)> counts = [](const kernel::AppHandle& app) {
    LibraryCounts c;
    c.root_count = prefs::load_prefs(kernel::config_dir_of(app)).mediaRoots.size();
    return c;
  };
  if (library) {
    MediaWebOptions& o = server.options();
    o.list = [library](const kernel::AppHandle&, const ListQuery& q) { return list_body(*library, q); };
    // Other roots than the cache's: the next listing scans them.
    o.roots_changed = [library](const kernel::AppHandle& app) {
      library->drop_stale_cache(medialib::roots_key(prefs::load_prefs(kernel::config_dir_of(app)).mediaRoots));
    };
    counts = [library](const kernel::AppHandle&) {
      // Asks for zero items without forcing a scan, since only the roots, the total and the
      // truncated flag are used.
      MediaPage page = library->media_scan(false, std::nullopt, 0, 0);
      return LibraryCounts{page.roots.size(), page.total, page.truncated};
    };
  }
  w.starts.add("sync", [s](const kernel::AppHandle& app) -> Status {
    s->sync(app);
    return {};
  });
  w.apply.set(kernel::ApplyStep::MediaLibServer, [s](const kernel::ApplyContext& c) { s->sync(c.app); });
  w.exit.add("media_web_stop", [s](Clock&) { s->close(); });
  w.exit.add("join_media_web", [s](Clock&) { s->stop_at_exit(); });

  w.commands.add(kernel::deferred_async_command(
      "set_media_password", {kernel::app_param(), kernel::secret_arg("password")},
      [s](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        // A secret argument: the payload and this copy are wiped when dropped.
        auto password = std::make_shared<SecretString>(a.at<SecretString>("password"));
        if (Status rules = check_media_password(view(*password)); !rules.ok()) {
          wipe(*password);
          reply.reject(rules.error());
          return;
        }
        kernel::answer_from_blocking(c, reply, [s, app = c.app, password]() -> Result<json> {
          auto record = new_media_auth(view(*password));
          // Copies of this closure share one buffer through the pointer, so one wipe clears it for
          // all of them. It precedes the error check so that a failed derivation leaves no
          // password behind either.
          wipe(*password);
          if (!record.ok()) return Error{record.error()};
          std::string path = s->mediaweb_path(app);
          // A failed save returns here, before the sessions are emptied, so logged-in browsers
          // stay logged in.
          if (Status saved = save_media_auth(path, *record); !saved.ok()) return Error{saved.error()};
          s->sessions().clear();
          s->sync(app);
          return json(nullptr);
        });
      }));
  w.commands.add(kernel::dispatcher_command("clear_media_password", {kernel::app_param()},
                                            [s](const kernel::CallContext& c, const kernel::Args&) -> Result<json> {
                                              return kernel::null_or(clear_media_password(*s, c.app));
                                            }));
  w.commands.add(kernel::deferred_async_command(
      "media_web_status", {kernel::app_param()}, [s, counts](kernel::CallContext c, kernel::Args, kernel::Reply reply) {
        kernel::answer_from_blocking(c, reply, [s, counts, app = c.app]() -> Result<json> {
          // The counts may come from a library scan, so they are gathered inside the blocking
          // task.
          return kernel::json_text(media_web_status(*s, app, counts(app)));
        });
      }));
  w.commands.add(kernel::sync_command("media_web_url", {}, [s](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    return json(s->url());
  }));
  w.commands.add(kernel::sync_command("open_media_web", {}, [s, opener](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    std::string url = s->url();
    if (url.empty()) return Error{tr("网页访问还没开")};
    // Without an opener the command still answers null, as it does after opening the page.
    if (opener) opener->open(url);
    return json(nullptr);
  }));
}

}  // namespace tavix::mediaweb
