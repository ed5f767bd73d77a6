/*
 * Puts the program's one window under WebDriver control and lets environment variables stand in
 * for a user's answers. The context is first marked as allowing automation; each session that
 * starts is then given the program's name and version, and its request for a web view is met with
 * the window's existing one. The two dialog classes answer from the environment or pass the
 * question to the dialog they wrap.
 */
#include "shell/gtk/automation.hpp"

#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk::automation {

namespace {

// Both pointers are borrowed, so the app data and the window must outlive the signal connection
// that holds this record.
struct Session {
    const AppContext* app;
    MainWindow* window;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Session*>(data)->window->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const AppContext& app = *static_cast<Session*>(data)->app;
    Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    // A string_view need not end in a null character, so the name is copied before it goes to a C
    // function.
    const std::string name(app.product_name);
    webkit_application_info_set_name(info.get(), name.c_str());
    webkit_application_info_set_version(info.get(), app.version_major, app.version_minor, app.version_micro);
    webkit_automation_session_set_application_info(session, info.get());
    // This handler only borrows data; the connection made in serve_sessions owns it.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void free_session(gpointer data, GClosure*) { delete static_cast<Session*>(data); }

} // namespace

void allow(WebKitWebContext* context) { webkit_web_context_set_automation_allowed(context, TRUE); }

WindowOptions window_options() {
    WindowOptions options;
    options.controlled_by_automation = true;
    const char* no_bridge = g_getenv("CRM_AUTOMATION_NO_BRIDGE");
    // Only the exact value "1" leaves the bridge out; unset, empty or "0" keeps it.
    options.inject_bridge = no_bridge == nullptr || std::string(no_bridge) != "1";
    // CRM_TEST_CONTEXT_MENU_LOG names a file that gets one line per context
    // menu: its entries, or "(none)" when none is shown.
    if (const char* log = g_getenv("CRM_TEST_CONTEXT_MENU_LOG")) {
        // The lambda keeps its own copy of the path, and reopens the file for each menu, so every
        // line is written out when the temporary stream closes.
        options.context_menu_watcher = [path = std::string(log)](const std::vector<std::string>& names) {
            std::string line;
            for (const auto& name : names) line += (line.empty() ? "" : " ") + name;
            std::ofstream(path, std::ios::app) << (line.empty() ? "(none)" : line) << '\n';
        };
    }
    return options;
}

std::chrono::seconds keyring_limit(std::chrono::seconds given) {
    const char* seconds = g_getenv("CRM_TEST_KEYRING_SECONDS");
    return seconds == nullptr ? given : std::chrono::seconds(std::stoll(seconds));
}

std::optional<std::filesystem::path> AnsweredSaveDialog::choose_save_path(const std::string& default_name,
                                                                          const FileFilter& filter) {
    const char* answer = g_getenv("CRM_TEST_SAVE_PATH");
    if (answer == nullptr) return m_desktop.choose_save_path(default_name, filter);
    // Set but empty means a cancel, unlike unset, which asks the wrapped dialog.
    if (*answer == '\0') return std::nullopt;
    return std::filesystem::path(answer);
}

std::optional<std::filesystem::path> AnsweredOpenDialog::choose_open_path(const std::vector<FileFilter>& filters) {
    const char* answer = g_getenv("CRM_TEST_OPEN_PATH");
    if (answer == nullptr) return m_desktop.choose_open_path(filters);
    if (*answer == '\0') return std::nullopt;
    return std::filesystem::path(answer);
}

void serve_sessions(WebKitWebContext* context, const AppContext& app, MainWindow& window) {
    // GLib calls free_session once the handler is disconnected or the context is finalized, which
    // ends the Session's life.
    g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), new Session{&app, &window},
                          free_session, GConnectFlags(0));
}

} // namespace crm::gtk::automation
