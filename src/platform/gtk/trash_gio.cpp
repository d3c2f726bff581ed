#include "platform/gtk/trash_gio.h"

#include <gio/gio.h>

namespace tavix::platform::gtk {

namespace {

class GioTrash final : public Trash {
 public:
  TrashResult trash(const std::string& path) override {
    // GIO's file calls are safe off the main thread; this one is a
    // synchronous rename into the trash (never a delete: a file system
    // without a usable trash fails with NOT_SUPPORTED).
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    TrashResult r{TrashResult::Kind::Failed, error ? error->code : -1};
    if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
      r.kind = TrashResult::Kind::Cancelled;
    }
    if (error) g_error_free(error);
    return r;
  }
};

}  // namespace

std::unique_ptr<Trash> make_gio_trash() { return std::make_unique<GioTrash>(); }

}  // namespace tavix::platform::gtk
