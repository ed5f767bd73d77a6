/*
 * Runs GTK's native file choosers and returns the chosen local path, or nothing when the user
 * gives none. The save and open dialogs share add_filter and run, and the save dialog also
 * remembers its last folder. MainThreadOpenDialog wraps another open dialog and carries a call
 * from a worker thread to the default main loop, blocking the worker until the answer is there.
 */
#include "shell/gtk/file_dialogs.hpp"

#include <condition_variable>
#include <mutex>

#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

namespace {

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
    GtkFileFilter* file_filter = gtk_file_filter_new(); // floating: the chooser takes it
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    // A filter without extensions matches every file; otherwise "csv" becomes the pattern "*.csv".
    if (filter.extensions.empty()) gtk_file_filter_add_pattern(file_filter, "*");
    for (const std::string& extension : filter.extensions) {
        const std::string pattern = "*." + extension;
        gtk_file_filter_add_pattern(file_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
}

// A dialog that cannot be shown answers with something other than accept.
std::optional<std::filesystem::path> run(GtkFileChooserNative* dialog) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // This call spins a main loop of its own, so other events are handled while the dialog is
    // open.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    GCharPtr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (!filename) return std::nullopt; // a location that is not a local file
    return std::filesystem::path(filename.get());
}

// The user's Documents folder (XDG user directories), else the home folder.
std::string documents_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // The user's settings can name a folder that does not exist, hence the test.
    if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
    return g_get_home_dir();
}

} // namespace

std::optional<std::filesystem::path> NativeSaveDialog::choose_save_path(const std::string& default_name,
                                                                        const FileFilter& filter) {
    // The new dialog's reference belongs to the caller, not to the parent window, so adopt
    // releases it on return.
    auto dialog = adopt(gtk_file_chooser_native_new(nullptr, m_parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string folder = m_last_folder.empty() ? documents_folder() : m_last_folder;
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, default_name.c_str());
    add_filter(chooser, filter);
    auto chosen = run(dialog.get());
    // A cancel keeps the remembered folder; after saving "/a/b.csv" the next dialog opens in "/a".
    if (chosen) m_last_folder = chosen->parent_path().string();
    return chosen;
}

std::optional<std::filesystem::path> NativeOpenDialog::choose_open_path(const std::vector<FileFilter>& filters) {
    auto dialog = adopt(gtk_file_chooser_native_new(nullptr, m_parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& filter : filters) add_filter(chooser, filter);
    return run(dialog.get());
}

std::optional<std::filesystem::path> MainThreadOpenDialog::choose_open_path(const std::vector<FileFilter>& filters) {
    // Here an exception from the dialog reaches the caller, whereas through the main loop it
    // becomes no answer.
    if (g_main_context_is_owner(g_main_context_default())) return m_dialog.choose_open_path(filters);
    // Lives on the waiting thread's stack and refers to its arguments, which holds only because
    // this method does not return before done is set.
    struct Call {
        OpenDialog& dialog;
        const std::vector<FileFilter>& filters;
        std::optional<std::filesystem::path> chosen;
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    } call{m_dialog, filters, std::nullopt, {}, {}, false};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            std::optional<std::filesystem::path> chosen;
            // An exception must not cross GLib's C frames, and it would also skip setting done,
            // leaving the caller waiting forever.
            try {
                chosen = c->dialog.choose_open_path(c->filters);
            } catch (...) {
                // A dialog that fails is a dialog not answered.
            }
            const std::lock_guard lock(c->mutex);
            c->chosen = std::move(chosen);
            c->done = true;
            // Notified with the lock held, so the waiter cannot return and destroy the condition
            // variable while it is still in use.
            c->done_changed.notify_all();
            return G_SOURCE_REMOVE;
        },
        &call);
    // Locked only after the invoke, because GLib may run the function at once on this thread when
    // no other owns the context, and the function takes the same mutex.
    std::unique_lock lock(call.mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    call.done_changed.wait(lock, [&call] { return call.done; });
    return std::move(call.chosen);
}

} // namespace crm::gtk
