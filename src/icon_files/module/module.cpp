/*
 * Connects the open dialog and the desktop's pictures to the icon extraction. The command asks for
 * a file, fills an ExtractEnv with folders, the environment lookup and two picture sources, and
 * hands both to extract_icon_from. Each source finds a picture file its own way, then shares
 * picture_ico to decode, check, repair and pack it.
 */
#include "icon_files/module/module.h"

#include <nlohmann/json.hpp>

#include "icon_files/icon_pixels.h"
#include "kernel/commands.h"
#include "pickers/pickers.h"
#include "platform/desktop_apps.h"
#include "platform/shell.h"

namespace tavix::icon_files {
namespace {

namespace fs = std::filesystem;

// What the desktop shows is read at the size of its application icons.
constexpr int kDesktopIconSize = 48;

// Each failed step answers none, so a source reports an unreadable picture just as it reports a
// missing one.
std::optional<std::string> picture_ico(platform::DesktopApps* desktop, const std::optional<fs::path>& file) {
  if (!desktop || !file) return std::nullopt;
  auto pic = desktop->decode(*file, kDesktopIconSize);
  if (!pic) return std::nullopt;
  IconPixels px{pic->width, pic->height, std::move(pic->bgra)};
  // The size check comes before repair_alpha, which trusts the buffer's length.
  if (!pixels_usable(px)) return std::nullopt;
  repair_alpha(px, nullptr);
  return pixels_to_ico(px);
}

}  // namespace

IconSource desktop_type_icon(platform::DesktopApps* desktop) {
  // The lambda keeps the bare pointer, so the desktop object must outlive the returned source.
  return [desktop](const fs::path& file) -> std::optional<std::string> {
    if (!desktop) return std::nullopt;
    return picture_ico(desktop, desktop->type_icon_file(file, kDesktopIconSize));
  };
}

IconSource desktop_entry_icon(platform::DesktopApps* desktop) {
  return [desktop](const fs::path& file) -> std::optional<std::string> {
    if (!desktop) return std::nullopt;
    auto entry = desktop->read_entry(file);
    if (!entry || entry->icon.empty()) return std::nullopt;
    return picture_ico(desktop, desktop->icon_file(entry->icon, kDesktopIconSize));
  };
}

void install(kernel::Wiring& w, ExtractDeps deps) {
  using nlohmann::json;
  w.commands.add(kernel::sync_command(
      "extract_icon_dialog", {}, [deps](const kernel::CallContext& c, const kernel::Args&) -> Result<json> {
        // No picker and a cancelled dialog both answer null, not an error.
        if (!deps.picker) return json(nullptr);
        pickers::OpenRequest req;
        // The owner is named only while the editor window exists; otherwise the request keeps its
        // default.
        if (c.app.shell && c.app.shell->has_window("editor")) req.owner = "editor";
        req.start = deps.start;
        req.filter = platform::FileFilter{"快捷方式与程序", "*.lnk;*.exe;*.desktop"};
        req.title = "从快捷方式或程序提取图标";
        auto chosen = pickers::pick_open_path(*deps.picker, req);
        if (!chosen) return json(nullptr);
        ExtractEnv env;
        env.program_dir = deps.program_dir;
        env.config = kernel::config_dir_of(c.app);
        env.env = deps.env;
        env.type_icon = desktop_type_icon(deps.desktop);
        env.desktop_icon = desktop_entry_icon(deps.desktop);
        TAVIX_ASSIGN_OR_RETURN(got, extract_icon_from(*chosen, env));
        return kernel::json_text(extracted_icon_json(got));
      }));
}

}  // namespace tavix::icon_files
