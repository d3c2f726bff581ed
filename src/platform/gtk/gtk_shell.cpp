#include "platform/gtk/gtk_shell.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/answer_once.h"
#include "core/log.h"
#include "core/main_thread.h"
#include "platform/gtk/bridge_text.h"
#include "platform/gtk/shell_window.h"
#include "platform/system_theme.h"

namespace tavix::platform::gtk {
namespace {

std::atomic<bool> g_loop_ended{false};

std::string take_string(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// A page string as UTF-8 with every character kept: NUL included, which a C
// string would end at (a command name "quit\0x" must not become "quit").
// The engine's UTF-8 copy of the message is ours alone; it may hold a
// password, so it is zeroed before it goes back to the heap.
class PageText {
 public:
  explicit PageText(JSCValue* v) : bytes_(jsc_value_to_string_as_bytes(v)) {}
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;
  ~PageText() {
    if (!bytes_) return;
    gsize n = 0;
    if (auto* data = const_cast<void*>(g_bytes_get_data(bytes_, &n))) secure_zero(data, n);
    g_bytes_unref(bytes_);
  }
  std::string_view view() const {
    gsize n = 0;
    auto* data = bytes_ ? static_cast<const char*>(g_bytes_get_data(bytes_, &n)) : nullptr;
    return data ? std::string_view(data, n) : std::string_view();
  }

 private:
  GBytes* bytes_;
};


void finish_with_response(WebKitURISchemeRequest* req, int status, const char* reason,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), reason && *reason ? reason : nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_origin = false;
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(resp, value.c_str());
      soup_message_headers_replace(h, "Content-Type", value.c_str());
      continue;
    }
    if (g_ascii_strcasecmp(name.c_str(), "Access-Control-Allow-Origin") == 0) has_origin = true;
    soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  // A page's fetch() across schemes fails without this header.
  if (!has_origin) soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_refused(WebKitURISchemeRequest* req) {
  GError* e = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "refused");
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

// A scheme request waiting for the program's answer, finished exactly once:
// whoever drops the last reference without having answered gets the request
// failed with an error.
AnswerOnce<platform::SchemeResponse> pending_scheme(WebKitURISchemeRequest* r) {
  auto* req = static_cast<WebKitURISchemeRequest*>(g_object_ref(r));
  return AnswerOnce<platform::SchemeResponse>(
      [req](platform::SchemeResponse resp) {
        post_main([req, resp = std::move(resp)]() mutable {
          finish_with_response(req, resp.status, resp.reason.c_str(), resp.headers, std::move(resp.body));
          g_object_unref(req);
        });
      },
      [req](const std::function<void(platform::SchemeResponse)>&) {
        post_main([req] {
          GError* e = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "no answer");
          webkit_uri_scheme_request_finish_error(req, e);
          g_error_free(e);
          g_object_unref(req);
        });
      });
}

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kColorSchemeKey = "color-scheme";

// The desktop-interface settings when their schema is installed and has the
// colour-scheme key (older desktops lack it); nullptr otherwise. Asking
// GSettings for a schema or key that is not there would abort the program.
GSettings* color_scheme_settings() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (!src) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(src, kInterfaceSchema, TRUE);
  if (!schema) return nullptr;
  bool has_key = g_settings_schema_has_key(schema, kColorSchemeKey);
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new(kInterfaceSchema) : nullptr;
}

}  // namespace

bool system_theme_light() {
  std::optional<std::string> scheme;
  if (GSettings* gs = color_scheme_settings()) {
    scheme = take_string(g_settings_get_string(gs, kColorSchemeKey));
    g_object_unref(gs);
  }
  gboolean prefer_dark = FALSE;
  std::string name;
  if (GtkSettings* s = gtk_settings_get_default()) {
    gchar* theme = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    name = take_string(theme);
  }
  return theme_is_light(scheme, name, prefer_dark);
}

bool post_main(std::function<void()> fn) {
  if (g_loop_ended.load(std::memory_order_acquire)) return false;
  // An idle source (rather than g_main_context_invoke) so that a post from the
  // main thread itself runs after the current event, never inside it.
  auto* box = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  return true;
}

GtkShell::GtkShell(AssetStore& assets, ShellOptions opts) : assets_(assets), opts_(std::move(opts)) {
  WebKitWebsiteDataManager* dm = nullptr;
  if (!opts_.data_dir.empty()) {
    std::string cache = opts_.data_dir + "/cache";
    dm = webkit_website_data_manager_new("base-data-directory", opts_.data_dir.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
  }
  context_ = dm ? webkit_web_context_new_with_website_data_manager(dm) : webkit_web_context_new();
  if (dm) g_object_unref(dm);

  webkit_web_context_register_uri_scheme(context_, "app", ShellCallbacks::on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "tavixfile", ShellCallbacks::on_file_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "tavixthumb", ShellCallbacks::on_thumb_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  for (const char* s : {"app", "tavixfile", "tavixthumb"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
  }

  // Software rendering: the accelerated path on machines without a GPU burns
  // a core repainting and costs ~150 MiB more.
  auto make_settings = [this] {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (opts_.test_mode) webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
    return s;
  };
  program_settings_ = make_settings();
  site_settings_ = make_settings();

  bridge_js_ = assets_.get("bridge.js");
  if (!bridge_js_) log_line("shell", "bridge.js is missing: pages cannot call the program");

  GtkSettings* gs = gtk_settings_get_default();
  if (gs) {
    g_signal_connect(gs, "notify::gtk-theme-name", G_CALLBACK(ShellCallbacks::on_theme), this);
    g_signal_connect(gs, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(ShellCallbacks::on_theme), this);
  }
  if (GSettings* cs = color_scheme_settings()) {
    color_scheme_settings_ = cs;
    g_signal_connect(cs, "changed::color-scheme", G_CALLBACK(ShellCallbacks::on_color_scheme), this);
  }
}

GtkShell::~GtkShell() {
  if (GtkSettings* gs = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(gs, this);
  if (color_scheme_settings_) {
    g_signal_handlers_disconnect_by_data(color_scheme_settings_, this);
    g_object_unref(color_scheme_settings_);
  }
  while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->window);
  g_clear_object(&program_settings_);
  g_clear_object(&site_settings_);
  g_clear_object(&context_);
}

int GtkShell::run() {
  TAVIX_ASSERT_MAIN_THREAD();
  running_ = true;
  gtk_main();
  running_ = false;
  g_loop_ended.store(true, std::memory_order_release);
  return exit_code_.load();
}

void GtkShell::request_exit(int code) {
  exit_code_.store(code);
  post_main([this] {
    // The program's exit sequence runs for every request that reaches the
    // loop; it never cancels the exit.
    if (client_) client_->on_exit_requested();
    if (!quitting_ && running_) {
      quitting_ = true;
      gtk_main_quit();
    }
  });
}

bool GtkShell::trusted_view(WebKitWebView* view) const {
  Window* w = view ? find_view(view) : nullptr;
  if (!w || !w->program) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_program_uri(uri);
}

void GtkShell::handle_message(Window& w, JSCValue* msg) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!w.program || !uri || !is_program_uri(uri)) {
    if (!w.refused_call_logged) {
      w.refused_call_logged = true;
      log_line("shell", "refused a page call from " + uri_scheme(uri ? uri : "") + ": page in window " + w.label);
    }
    return;
  }
  // The call is read straight from the engine's bytes into its one copy,
  // the payload; the dispatcher wipes that when the command carries secrets.
  std::optional<PageCall> parsed;
  if (jsc_value_is_string(msg)) parsed = parse_page_call(PageText(msg).view());
  if (!parsed) {
    log_line("shell", "dropped a malformed page call in window " + w.label);
    return;
  }
  platform::CommandCall call;
  call.name = std::move(parsed->name);
  call.payload = std::move(parsed->body);
  call.is_bytes = parsed->is_bytes;

  std::uint64_t call_id = parsed->id;
  std::shared_ptr<ViewRef> ref = w.ref;
  std::uint64_t generation = ref->generation;
  auto deliver = [ref, generation, call_id](bool ok, std::string json) {
    auto send = [ref, generation, call_id, ok, json = std::move(json)] {
      // The page that asked is gone (closed, reloaded or navigated): drop it.
      if (!ref->view || ref->generation != generation) return;
      std::string js = reply_script(call_id, ok, json);
      webkit_web_view_evaluate_javascript(ref->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    };
    // On the main thread (a synchronous command) the answer goes out at once:
    // evaluation only queues a message to the page, so this is safe inside
    // the handler. From any other thread it is posted.
    if (g_main_context_is_owner(g_main_context_default())) {
      send();
    } else {
      post_main(std::move(send));
    }
  };

  // A move of the page's own window (its title strip, a drag on the card):
  // the shell's own message, not a command of the program.
  if (call.name == "__shell_begin_move") {
    Status st = begin_move(w.label);
    deliver(st.ok(), st.ok() ? "null" : json_string(st.error()));
    return;
  }

  // Test hook (only with TAVIX_E2E_SCRIPT set): a page reports a result line.
  if (opts_.test_mode && call.name == "__e2e_report") {
    std::printf("E2E %s\n", call.payload.c_str());
    std::fflush(stdout);
    deliver(true, "null");
    return;
  }
  // Test hook (only with TAVIX_E2E_SCRIPT set): emits {event, payload} to every page.
  if (opts_.test_mode && call.name == "__e2e_emit") {
    auto args = nlohmann::json::parse(call.payload, nullptr, false);
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()).dump());
      deliver(true, "null");
    } else {
      deliver(false, json_string("__e2e_emit needs {event, payload}"));
    }
    return;
  }

  call.window_label = w.label;
  // One answer per call, plain or (a vault entry) in wiping memory up to the
  // web view; the web process keeps its own copy of what the page shows.
  struct Out {
    bool ok;
    std::string json;
    SecretString secret;
    bool is_secret;
  };
  auto send_secret = [ref, generation, call_id](SecretString json) {
    auto send = [ref, generation, call_id, json = std::move(json)]() mutable {
      if (ref->view && ref->generation == generation) {
        SecretString js = secret_reply_script(call_id, view(json));
        webkit_web_view_evaluate_javascript(ref->view, js.data(), static_cast<gssize>(js.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }
      wipe(json);
    };
    if (g_main_context_is_owner(g_main_context_default())) {
      send();
    } else {
      post_main(std::move(send));
    }
  };
  AnswerOnce<Out> answer(
      [deliver, send_secret](Out o) {
        if (o.is_secret)
          send_secret(std::move(o.secret));
        else
          deliver(o.ok, std::move(o.json));
      },
      {}, [name = call.name] { log_line("shell", "command " + name + " answered twice; the second answer is dropped"); });
  call.respond = [answer](bool ok, std::string json) { (void)answer(Out{ok, std::move(json), {}, false}); };
  call.respond_secret = [answer](SecretString json) { (void)answer(Out{true, {}, std::move(json), true}); };
  std::string name = call.name;
  bool routed = client_ && client_->invoke(std::move(call));
  if (!routed && !answer.answered()) (void)answer(Out{false, command_not_found_json(name), {}, false});
}

void GtkShell::serve_app_scheme(WebKitURISchemeRequest* req) {
  if (!trusted_view(webkit_uri_scheme_request_get_web_view(req))) {
    finish_refused(req);
    return;
  }
  std::string path = asset_path_from_uri(webkit_uri_scheme_request_get_uri(req));
  auto bytes = path.empty() ? nullptr : assets_.get(path);
  if (!bytes) {
    finish_with_response(req, 404, "Not Found", {{"Content-Type", "text/plain; charset=utf-8"}}, "not found");
    return;
  }
  finish_with_response(req, 200, "OK", {{"Content-Type", std::string(mime_for_path(path))}}, *bytes);
}

void GtkShell::serve_async_scheme(WebKitURISchemeRequest* req, const char* scheme) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  if (!trusted_view(view)) {
    Window* w = view ? find_view(view) : nullptr;
    if (w && !w->refused_scheme_logged) {
      w->refused_scheme_logged = true;
      const char* uri = webkit_web_view_get_uri(view);
      log_line("shell", std::string("refused a ") + scheme + ": request from " + uri_scheme(uri ? uri : "") +
                            ": page in window " + w->label);
    }
    finish_refused(req);
    return;
  }
  platform::SchemeRequest r;
  r.scheme = scheme;
  r.uri = webkit_uri_scheme_request_get_uri(req);
  if (const char* m = webkit_uri_scheme_request_get_http_method(req)) r.method = m;
  r.window_label = find_view(view)->label;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  }
  platform::SchemeResponder respond = [answer = pending_scheme(req)](platform::SchemeResponse resp) {
    (void)answer(std::move(resp));
  };
  if (!client_) {
    respond(platform::SchemeResponse{404, "Not Found", {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"});
    return;
  }
  client_->serve_scheme(std::move(r), std::move(respond));
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  auto send = [this, js = event_script(event, payload_json)] {
    for (auto& [label, w] : windows_) {
      const char* uri = webkit_web_view_get_uri(w->view);
      if (!w->program || !uri || !is_program_uri(uri)) continue;
      webkit_web_view_evaluate_javascript(w->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  };
  // Like replies: at once on the main thread (so an event sent by a command
  // reaches the page before the command's answer), posted from elsewhere.
  if (g_main_context_is_owner(g_main_context_default())) {
    send();
  } else {
    post_main(std::move(send));
  }
}

Status GtkShell::eval(std::string_view label, std::string script) {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  if (!w) return err("window not found: " + std::string(label));
  // Hooks are run for their effect. Their completion value (often a promise
  // or a function) may be one WebKit cannot hand back, which it reports as a
  // failure; ending the script with `void 0` leaves nothing to convert, so
  // only a script that really failed is logged.
  script += "\n;void 0";
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, ShellCallbacks::on_eval_done, new std::string(w->label));
  return {};
}

void GtkShell::theme_changed() {
  bool light = system_theme_light();
  for (auto& [label, w] : windows_) send_event(*w, WindowEventKind::ThemeChanged, light);
}

void GtkShell::send_event(const Window& w, WindowEventKind kind, bool flag) {
  if (client_) client_->on_window_event(WindowEvent{w.label, kind, flag});
}

void GtkShell::send_files(const Window& w, std::vector<std::string> paths) {
  if (client_) client_->on_window_event(WindowEvent{w.label, WindowEventKind::FilesDropped, false, std::move(paths)});
}

// ---- signal handlers ----

void ShellCallbacks::on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  w->shell->handle_message(*w, webkit_javascript_result_get_js_value(r));
}

void ShellCallbacks::on_app_scheme(WebKitURISchemeRequest* req, gpointer ud) {
  static_cast<GtkShell*>(ud)->serve_app_scheme(req);
}
void ShellCallbacks::on_file_scheme(WebKitURISchemeRequest* req, gpointer ud) {
  static_cast<GtkShell*>(ud)->serve_async_scheme(req, "tavixfile");
}
void ShellCallbacks::on_thumb_scheme(WebKitURISchemeRequest* req, gpointer ud) {
  static_cast<GtkShell*>(ud)->serve_async_scheme(req, "tavixthumb");
}

void ShellCallbacks::on_theme(GObject*, GParamSpec*, gpointer ud) { static_cast<GtkShell*>(ud)->theme_changed(); }
void ShellCallbacks::on_color_scheme(GSettings*, gchar*, gpointer ud) { static_cast<GtkShell*>(ud)->theme_changed(); }

Status GtkShell::set_paste_hook(std::string_view label, PasteHook hook) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (hook)
    paste_hooks_.insert_or_assign(std::string(label), std::move(hook));
  else if (auto it = paste_hooks_.find(label); it != paste_hooks_.end())
    paste_hooks_.erase(it);
  return {};
}

Status GtkShell::paste_in_page(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  if (!w) return err("window not found: " + std::string(label));
  // The same paste the engine runs for Ctrl+V: the page's paste event first.
  webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_PASTE);
  return {};
}

bool GtkShell::hooked_paste(const Window& w) {
  auto it = paste_hooks_.find(w.label);
  if (it == paste_hooks_.end()) return false;
  // A copy: the hook may set or remove hooks while it runs.
  PasteHook hook = it->second;
  hook(w.label);
  return true;
}

namespace {

// The keys the engine binds to its paste.
bool paste_key(const GdkEventKey* e) {
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  if ((e->keyval == GDK_KEY_v || e->keyval == GDK_KEY_V) && mods == GDK_CONTROL_MASK) return true;
  return (e->keyval == GDK_KEY_Insert || e->keyval == GDK_KEY_KP_Insert) && mods == GDK_SHIFT_MASK;
}

struct MenuPaste {
  GtkShell* shell;
  std::string label;
};

// The stock item's own words (the engine's translation of "_Paste").
std::string stock_label(WebKitContextMenuItem* item) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* a = webkit_context_menu_item_get_action(item);
  const char* text = a ? gtk_action_get_label(a) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return text && *text ? text : "_Paste";
}

}  // namespace

gboolean ShellCallbacks::on_key_press(GtkWidget*, GdkEventKey* e, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  if (!paste_key(e)) return FALSE;
  // Taken: the engine's key handling never sees it.
  return w->shell->hooked_paste(*w) ? TRUE : FALSE;
}

gboolean ShellCallbacks::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                         gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  // The menu's grab takes the focus from the window while it is up; that is
  // no focus loss of the page's (a panel would hide under its own menu).
  w->context_menu_up = true;
  if (w->shell->paste_hooks_.find(w->label) == w->shell->paste_hooks_.end()) return FALSE;
  guint pos = 0;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++pos) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_PASTE) continue;
    // The same place and words, but the paste goes through the hook.
    GSimpleAction* action = g_simple_action_new("tavix-paste", nullptr);
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* p = static_cast<MenuPaste*>(data);
          // The window may have gone while the menu was up.
          if (GtkShell::Window* win = p->shell->find(p->label)) {
            if (!p->shell->hooked_paste(*win)) (void)p->shell->paste_in_page(p->label);
          }
        }),
        new MenuPaste{w->shell, w->label}, +[](gpointer data, GClosure*) { delete static_cast<MenuPaste*>(data); },
        GConnectFlags(0));
    WebKitContextMenuItem* mine = webkit_context_menu_item_new_from_gaction(G_ACTION(action), stock_label(item).c_str(),
                                                                           nullptr);
    g_object_unref(action);
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(menu, mine, static_cast<gint>(pos));
    break;
  }
  return FALSE;
}

void ShellCallbacks::on_context_menu_dismissed(WebKitWebView*, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  w->context_menu_up = false;
  // Closed by a press on another window: the focus loss held back while the
  // menu was up is reported now (a panel then checks the focus itself).
  if (!gtk_window_is_active(GTK_WINDOW(w->window))) w->shell->send_event(*w, WindowEventKind::Blurred, false);
}

void ShellCallbacks::on_eval_done(GObject* view, GAsyncResult* res, gpointer ud) {
  std::unique_ptr<std::string> label(static_cast<std::string*>(ud));
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &e);
  if (e) {
    log_line("shell", "script in window " + *label + " failed: " + e->message);
    g_error_free(e);
  }
  if (v) g_object_unref(v);
}

}  // namespace tavix::platform::gtk
