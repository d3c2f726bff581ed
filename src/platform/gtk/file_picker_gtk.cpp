// The desktop's native file chooser behind platform::FilePicker. The rules
// (start folder, proposed name, texts, what a result must be) are applied
// before and after by the callers; this file only shows the resolved dialog.
//
// Threads: main thread only (GTK). The dialog runs modally in a nested loop.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/gtk/file_picker_gtk.h"

namespace tavix::platform::gtk {
namespace {
namespace fs = std::filesystem;

class GtkFilePicker final : public FilePicker {
 public:
  explicit GtkFilePicker(std::function<void*(std::string_view)> window_for_label)
      : window_for_label_(std::move(window_for_label)) {}

  std::optional<fs::path> run(const DialogSpec& spec) override {
    std::string name = spec.proposed_name;
    // A save dialog has no default extension of its own: a name typed
    // without one gets it here. When the name with the extension is taken,
    // the dialog is shown again with that name, so replacing it is confirmed
    // like any other overwrite.
    for (int round = 0; round < 4; ++round) {
      auto chosen = show(spec, name);
      if (!chosen || !spec.save || spec.default_ext.empty() || chosen->has_extension()) return chosen;
      fs::path with_ext = *chosen;
      with_ext += "." + spec.default_ext;
      std::error_code ec;
      if (!spec.confirm_overwrite || !fs::exists(with_ext, ec)) return with_ext;
      name = with_ext.filename().string();
    }
    return std::nullopt;
  }

 private:
  GtkWindow* owner(const DialogSpec& spec) const {
    if (!spec.owner || !window_for_label_) return nullptr;
    void* w = window_for_label_(*spec.owner);
    return w && GTK_IS_WINDOW(w) ? GTK_WINDOW(w) : nullptr;
  }

 public:
  void show(const DialogSpec& spec, Chosen done) override {
    GtkFileChooserNative* native = build(spec, spec.proposed_name);
    // Modal for its owner only: the main loop goes on, so a second dialog
    // can open beside this one.
    auto* cb = new Chosen(std::move(done));
    g_signal_connect_data(native, "response", G_CALLBACK(on_response), cb,
                          [](gpointer p, GClosure*) { delete static_cast<Chosen*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer ud) {
    std::optional<fs::path> out;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        out = fs::path(file);
        g_free(file);
      }
    }
    Chosen done = std::move(*static_cast<Chosen*>(ud));
    *static_cast<Chosen*>(ud) = nullptr;
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);  // the reference build() gave; the handler data goes with it
    if (done) done(std::move(out));
  }

  GtkFileChooserNative* build(const DialogSpec& spec, const std::string& proposed_name) const {
    GtkFileChooserAction action = spec.save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : spec.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(spec.title.c_str(), owner(spec), action,
                                                               spec.accept_label.c_str(), spec.cancel_label.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (spec.folder) gtk_file_chooser_set_current_folder(chooser, spec.folder->c_str());
    if (spec.save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, spec.confirm_overwrite ? TRUE : FALSE);
      if (!proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
    }
    if (spec.filter && !spec.patterns.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes the floating reference
      gtk_file_filter_set_name(filter, spec.filter->name.c_str());
      for (const std::string& p : spec.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    return native;
  }

  std::optional<fs::path> show(const DialogSpec& spec, const std::string& proposed_name) const {
    GtkFileChooserNative* native = build(spec, proposed_name);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    std::optional<fs::path> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
        out = fs::path(file);
        g_free(file);
      }
    }
    g_object_unref(native);
    return out;
  }

  std::function<void*(std::string_view)> window_for_label_;
};

}  // namespace

std::unique_ptr<FilePicker> make_gtk_file_picker(std::function<void*(std::string_view label)> window_for_label) {
  return std::make_unique<GtkFilePicker>(std::move(window_for_label));
}

}  // namespace tavix::platform::gtk
