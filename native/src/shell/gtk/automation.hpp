#pragma once

// WebDriver support, compiled only into the test build crm-automation: lets
// WebKitWebDriver drive the program's one window. The shipped crm links none
// of this.

#include <chrono>

#include <webkit2/webkit2.h>

#include "core/platform.hpp"
#include "shell/gtk/app_context.hpp"
#include "shell/gtk/window.hpp"

namespace crm::gtk::automation {

// Must run before any web view exists.
void allow(WebKitWebContext* context);

// The test build's window options. CRM_AUTOMATION_NO_BRIDGE=1 leaves the
// bridge global out, to show the page's notice for a missing bridge;
// CRM_TEST_CONTEXT_MENU_LOG=FILE writes each context menu's entries there.
WindowOptions window_options();

// How long a call waits for the desktop's keyring: CRM_TEST_KEYRING_SECONDS
// when set (a whole number), otherwise given.
std::chrono::seconds keyring_limit(std::chrono::seconds given);

// Answers each WebDriver session with the window's own view.
void serve_sessions(WebKitWebContext* context, const AppContext& app, MainWindow& window);

// The test build's save dialog: while CRM_TEST_SAVE_PATH is set it shows
// nothing and answers with that path, or as a cancel when the value is empty;
// without it, the desktop's dialog answers.
class AnsweredSaveDialog : public SaveDialog {
public:
    explicit AnsweredSaveDialog(SaveDialog& desktop) : m_desktop(desktop) {}

    std::optional<std::filesystem::path> choose_save_path(const std::string& default_name,
                                                          const FileFilter& filter) override;

private:
    SaveDialog& m_desktop;
};

// The same for the open dialog, answered from CRM_TEST_OPEN_PATH.
class AnsweredOpenDialog : public OpenDialog {
public:
    explicit AnsweredOpenDialog(OpenDialog& desktop) : m_desktop(desktop) {}

    std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>& filters) override;

private:
    OpenDialog& m_desktop;
};

} // namespace crm::gtk::automation
