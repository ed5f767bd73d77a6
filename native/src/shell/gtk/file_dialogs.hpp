#pragma once

// The desktop's own file dialogs (GtkFileChooserNative, which goes through
// the desktop portal where there is one).

#include <string>

#include <gtk/gtk.h>

#include "core/platform.hpp"

namespace crm::gtk {

class NativeSaveDialog : public SaveDialog {
public:
    // The dialog is modal for parent once one is set.
    void set_parent(GtkWindow* parent) { m_parent = parent; }

    std::optional<std::filesystem::path> choose_save_path(const std::string& default_name,
                                                          const FileFilter& filter) override;

private:
    GtkWindow* m_parent = nullptr;
    // Where the last file was saved, for this run only; the user's Documents
    // folder until then.
    std::string m_last_folder;
};

class NativeOpenDialog : public OpenDialog {
public:
    // The dialog is modal for parent once one is set.
    void set_parent(GtkWindow* parent) { m_parent = parent; }

    std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>& filters) override;

private:
    GtkWindow* m_parent = nullptr;
};

// An open dialog that may be asked for from another thread (an import's
// preview runs on one): the dialog itself is shown on the UI thread, and the
// asking thread waits for the answer.
class MainThreadOpenDialog : public OpenDialog {
public:
    explicit MainThreadOpenDialog(OpenDialog& dialog) : m_dialog(dialog) {}

    std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>& filters) override;

private:
    OpenDialog& m_dialog;
};

} // namespace crm::gtk
