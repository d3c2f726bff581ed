// The yardstick for the shell benchmarks: bare WebKitGTK windows with the
// program's web view settings and nothing else.
//
//   bench_shell_bare load <page.html>
//       shows the page and prints "loaded" when the load finishes.
//   bench_shell_bare views <ui-folder> [--script F] [--panel-script F] [--size P=WxH] <strip> <panel>...
//       serves the folder as app://dock/ like the program, shows the strip
//       page in a narrow window and builds one hidden window per panel page,
//       every view related to the first (one web process for all). Prints
//       "loaded <n>" once every page has loaded. --script is added to the
//       strip page and --panel-script to the panel pages at document end.
//       A panel window is 820 x 620 unless --size gives page P its own.
//       Pages post JSON text to window.webkit.messageHandlers.bench:
//         {"toggle": "<panel page>"}: shown, focused with the X server's time
//             and its __onShow run; or, when shown, __onHide run and hidden;
//         anything else is printed as one line "E2E <text>".
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

WebKitSettings* program_settings() {
  // As the program's: software rendering.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

int load_one(const char* page_path) {
  std::string page = read_text(page_path);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", program_settings(), nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 64, 1080);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, page.c_str(), "https://bench.invalid/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

// ---- views ----

struct Views {
  std::string ui;
  std::map<std::string, GtkWidget*> windows;  // page -> window
  std::map<std::string, WebKitWebView*> views;
  std::size_t pages = 0;
  std::size_t loaded = 0;
};
Views g;

const char* mime_of(const std::string& path) {
  auto ends = [&](const char* e) { return path.size() >= std::strlen(e) && path.ends_with(e); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// app://dock/<path>: the file from the page folder, as the program serves it.
void on_app_scheme(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.find("..") != std::string::npos) path = "/missing";
  gchar* bytes = nullptr;
  gsize len = 0;
  if (!g_file_get_contents((g.ui + path).c_str(), &bytes, &len, nullptr)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  GInputStream* in = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(len), g_free);
  webkit_uri_scheme_request_finish(req, in, static_cast<gint64>(len), mime_of(path));
  g_object_unref(in);
}

void on_views_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev != WEBKIT_LOAD_FINISHED) return;
  if (++g.loaded == g.pages) {
    std::printf("loaded %zu\n", g.loaded);
    std::fflush(stdout);
  }
}

void run_hook(WebKitWebView* v, const char* hook) {
  std::string js = std::string("window.") + hook + " && window." + hook + "()";
  webkit_web_view_evaluate_javascript(v, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void toggle(const std::string& page) {
  auto w = g.windows.find(page);
  if (w == g.windows.end()) return;
  WebKitWebView* v = g.views[page];
  if (gtk_widget_get_visible(w->second)) {
    run_hook(v, "__onHide");
    gtk_widget_hide(w->second);
    return;
  }
  gtk_widget_show(w->second);
  GdkWindow* gw = gtk_widget_get_window(w->second);
  guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(w->second), t);
  run_hook(v, "__onShow");
}

void on_bench_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  JSCValue* v = webkit_javascript_result_get_js_value(r);
  gchar* text = jsc_value_to_string(v);
  std::string s = text ? text : "";
  g_free(text);
  // {"toggle": "<page>"} and nothing else: a toggle; any other text is a report.
  const std::string key = "{\"toggle\":\"";
  if (s.starts_with(key) && s.ends_with("\"}")) {
    toggle(s.substr(key.size(), s.size() - key.size() - 2));
    return;
  }
  std::printf("E2E %s\n", s.c_str());
  std::fflush(stdout);
}

WebKitWebView* add_view(const std::string& page, const std::string& script, WebKitWebContext* ctx,
                        WebKitSettings* settings, WebKitWebView* related) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_bench_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  if (!script.empty()) {
    WebKitUserScript* s =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  WebKitWebView* view =
      related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             ucm, "settings", settings, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                             "settings", settings, nullptr));
  g_object_unref(ucm);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_views_load), nullptr);
  return view;
}

int views(int argc, char** argv) {
  std::string script, panel_script;
  std::vector<std::string> pages;
  std::map<std::string, std::pair<int, int>> sizes;
  g.ui = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = read_text(argv[++i]);
    } else if (std::strcmp(argv[i], "--panel-script") == 0 && i + 1 < argc) {
      panel_script = read_text(argv[++i]);
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      std::string v = argv[++i];
      int w = 0, h = 0;
      auto eq = v.find('=');
      if (eq == std::string::npos || std::sscanf(v.c_str() + eq + 1, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
        return 2;
      sizes[v.substr(0, eq)] = {w, h};
    } else {
      pages.push_back(argv[i]);
    }
  }
  if (pages.empty()) return 2;
  g.pages = pages.size();

  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "app", on_app_scheme, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  WebKitSettings* settings = program_settings();

  WebKitWebView* first = nullptr;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const bool strip = i == 0;
    WebKitWebView* view = add_view(pages[i], strip ? script : panel_script, ctx, settings, first);
    if (!first) first = view;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    if (strip) {
      gtk_widget_set_size_request(GTK_WIDGET(view), 64, 1080);
      gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DOCK);
      g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    } else {
      auto size = sizes.find(pages[i]);
      gtk_window_set_default_size(GTK_WINDOW(win), size == sizes.end() ? 820 : size->second.first,
                                  size == sizes.end() ? 620 : size->second.second);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g.windows[pages[i]] = win;
    g.views[pages[i]] = view;
    webkit_web_view_load_uri(view, ("app://dock/" + pages[i]).c_str());
    if (strip) gtk_widget_show(win);  // the panels are built hidden
  }
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
    gtk_init(&argc, &argv);
    return load_one(argv[2]);
  }
  if (argc >= 4 && std::strcmp(argv[1], "views") == 0) {
    gtk_init(&argc, &argv);
    return views(argc, argv);
  }
  std::fprintf(stderr,
               "usage: %s load <page.html>\n"
               "       %s views <ui-folder> [--script F] [--panel-script F] <strip page> <panel page>...\n",
               argv[0], argv[0]);
  return 2;
}
