/*
 * Answers questions about desktop entries, icons, content types and pictures with GIO and GTK
 * calls, keeping no state between calls. read_entry yields an icon string that icon_file can turn
 * into a file, while type_icon_file starts from a file's content type; both theme lookups end in
 * icon_info_file. decode loads a picture, scaled down if need be, and passes it to to_bgra. An
 * empty optional means no result, except in launch, where it means success.
 */
#include "platform/gtk/desktop_apps_gtk.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include "core/main_thread.h"

namespace tavix::platform::gtk {
namespace {

namespace fs = std::filesystem;

template <typename T>
struct Unref {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Takes over the reference to info and drops it on the way out. The filename belongs to info, so
// it is copied into the path before the unref; an icon without a file of its own gives nothing.
std::optional<fs::path> icon_info_file(GtkIconInfo* info) {
  if (!info) return std::nullopt;
  const char* f = gtk_icon_info_get_filename(info);
  std::optional<fs::path> out;
  if (f && *f) out = fs::path(f);
  g_object_unref(info);
  return out;
}

// Copies 8-bit RGB or RGBA rows into tightly packed four-byte pixels, blue first. Source rows are
// stepped by the rowstride, since they can end in padding: a picture 5 wide with 3 channels and a
// stride of 16 has its second row at byte 16, while the output's starts at 20.
DecodedPicture to_bgra(GdkPixbuf* pb) {
  DecodedPicture out;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.bgra.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const guchar* row = px + static_cast<std::size_t>(y) * stride;
    char* dst = out.bgra.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      dst[4 * x] = static_cast<char>(row[n * x + 2]);
      dst[4 * x + 1] = static_cast<char>(row[n * x + 1]);
      dst[4 * x + 2] = static_cast<char>(row[n * x]);
      dst[4 * x + 3] = alpha ? static_cast<char>(row[n * x + 3]) : '\0';
    }
  }
  return out;
}

class GtkDesktopApps final : public DesktopApps {
 public:
  std::optional<DesktopEntry> read_entry(const fs::path& file) override {
    Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return std::nullopt;
    DesktopEntry e;
    e.shown = !g_desktop_app_info_get_is_hidden(info.get()) && g_app_info_should_show(G_APP_INFO(info.get()));
    if (const char* name = g_app_info_get_name(G_APP_INFO(info.get()))) e.name = name;
    // The raw key, either a theme name or an absolute path; the returned string is ours to free.
    if (char* icon = g_desktop_app_info_get_string(info.get(), "Icon")) {
      e.icon = icon;
      g_free(icon);
    }
    return e;
  }

  // On failure gives GIO's error code, or -1 when the entry cannot be loaded or no error was set.
  std::optional<int> launch(const fs::path& file) override {
    TAVIX_ASSERT_MAIN_THREAD();
    Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return -1;
    GdkDisplay* display = gdk_display_get_default();
    Ref<GdkAppLaunchContext> ctx(display ? gdk_display_get_app_launch_context(display) : nullptr);
    GError* error = nullptr;
    gboolean ok = g_app_info_launch(G_APP_INFO(info.get()), nullptr,
                                    ctx ? G_APP_LAUNCH_CONTEXT(ctx.get()) : nullptr, &error);
    if (ok) return std::nullopt;
    int code = error ? error->code : -1;
    if (error) g_error_free(error);
    return code;
  }

  std::optional<fs::path> icon_file(std::string_view icon, int size) override {
    TAVIX_ASSERT_MAIN_THREAD();
    if (icon.empty()) return std::nullopt;
    std::string name(icon);
    if (name.front() == '/') {
      std::error_code ec;
      // The error_code overload gives false for a path that cannot be examined, instead of
      // throwing.
      if (fs::is_regular_file(name, ec)) return fs::path(name);
      return std::nullopt;
    }
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return std::nullopt;
    return icon_info_file(gtk_icon_theme_lookup_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE));
  }

  std::optional<fs::path> type_icon_file(const fs::path& file, int size) override {
    TAVIX_ASSERT_MAIN_THREAD();
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return std::nullopt;
    Ref<GFile> f(g_file_new_for_path(file.c_str()));
    Ref<GFileInfo> info(g_file_query_info(f.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE,
                                          nullptr, nullptr));
    if (!info) return std::nullopt;
    GIcon* icon = g_file_info_get_icon(info.get());  // owned by info
    if (!icon) return std::nullopt;
    return icon_info_file(gtk_icon_theme_lookup_by_gicon(theme, icon, size, GTK_ICON_LOOKUP_FORCE_SIZE));
  }

  std::optional<std::string> mime_type(const fs::path& file) override {
    Ref<GFile> f(g_file_new_for_path(file.c_str()));
    Ref<GFileInfo> info(g_file_query_info(f.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                          nullptr, nullptr));
    if (!info) return std::nullopt;
    const char* type = g_file_info_get_content_type(info.get());
    if (!type) return std::nullopt;
    char* mime = g_content_type_get_mime_type(type);
    if (!mime) return std::nullopt;
    std::string out = mime;
    g_free(mime);
    return out;
  }

  std::optional<DecodedPicture> decode(const fs::path& file, int fit) override {
    int w = 0, h = 0;
    if (!gdk_pixbuf_get_file_info(file.c_str(), &w, &h)) return std::nullopt;
    GError* error = nullptr;
    // With a positive fit, a picture over the box is scaled with its proportions kept: at 256,
    // 4000 x 3000 becomes 256 x 192, and 100 x 80 stays as it is. An unknown size also takes the
    // bounded path.
    GdkPixbuf* pb = fit > 0 && (w > fit || h > fit || w <= 0 || h <= 0)
                        ? gdk_pixbuf_new_from_file_at_size(file.c_str(), fit, fit, &error)
                        : gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (error) g_error_free(error);
    if (!pb) return std::nullopt;
    Ref<GdkPixbuf> keep(pb);
    // to_bgra reads one byte per channel in RGB order, so other layouts stop here.
    if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB)
      return std::nullopt;
    return to_bgra(pb);
  }
};

}  // namespace

std::unique_ptr<DesktopApps> make_gtk_desktop_apps() { return std::make_unique<GtkDesktopApps>(); }

}  // namespace tavix::platform::gtk
