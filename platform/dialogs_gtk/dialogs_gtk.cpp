/*
 * Shows GTK's native file choosers and passes on the user's choice. A pick builds and configures a
 * chooser, then show ties it to its callback in a heap Request and returns without waiting. GTK's
 * main loop later delivers the response, and the handler turns it into a path or none, releases
 * the request and the chooser, and calls back.
 */
#include <gtk/gtk.h>

#include "platform/dialogs_gtk/dialogs_gtk.h"

namespace tw {

namespace {

// Lives from show to the response and owns the chooser's reference, which keeps the dialog alive
// while it is open.
struct Request {
  GtkFileChooserNative* chooser;
  Dialogs::Done done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<Request*>(data);
  std::optional<std::string> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK gives null when the choice has no local file name; the pick then counts as cancelled.
    // The returned string is ours to free.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = name;
      g_free(name);
    }
  }
  // Moved out before the request is deleted, and called last, so the callback may open another
  // dialog without touching this one's state.
  Dialogs::Done done = std::move(request->done);
  g_object_unref(request->chooser);
  delete request;
  done(std::move(answer));
}

void show(GtkFileChooserNative* chooser, Dialogs::Done done) {
  auto* request = new Request{chooser, std::move(done)};
  // Connected before the dialog is shown, so no response can be missed.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class GtkDialogs final : public Dialogs {
 public:
  void pick_folder(const FolderDialogOptions& options, Done done) override {
    // The prompt is the dialog's title: the native chooser has no message line.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.prompt.empty() ? nullptr : options.prompt.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, FALSE);
    gtk_file_chooser_set_local_only(fc, TRUE);
    gtk_file_chooser_set_create_folders(fc, options.can_create_folders ? TRUE : FALSE);
    if (!options.start_folder.empty()) gtk_file_chooser_set_current_folder(fc, options.start_folder.c_str());
    show(chooser, std::move(done));
  }

  void pick_file(const FileDialogOptions& options, Done done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.prompt.empty() ? nullptr : options.prompt.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, FALSE);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (!options.patterns.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, options.filter_name.c_str());
      // Patterns in one filter are alternatives: a file is listed when one of them matches.
      for (const auto& p : options.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    show(chooser, std::move(done));
  }
};

}  // namespace

Dialogs& gtk_dialogs() {
  // Built at the first call and kept until the process exits, so its address can be installed for
  // good.
  static GtkDialogs dialogs;
  return dialogs;
}

}  // namespace tw
