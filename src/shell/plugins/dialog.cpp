/*
 * Answers a page's request for a file or folder with GTK's own chooser. The command handler shows
 * the dialog and returns without waiting, so the call stays open meanwhile. Its resolver moves
 * into a heap object that travels with the dialog's response signal, and the response handler
 * answers the call, frees the object and destroys the dialog.
 */
#include <gtk/gtk.h>

#include "src/shell/application.h"
#include "src/shell/plugins/args.h"
#include "src/shell/plugins/plugins.h"

namespace velto::shell::plugins {
namespace {

using nlohmann::json;

struct OpenDialog {
  Resolver resolver;
  bool multiple = false;
};

// The chosen path (or paths with "multiple"), or null when the dialog was cancelled.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // Owns the object again, so it is freed on return whatever the response was. A second run for
  // the same dialog would free it twice; destroying the dialog below ends the signal.
  std::unique_ptr<OpenDialog> open{static_cast<OpenDialog*>(data)};
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* it = files; it; it = it->next) {
      paths.push_back(static_cast<const char*>(it->data));
    }
    // GTK hands over both the list and its strings; `paths` holds copies by now.
    g_slist_free_full(files, g_free);
    if (open->multiple) {
      result = std::move(paths);
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  open->resolver.resolve(result);
}

}  // namespace

void add_dialog_plugin(Application& app) {
  app.add_plugin("dialog", [&app](std::string_view command, Invocation& call) {
    if (command != "open") return false;
    // {title, directory, multiple, defaultPath}.
    const json& args = args_of(call);
    const bool directory = bool_arg(args, "directory");
    const bool multiple = bool_arg(args, "multiple");
    const std::string title =
        text_arg(args, "title").value_or(directory ? "Choose a folder" : "Choose a file");
    Window* parent = app.window(call.window);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent ? parent->gtk_window() : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    // The path is opened as the folder shown first, not preselected as a file.
    if (auto start = text_arg(args, "defaultPath")) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // From here the call can be answered through `open` alone, since its resolver has been moved
    // out.
    auto* open = new OpenDialog{std::move(call.resolver), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    gtk_widget_show(dialog);
    return true;
  });
}

}  // namespace velto::shell::plugins
