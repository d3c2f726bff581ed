#include "panels/notebook_paste.h"

#include <chrono>
#include <memory>
#include <utility>

#include "core/log.h"
#include "core/main_thread.h"
#include "json/strict.h"
#include "platform/page_hooks.h"
#include "text/base64.h"

namespace tavix::panels {
namespace {

using namespace std::chrono_literals;

// The owner answers its target list at once; a picture's bytes may come in
// increments, so they get longer. A paste that finds the clipboard busy is
// the engine's.
constexpr std::chrono::milliseconds kTargetsWait = 500ms;
constexpr std::chrono::milliseconds kDataWait = 3000ms;

constexpr std::string_view kImagePrefix = "image/";
constexpr std::string_view kStoredTypes[] = {"image/png",  "image/jpeg", "image/gif",
                                             "image/webp", "image/bmp",  "image/avif"};

// Runs on the blocking pool: the clipboard's reads wait for the main thread.
void take_paste(platform::Shell* shell, platform::ClipboardPort* clipboard, std::string label) {
  std::optional<std::string> picture;
  std::optional<std::string> bytes;
  if (auto targets = clipboard->targets(kTargetsWait)) picture = picture_target(*targets);
  if (picture) bytes = clipboard->data(*picture, kDataWait);
  if (!bytes) {
    // Text, files, nothing, or an owner that did not answer: the engine's
    // paste, as if the program had not been asked.
    (void)shell->post_to_main([shell, label] {
      if (Status st = shell->paste_in_page(label); !st.ok()) log_line("notebook", "paste: " + st.error());
    });
    return;
  }
  if (bytes->size() > kPastePictureLimit) bytes->resize(kPastePictureLimit + 1);
  platform::push_page_hook(shell, platform::HookPush::NotebookPicture,
                           picture_call_args(*bytes, picture_extension(*picture)));
}

}  // namespace

std::optional<std::string> picture_target(const std::vector<std::string>& targets) {
  for (const std::string& t : targets)
    for (std::string_view stored : kStoredTypes)
      if (t == stored) return t;
  for (const std::string& t : targets)
    if (t.size() > kImagePrefix.size() && t.starts_with(kImagePrefix)) return t;
  return std::nullopt;
}

std::string picture_extension(std::string_view type) {
  if (type.starts_with(kImagePrefix)) type.remove_prefix(kImagePrefix.size());
  type = type.substr(0, type.find('+'));
  return type == "jpeg" ? std::string("jpg") : std::string(type);
}

std::string picture_call_args(std::string_view bytes, std::string_view extension) {
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 16 + extension.size());
  out += '"';
  text::base64_append(out, bytes);
  out += "\",";
  // The extension comes from another program's target name: a JSON string,
  // never bare script.
  json::append_string(out, extension);
  return out;
}

Status hook_notebook_paste(NotebookPasteDeps d) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!d.shell || !d.clipboard || !d.runtime) return {};
  return d.shell->set_paste_hook(kNotebookWindow, [d](std::string_view label) {
    TAVIX_ASSERT_MAIN_THREAD();
    std::string l(label);
    if (!d.runtime->spawn_blocking([d, l] { take_paste(d.shell, d.clipboard, l); }))
      (void)d.shell->paste_in_page(l);  // the program is ending: the engine's paste still serves
  });
}

}  // namespace tavix::panels
