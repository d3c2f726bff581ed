#include "platform/gtk/site_views_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/main_thread.h"
#include "platform/gtk/bridge_text.h"

namespace tavix::platform::gtk {
namespace {

constexpr const char* kViewData = "tavix-site-view";

// Whether a download was started by the user is known only from the
// navigation that led to it: WebKit says so on the navigation's policy
// decision (a click or key press in the page), not on the download. A
// navigation is remembered this long; a download whose navigation is not
// found counts as not started by the user, so it is asked about, never
// saved unseen.
constexpr gint64 kGestureKeptUs = 30 * G_USEC_PER_SEC;
constexpr std::size_t kNavigationsKept = 64;

struct Navigation {
  std::string uri;
  bool gesture = false;
  gint64 at = 0;  // g_get_monotonic_time
};

// The new windows the user asked for (a click on a link with a target),
// by address: the program opens them itself, a load that carries no
// gesture of its own, so the new view is given the click's.
struct PopupGestures {
  std::multimap<std::string, gint64> asked;
};

// What one site view reports to, kept on the view for its life.
struct ViewHooks {
  SiteViewSpec spec;
  std::shared_ptr<PopupGestures> popups;
  std::deque<Navigation> navigations;  // oldest first

  void note(std::string uri, bool gesture) {
    navigations.push_back(Navigation{std::move(uri), gesture, g_get_monotonic_time()});
    while (navigations.size() > kNavigationsKept) navigations.pop_front();
  }
  // The oldest navigation to `uri` not yet matched to a download, taken
  // out: each navigation vouches for one download at most.
  bool take_gesture(const std::string& uri) {
    gint64 now = g_get_monotonic_time();
    while (!navigations.empty() && now - navigations.front().at > kGestureKeptUs) navigations.pop_front();
    for (auto it = navigations.begin(); it != navigations.end(); ++it) {
      if (it->uri != uri) continue;
      bool gesture = it->gesture;
      navigations.erase(it);
      return gesture;
    }
    return false;
  }
};

ViewHooks* hooks_of(WebKitWebView* view) {
  return view ? static_cast<ViewHooks*>(g_object_get_data(G_OBJECT(view), kViewData)) : nullptr;
}

std::string lower_scheme(const char* uri) {
  std::string s = uri_scheme(uri ? uri : "");
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Addresses a site view never goes to: the program's own schemes (which
// its context does not serve anyway), and local files, which is where a
// file dropped on a page that does not take it would otherwise lead.
bool refused_destination(const char* uri) {
  std::string s = lower_scheme(uri);
  return s == "file" || s == "app" || s == "tavixfile" || s == "tavixthumb";
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  ViewHooks* h = hooks_of(view);
  if (h && uri && h->popups && webkit_navigation_action_is_user_gesture(action)) {
    std::multimap<std::string, gint64>& asked = h->popups->asked;
    gint64 now = g_get_monotonic_time();
    std::erase_if(asked, [now](const auto& e) { return now - e.second > kGestureKeptUs; });
    asked.emplace(uri, now);
  }
  if (h && uri && h->spec.on_new_window) h->spec.on_new_window(uri);
  return nullptr;  // the program opens the window, if any
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
  if (ev != WEBKIT_LOAD_COMMITTED) return;
  ViewHooks* h = hooks_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  // The navigation became a document, not a download: its click vouches
  // for nothing more.
  if (h && uri) (void)h->take_gesture(uri);
  if (h && uri && h->spec.on_committed) h->spec.on_committed(uri);
}

// A response the view cannot show, or one the site marks as an attachment,
// is a download (WebKit would otherwise drop it).
bool download_response(WebKitResponsePolicyDecision* d) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(d)) return false;
  if (!webkit_response_policy_decision_is_mime_type_supported(d)) return true;
  WebKitURIResponse* resp = webkit_response_policy_decision_get_response(d);
  SoupMessageHeaders* h = resp ? webkit_uri_response_get_http_headers(resp) : nullptr;
  char* disposition = nullptr;
  bool attachment = h && soup_message_headers_get_content_disposition(h, &disposition, nullptr) && disposition &&
                    g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer ud) {
  if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!download_response(WEBKIT_RESPONSE_POLICY_DECISION(d))) return FALSE;
    webkit_policy_decision_download(d);
    return TRUE;
  }
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  // Every frame's navigations come here, hidden frames' too.
  if (ViewHooks* h = hooks_of(view); h && uri) h->note(uri, webkit_navigation_action_is_user_gesture(action));
  if (!uri || !refused_destination(uri)) return FALSE;
  log_line("shell", "cancelled a navigation to " + lower_scheme(uri) + ": in a site window");
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// One WebKitDownload behind the port. It keeps a reference, so its values
// stay readable after the download ended; the failure's error is kept when
// "failed" arrives, for the interrupt reason.
class WebKitSiteDownload final : public SiteDownload {
 public:
  explicit WebKitSiteDownload(WebKitDownload* d) : d_(WEBKIT_DOWNLOAD(g_object_ref(d))) {
    g_signal_connect(d_, "received-data", G_CALLBACK(on_received), this);
    g_signal_connect(d_, "failed", G_CALLBACK(on_failed), this);
    g_signal_connect(d_, "finished", G_CALLBACK(on_finished), this);
  }
  ~WebKitSiteDownload() override {
    g_signal_handlers_disconnect_by_data(d_, this);
    g_object_unref(d_);
  }

  std::string url() const override {
    WebKitURIRequest* r = webkit_download_get_request(d_);
    const char* u = r ? webkit_uri_request_get_uri(r) : nullptr;
    return u ? u : "";
  }
  std::uint64_t received() const override { return webkit_download_get_received_data_length(d_); }
  std::uint64_t total() const override {
    WebKitURIResponse* resp = webkit_download_get_response(d_);
    return resp ? webkit_uri_response_get_content_length(resp) : 0;
  }
  std::string result_path() const override {
    const char* uri = webkit_download_get_destination(d_);
    if (!uri) return {};
    char* file = g_filename_from_uri(uri, nullptr, nullptr);
    std::string out = file ? file : "";
    g_free(file);
    return out;
  }
  std::optional<int> state() const override { return state_; }
  int interrupt_reason() const override { return reason_; }
  Status cancel() override {
    TAVIX_ASSERT_MAIN_THREAD();
    webkit_download_cancel(d_);
    return {};
  }
  void on_progress(std::function<void()> fn) override { progress_ = std::move(fn); }
  void on_state(std::function<void()> fn) override { state_fn_ = std::move(fn); }

 private:
  static void on_received(WebKitDownload*, guint64, gpointer ud) {
    auto* self = static_cast<WebKitSiteDownload*>(ud);
    if (self->progress_) self->progress_();
  }
  static void on_failed(WebKitDownload*, GError* e, gpointer ud) {
    auto* self = static_cast<WebKitSiteDownload*>(ud);
    self->failed_ = true;
    self->reason_ = reason_of(e);
  }
  // "failed" comes first when the download did not complete.
  static void on_finished(WebKitDownload*, gpointer ud) {
    auto* self = static_cast<WebKitSiteDownload*>(ud);
    self->state_ = self->failed_ ? 1 : 2;
    if (self->state_fn_) self->state_fn_();
  }
  static int reason_of(const GError* e) {
    if (!e || e->domain != WEBKIT_DOWNLOAD_ERROR) return e && e->domain == WEBKIT_NETWORK_ERROR ? 12 : 0;
    switch (e->code) {
      case WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER: return 26;
      case WEBKIT_DOWNLOAD_ERROR_DESTINATION: return 2;
      case WEBKIT_DOWNLOAD_ERROR_NETWORK: return 12;
      default: return 0;
    }
  }

  WebKitDownload* d_;
  int state_ = 0;
  int reason_ = 0;
  bool failed_ = false;
  std::function<void()> progress_, state_fn_;
};

class GtkSiteViews final : public SiteViews {
 public:
  GtkSiteViews(GtkShell& shell, const std::string& data_dir) : shell_(shell), data_dir_(data_dir) {
    g_mkdir_with_parents(data_dir_.c_str(), 0700);
  }
  ~GtkSiteViews() override {
    if (context_) g_signal_handlers_disconnect_by_data(context_, this);
    if (strip_view_) {
      g_signal_handlers_disconnect_by_data(strip_view_, this);
      g_object_remove_weak_pointer(G_OBJECT(strip_view_), reinterpret_cast<gpointer*>(&strip_view_));
    }
    if (context_) g_object_unref(context_);
  }

  Status create(const SiteViewSpec& spec) override {
    TAVIX_ASSERT_MAIN_THREAD();
    watch_strip();
    WindowOptions o;
    o.label = spec.label;
    o.page = spec.url;
    o.title = spec.title;
    o.visible = false;
    if (auto st = shell_.create_window_in(o, context()); !st) return st;
    WebKitWebView* view = shell_.native_view(spec.label);
    if (!view) return err("the site window lost its view");
    auto* hooks = new ViewHooks{spec, popups_, {}};
    if (!spec.popup) {
      hooks->note(spec.url, true);  // the program's load for the user
    } else if (auto it = popups_->asked.find(spec.url); it != popups_->asked.end()) {
      // A window the user asked for with a click loads with that click.
      if (g_get_monotonic_time() - it->second <= kGestureKeptUs) hooks->note(spec.url, true);
      popups_->asked.erase(it);
    }
    g_object_set_data_full(G_OBJECT(view), kViewData, hooks, [](gpointer p) { delete static_cast<ViewHooks*>(p); });
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    return {};
  }

  Status navigate(std::string_view label, std::string_view url) override {
    TAVIX_ASSERT_MAIN_THREAD();
    WebKitWebView* view = shell_.native_view(label);
    if (!view) return err("window not found: " + std::string(label));
    if (ViewHooks* h = hooks_of(view)) h->note(std::string(url), true);
    webkit_web_view_load_uri(view, std::string(url).c_str());
    return {};
  }

  Status destroy(std::string_view label) override {
    TAVIX_ASSERT_MAIN_THREAD();
    GtkWidget* win = shell_.native_window(label);
    if (!win) return err("window not found: " + std::string(label));
    gtk_widget_destroy(win);  // no delete-event: no close request
    return {};
  }

  void on_strip_press(std::function<void()> fn) override {
    strip_press_ = std::move(fn);
    watch_strip();
  }

  void on_download_destination(PlaceDownload fn) override {
    place_ = std::make_shared<const PlaceDownload>(std::move(fn));
  }

 private:
  // Made with the first site window: the cookie store starts a network
  // process of its own (some megabytes), which a session that never opens a
  // site has no use for.
  WebKitWebContext* context() {
    if (context_) return context_;
    std::string cache = data_dir_ + "/cache";
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data_dir_.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    std::string cookies = data_dir_ + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
    return context_;
  }

  // The strip's page takes its presses without the window manager giving it
  // the focus; they are heard on its view. Joined as soon as the strip exists.
  void watch_strip() {
    if (strip_view_ || !strip_press_) return;
    strip_view_ = shell_.native_view("dock");
    if (!strip_view_) return;
    // Cleared when the strip's view goes; a later build joins the new one.
    g_object_add_weak_pointer(G_OBJECT(strip_view_), reinterpret_cast<gpointer*>(&strip_view_));
    g_signal_connect(strip_view_, "button-press-event", G_CALLBACK(on_strip_button), this);
  }

  static gboolean on_strip_button(GtkWidget*, GdkEventButton* e, gpointer ud) {
    auto* self = static_cast<GtkSiteViews*>(ud);
    if (e->type == GDK_BUTTON_PRESS && self->strip_press_) self->strip_press_();
    return FALSE;  // the page sees the press
  }

  struct DownloadRef {
    GtkSiteViews* self;
    std::string label, url;
    std::shared_ptr<SiteDownload> op;
  };

  static void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer ud) {
    auto* self = static_cast<GtkSiteViews*>(ud);
    WebKitWebView* view = webkit_download_get_web_view(d);
    ViewHooks* h = hooks_of(view);
    WebKitURIRequest* started = webkit_download_get_request(d);
    const char* started_uri = started ? webkit_uri_request_get_uri(started) : nullptr;
    bool gesture = h && started_uri && h->take_gesture(started_uri);
    // Every download is placed by the program, whichever view it came from.
    auto* place = new PlaceRef{self->place_, h ? h->spec.label : std::string(), gesture};
    g_signal_connect_data(d, "decide-destination", G_CALLBACK(on_decide_destination), place,
                          [](gpointer p, GClosure*) { delete static_cast<PlaceRef*>(p); }, GConnectFlags(0));
    if (!h) return;
    WebKitURIRequest* req = webkit_download_get_request(d);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    auto op = std::make_shared<WebKitSiteDownload>(d);
    auto* ref = new DownloadRef{self, h->spec.label, uri ? uri : "", op};
    // "failed" is followed by "finished": the one end of every download.
    g_signal_connect_data(d, "finished", G_CALLBACK(on_download_finished), ref,
                          [](gpointer p, GClosure*) { delete static_cast<DownloadRef*>(p); }, GConnectFlags(0));
    if (h->spec.on_download) h->spec.on_download(SiteDownloadPhase::Started, ref->url, op);
  }

  struct PlaceRef {
    std::shared_ptr<const PlaceDownload> place;
    std::string label;
    bool user_gesture = false;
  };

  // WebKit's own choice, the suggested name in the download folder, fails
  // when that name exists and then deletes the existing file. The file is
  // created first instead, under a name that was free, and WebKit writes
  // over that empty file of the download's own. While it runs, WebKit
  // writes "<name>.wkdownload" (replacing one that is there, kept as
  // "<name>.wkdownload~"), so those names must be free as well. The answer
  // may come later (after a dialog): the download waits for it.
  static gboolean on_decide_destination(WebKitDownload* d, const gchar* suggested, gpointer ud) {
    static const std::vector<std::string> kBeside = {".wkdownload", ".wkdownload~"};
    const auto* ref = static_cast<PlaceRef*>(ud);
    DownloadRequest req;
    req.label = ref->label;
    WebKitURIRequest* r = webkit_download_get_request(d);
    const char* uri = r ? webkit_uri_request_get_uri(r) : nullptr;
    req.url = uri ? uri : "";
    req.folder = download_folder();
    req.suggested = suggested ? suggested : "";
    req.beside = kBeside;
    req.user_gesture = ref->user_gesture;
    // Answered exactly once; a request dropped unanswered refuses.
    struct Pending {
      WebKitDownload* d;
      std::string suggested;
      bool answered = false;
      explicit Pending(WebKitDownload* dl, std::string s) : d(WEBKIT_DOWNLOAD(g_object_ref(dl))), suggested(std::move(s)) {}
      ~Pending() {
        if (!answered) webkit_download_cancel(d);
        g_object_unref(d);
      }
      void answer(const Result<std::string>& path) {
        if (answered) return;
        answered = true;
        char* uri = path.ok() ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
        if (!uri) {
          log_line("site", "download of " + suggested + " refused: " +
                               (path.ok() ? "no address for " + *path : path.error()));
          webkit_download_cancel(d);
          return;
        }
        webkit_download_set_allow_overwrite(d, TRUE);
        webkit_download_set_destination(d, uri);
        g_free(uri);
      }
    };
    auto pending = std::make_shared<Pending>(d, req.suggested);
    if (!ref->place || !*ref->place) {
      pending->answer(err("nothing places downloads"));
      return TRUE;
    }
    (*ref->place)(req, [pending](Result<std::string> path) {
      TAVIX_ASSERT_MAIN_THREAD();
      pending->answer(path);
    });
    return TRUE;
  }

  // The desktop's download folder, else ~/Downloads (made by the placement
  // when missing).
  static std::string download_folder() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (special && *special) return special;
    return std::string(g_get_home_dir()) + "/Downloads";
  }

  static void on_download_finished(WebKitDownload*, gpointer ud) {
    auto* ref = static_cast<DownloadRef*>(ud);
    // The window may have gone while the download ran.
    ViewHooks* h = hooks_of(ref->self->shell_.native_view(ref->label));
    if (h && h->spec.on_download) h->spec.on_download(SiteDownloadPhase::Ended, ref->url, ref->op);
  }

  GtkShell& shell_;
  std::string data_dir_;
  WebKitWebContext* context_ = nullptr;  // see context()
  WebKitWebView* strip_view_ = nullptr;
  std::function<void()> strip_press_;
  // Shared with the downloads still running when the views go.
  std::shared_ptr<const PlaceDownload> place_;
  std::shared_ptr<PopupGestures> popups_ = std::make_shared<PopupGestures>();
};

}  // namespace

std::unique_ptr<SiteViews> make_site_views(GtkShell& shell, const std::string& data_dir) {
  return std::make_unique<GtkSiteViews>(shell, data_dir);
}

}  // namespace tavix::platform::gtk
