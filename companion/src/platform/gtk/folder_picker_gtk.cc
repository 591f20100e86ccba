// The folder dialog as GtkFileChooserNative: the desktop portal's dialog where there is one,
// else GTK's own.

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/gtk/gtk_shell.h"

namespace vc {
namespace {

// Carries the caller's callback through the C signal's user data; choose_folder allocates it and
// on_response takes ownership and frees it.
struct Pending {
    std::function<void(FolderChoice)> done;
};

// Turns the accepted selection into a local path; a file with no local path fails with its URI,
// and no file at all fails too.
FolderChoice chosen_folder(GtkFileChooser* chooser) {
    GFile* file = gtk_file_chooser_get_file(chooser);
    if (file == nullptr) return failure("the dialog gave no folder");
    FolderChoice choice = std::optional<std::filesystem::path>();
    if (char* path = g_file_get_path(file)) {
        choice = std::optional<std::filesystem::path>(path);
        g_free(path);
    } else {
        char* uri = g_file_get_uri(file);
        choice = failure(std::string("the chosen folder is not on this computer's file system: ") + (uri ? uri : ""));
        g_free(uri);
    }
    g_object_unref(file);
    return choice;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);  // exactly one answer
    FolderChoice choice = std::optional<std::filesystem::path>();
    // Every response other than accept, a dismissed dialog included, gives the empty (cancelled)
    // choice.
    if (response == GTK_RESPONSE_ACCEPT) choice = chosen_folder(GTK_FILE_CHOOSER(dialog));
    // Drops the reference from gtk_file_chooser_native_new before done runs.
    g_object_unref(dialog);
    pending->done(std::move(choice));
}

}  // namespace

namespace gtk {

// The parent is the active window only when the default application is a GtkApplication; otherwise
// the dialog has none.
void GtkShell::choose_folder(std::string const& title, std::function<void(FolderChoice)> done) {
    GtkWindow* parent = nullptr;
    if (GApplication* app = g_application_get_default(); app != nullptr && GTK_IS_APPLICATION(app)) {
        parent = gtk_application_get_active_window(GTK_APPLICATION(app));
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace gtk
}  // namespace vc
