#include "platform/gtk/opener_gio.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <string>

#include "core/log.h"

namespace tavix::platform::gtk {
namespace {

// "scheme:" as an address starts (RFC 3986); anything else is a path.
bool has_scheme(std::string_view s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return true;
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The file URI of a path, relative ones taken against the working folder.
// Going through GFile keeps every byte of the name (spaces, a leading "-",
// "%" and "#" are escaped, not read).
std::string file_uri(std::string_view path) {
  GFile* f = g_file_new_for_path(std::string(path).c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(f);
  return out;
}

void launch_uri(const std::string& uri) {
  if (uri.empty()) return;
  GdkAppLaunchContext* ctx = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  // The answer is the desktop's to give: a type without an application, or
  // one that fails to start, is logged and otherwise left to the user.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, &error)) {
    log_line("reveal", "没有程序打开 " + uri + "：" + (error ? error->message : "?"));
    g_clear_error(&error);
  }
  if (ctx) g_object_unref(ctx);
}

std::string parent_folder(std::string_view path) {
  GFile* f = g_file_new_for_path(std::string(path).c_str());
  GFile* parent = g_file_get_parent(f);
  std::string out;
  if (parent) {
    char* p = g_file_get_path(parent);
    if (p) out = p;
    g_free(p);
    g_object_unref(parent);
  }
  g_object_unref(f);
  return out.empty() ? std::string(path) : out;
}

struct RevealJob {
  std::string path;
};

void open_folder_of(const RevealJob& job) { launch_uri(file_uri(parent_folder(job.path))); }

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
  auto* job = static_cast<RevealJob*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    // No file manager owns (or can be started for) the interface.
    g_clear_error(&error);
    open_folder_of(*job);
  }
  delete job;
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  auto* job = static_cast<RevealJob*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (!bus) {
    g_clear_error(&error);
    open_folder_of(*job);
    delete job;
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri(job->path).c_str());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_show_items, job);
  g_object_unref(bus);
}

class GioOpener final : public Opener {
 public:
  void open(std::string_view target) override {
    if (target.empty()) return;
    launch_uri(target[0] != '/' && has_scheme(target) ? std::string(target) : file_uri(target));
  }
  void reveal(std::string_view path) override {
    if (path.empty()) return;
    // Asked on the bus without waiting: a file manager that has to be
    // started first must not hold the main thread.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new RevealJob{std::string(path)});
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace tavix::platform::gtk
