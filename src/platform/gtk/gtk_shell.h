// The webview shell on GTK 3 + WebKitGTK 4.1 (X11): the program's windows,
// each holding one web view, the page bridge (page calls in, replies and
// events out), the app scheme serving the compiled-in pages, and the two
// asynchronous schemes tavixfile: and tavixthumb:.
//
// Threads: the shell and every toolkit object belong to the main thread.
// post_to_main(), emit() and request_exit() are safe from any thread, and so
// are the responders handed out with page calls and scheme requests. A page
// answer or an event sent on the main thread goes out at once (evaluation
// only queues a message to the page); from another thread it is posted to the
// main thread first. Scheme requests are always finished on the main thread,
// exactly once (an unanswered request is failed when its responder is
// dropped). The shell lives until the process exits (main() ends with
// _exit), so work posted to the main thread may refer to it.
//
// Trust: only the program's own pages (the app scheme, in windows created
// for a program page) reach the bridge and the custom schemes. The message
// handler lives in a script world of its own, fed by a relay added to the top
// frame of program pages only, so neither an outside page nor a frame inside
// one of ours can post to it; every message is also checked against the
// sending view's current address. Site windows get no bridge and no handler,
// and scheme requests from anything but a program page are refused.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/bridge.h"
#include "platform/gtk/assets.h"
#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _JSCValue JSCValue;

namespace tavix::platform::gtk {

// Runs fn on the main loop after the current event; false once the loop has ended.
bool post_main(std::function<void()> fn);

// Whether the desktop's theme is light now: the freedesktop colour scheme
// where the desktop has that setting, else the GTK theme's name and its
// prefer-dark flag (platform/system_theme.h). Start-up and the theme-change
// events both ask this (main thread).
bool system_theme_light();

// What the shell forwards to the program (all called on the main thread).


struct ShellOptions {
  std::string data_dir;   // the web view profile (cookies, local storage); "" = WebKit's default
  bool test_mode = false; // test hook: prints page titles and loads, answers "__e2e_report"
  std::string test_script;        // test hook: script added to the "dock" window's page
  std::string test_panel_script;  // test hook: script added to every other program page
};

class GtkShell final : public Shell {
 public:
  GtkShell(AssetStore& assets, ShellOptions opts);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The program the shell hands page calls, scheme requests and events to
  // (it must outlive the loop); none: calls are refused, requests answer 404.
  void set_client(ShellClient* client) { client_ = client; }

  // Runs the main loop until an exit request ends it; gives the exit code.
  int run();

  Status create_window(const WindowOptions& opts) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status focus_for_press(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status close(std::string_view label) override;
  Status set_position(std::string_view label, int x, int y) override;
  Status set_size(std::string_view label, int width, int height) override;
  std::optional<Rect> outer_rect(std::string_view label) const override;
  bool is_visible(std::string_view label) const override;
  bool is_minimized(std::string_view label) const override;
  double scale_factor(std::string_view label) const override;
  Status set_title(std::string_view label, std::string title) override;
  Status set_paste_hook(std::string_view label, PasteHook hook) override;
  Status paste_in_page(std::string_view label) override;
  Status eval(std::string_view label, std::string script) override;
  void emit(std::string_view event, std::string payload_json) override;
  bool post_to_main(std::function<void()> fn) override { return post_main(std::move(fn)); }
  void request_exit(int code) override;

  // The toolkit window of a label (nullptr when none), for the dock bar code.
  GtkWidget* native_window(std::string_view label) const;
  // The web view of a label (nullptr when none), for the site windows' code.
  WebKitWebView* native_view(std::string_view label) const;
  // A window for an outside page whose view belongs to `context` (the site
  // windows' own: no program scheme, no bridge) instead of the program's.
  Status create_window_in(const WindowOptions& opts, WebKitWebContext* context);

  // Starts a move of the window by the pointer, from the last button press
  // in its view (a page asks with the shell message "__shell_begin_move").
  Status begin_move(std::string_view label);
  // Whether a move begin_move() started is still under way (the button held).
  bool move_under_way(std::string_view label) const;

  // One window: its toolkit objects and what the shell tracks about it.
  struct Window;
  // What a reply needs to find its page again: cleared when the view goes,
  // bumped when the view commits a new document (so a stale reply is dropped).
  struct ViewRef {
    WebKitWebView* view = nullptr;
    std::uint64_t generation = 0;
  };

 private:
  friend struct ShellCallbacks;

  Window* find(std::string_view label) const;
  Window* find_view(WebKitWebView* view) const;
  void handle_message(Window& w, JSCValue* msg);
  void serve_app_scheme(WebKitURISchemeRequest* req);
  void serve_async_scheme(WebKitURISchemeRequest* req, const char* scheme);
  void window_destroyed(Window& w);
  void send_event(const Window& w, WindowEventKind kind, bool flag = false);
  void send_files(const Window& w, std::vector<std::string> paths);
  void theme_changed();
  bool trusted_view(WebKitWebView* view) const;
  // The user asked for a paste in the window: true when its hook took it.
  bool hooked_paste(const Window& w);

  AssetStore& assets_;
  ShellOptions opts_;
  ShellClient* client_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* program_settings_ = nullptr;
  WebKitSettings* site_settings_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, PasteHook, std::less<>> paste_hooks_;
  std::shared_ptr<const std::string> bridge_js_;
  std::atomic<int> exit_code_{0};
  bool quitting_ = false;
  bool running_ = false;
  // The latest button press in any of the program's views: its X time and
  // when it came in.
  struct LastPress {
    std::uint32_t time = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<LastPress> last_press_;
  void* color_scheme_settings_ = nullptr;  // GSettings of the colour scheme, when the desktop has one
};

}  // namespace tavix::platform::gtk
