#include "platform/gtk/desktop_apps_gtk.h"

#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/main_thread.h"
#include "core/run_captured.h"

namespace tavix::platform::gtk {
namespace {

namespace fs = std::filesystem;

template <typename T>
struct Unref {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

std::optional<fs::path> icon_info_file(GtkIconInfo* info) {
  if (!info) return std::nullopt;
  const char* f = gtk_icon_info_get_filename(info);
  std::optional<fs::path> out;
  if (f && *f) out = fs::path(f);
  g_object_unref(info);
  return out;
}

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


std::optional<DecodedPicture> decode_here(const fs::path& file, int fit) {
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(file.c_str(), &w, &h)) return std::nullopt;
  GError* error = nullptr;
  GdkPixbuf* pb = fit > 0 && (w > fit || h > fit || w <= 0 || h <= 0)
                      ? gdk_pixbuf_new_from_file_at_size(file.c_str(), fit, fit, &error)
                      : gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (error) g_error_free(error);
  if (!pb) return std::nullopt;
  Ref<GdkPixbuf> keep(pb);
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB)
    return std::nullopt;
  return to_bgra(pb);
}

// By name, as the icon theme names its files: a wrong guess costs a child's
// start, never a different picture (the child decodes with the same code).
bool svg_file(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".svg" || ext == ".svgz";
}

constexpr std::size_t kHeaderBytes = 8;
// A picture decoded at its own size (fit 0) is read up to this many pixels
// through the child; a larger one is decoded here.
constexpr std::size_t kMaxChildPixels = std::size_t{1} << 24;
constexpr std::chrono::milliseconds kChildDeadline{20000};

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(std::string_view in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// The outer none: the child gave no answer (it could not start, was killed,
// or wrote something malformed), so the caller decodes here as before. The
// inner none: the child read the file and found no picture.
std::optional<std::optional<DecodedPicture>> decode_in_child(const fs::path& decoder, const fs::path& file, int fit) {
  std::size_t pixels = fit > 0 ? static_cast<std::size_t>(fit) * static_cast<std::size_t>(fit) : kMaxChildPixels;
  ChildRun run = run_captured(decoder, {kDecodePictureArg, std::to_string(fit), file.string()},
                              kHeaderBytes + pixels * 4, kChildDeadline);
  if (!run.started || run.over_limit) return std::nullopt;
  if (run.exit_code == 1) return std::optional<DecodedPicture>{};
  if (run.exit_code != 0 || run.out.size() < kHeaderBytes) return std::nullopt;
  DecodedPicture pic;
  pic.width = get_u32(run.out);
  pic.height = get_u32(std::string_view(run.out).substr(4));
  if (run.out.size() - kHeaderBytes != static_cast<std::size_t>(pic.width) * pic.height * 4) return std::nullopt;
  pic.bgra = run.out.substr(kHeaderBytes);
  return std::optional<DecodedPicture>{std::move(pic)};
}

class GtkDesktopApps final : public DesktopApps {
 public:
  explicit GtkDesktopApps(std::optional<fs::path> svg_decoder) : svg_decoder_(std::move(svg_decoder)) {}

  std::optional<DesktopEntry> read_entry(const fs::path& file) override {
    Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return std::nullopt;
    DesktopEntry e;
    e.shown = !g_desktop_app_info_get_is_hidden(info.get()) && g_app_info_should_show(G_APP_INFO(info.get()));
    if (const char* name = g_app_info_get_name(G_APP_INFO(info.get()))) e.name = name;
    if (char* icon = g_desktop_app_info_get_string(info.get(), "Icon")) {
      e.icon = icon;
      g_free(icon);
    }
    return e;
  }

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
    if (svg_decoder_ && svg_file(file)) {
      if (auto got = decode_in_child(*svg_decoder_, file, fit)) return *got;
    }
    return decode_here(file, fit);
  }

 private:
  std::optional<fs::path> svg_decoder_;
};

}  // namespace

std::unique_ptr<DesktopApps> make_gtk_desktop_apps(std::optional<fs::path> svg_decoder) {
  return std::make_unique<GtkDesktopApps>(std::move(svg_decoder));
}

int decode_picture_main(int argc, char** argv) {
  constexpr int kBadCall = 2, kNoPicture = 1, kWriteFailed = 3;
  if (argc != 4) return kBadCall;
  char* end = nullptr;
  errno = 0;
  long fit = std::strtol(argv[2], &end, 10);
  if (errno != 0 || end == argv[2] || *end != '\0' || fit < 0 || fit > 65535) return kBadCall;
  auto pic = decode_here(argv[3], static_cast<int>(fit));
  if (!pic) return kNoPicture;
  std::string out;
  out.reserve(kHeaderBytes + pic->bgra.size());
  put_u32(out, pic->width);
  put_u32(out, pic->height);
  out += pic->bgra;
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t put = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return kWriteFailed;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace tavix::platform::gtk
