#pragma once

// The bridge's GTK half: what WebKitGTK does for the portable bridge
// (bridge/bridge.hpp). The page's bridge script is injected at document
// start in the top frame, around a post function of WebKit's script message
// handler; each message goes to the portable bridge with the view's address;
// answers go back by calling window.crmBridge.receive in the page; the long
// calls' answers come to the UI thread through GLib's main loop.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "bridge/bridge.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

class Bridge final : private bridge::Shell {
public:
    // origin is the page's own origin ("crm://app"); calls arriving while the
    // view shows anything else are refused.
    Bridge(bridge::Commands commands, std::string origin);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    ~Bridge();

    // Registers the message handler on manager, and with inject_global the
    // script that defines window.crmBridge. view is the one view it serves.
    void attach(WebKitUserContentManager* manager, WebKitWebView* view, bool inject_global);

private:
    void post(std::string answer) override;
    void run_on_ui_thread(std::function<void()> task) override;
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
    static void on_view_destroyed(GtkWidget*, gpointer self);

    GObjectPtr<WebKitUserContentManager> m_manager; // held: the view, its other holder, may go first
    WebKitWebView* m_view = nullptr;                // until the view is destroyed
    bridge::Bridge m_bridge; // last: it goes first, waiting for its long calls while the rest is here
};

} // namespace crm::gtk
