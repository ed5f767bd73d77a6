#pragma once

// The program's one window: a GtkWindow holding the web view that shows the
// embedded page, with the bridge attached and the page guarded.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/first_answers.hpp"
#include "shell/gtk/app_context.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

struct WindowOptions {
    // The view answers a WebDriver session (the test build only).
    bool controlled_by_automation = false;
    // Leaves window.crmBridge out of the page (the test build only).
    bool inject_bridge = true;
    // Told each context menu's entries (the test build only).
    ContextMenuWatcher context_menu_watcher;
};

class MainWindow {
public:
    // context must already carry the page scheme (and, for the test build,
    // allow automation): the web view is created here.
    MainWindow(const AppContext& app, WebKitWebContext* context, bridge::FirstAnswers& commands, WindowOptions options);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    // Shows the window as the application's, loads the start page and runs
    // the application until the window is closed; returns its exit status.
    int run(GtkApplication* application);

    GtkWindow* window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }

    // Closes the window once the page agrees (it may hold unsaved edits and
    // ask the user); a page that cannot answer lets it close. The one way
    // the window closes at the user's request.
    void request_close();

private:
    static void on_close_answer(GObject* view, GAsyncResult* result, gpointer self);

    std::string m_origin;
    std::string m_start_uri;
    Bridge m_bridge;
    GtkWindow* m_window = nullptr;             // owned by GTK as a toplevel
    WebKitWebView* m_view = nullptr;           // owned by m_window
    GObjectPtr<GCancellable> m_close_question; // set while the page is asked
};

} // namespace crm::gtk
