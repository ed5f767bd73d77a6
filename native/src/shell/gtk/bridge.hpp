#pragma once

// The command bridge on the shell's side. A script injected at document
// start in the top frame defines window.crmBridge.invoke(command, args); it
// posts {cmd, args} to a reply-capable script message handler, and the
// handler runs the command on the UI thread and always answers with
// {"ok":true,"value":V} or {"ok":false,"error":"text"}. The injected wrapper
// turns that answer into a resolved value or a rejection with the plain string.

#include <string>

#include <webkit2/webkit2.h>

#include "first_answers.hpp"

namespace crm::gtk {

class Bridge {
public:
    // origin is the page's own origin ("crm://app"); calls arriving while the
    // view shows anything else are refused.
    // commands: the dispatcher, by way of the page's first answers.
    Bridge(FirstAnswers& commands, std::string origin);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registers the message handler on manager, and with inject_global the
    // script that defines window.crmBridge. view is the one view it serves.
    void attach(WebKitUserContentManager* manager, WebKitWebView* view, bool inject_global);

    // The answer to one message, as JSON text for the injected wrapper.
    std::string answer(JSCValue* message);

private:
    bool from_own_page() const;

    FirstAnswers& m_commands;
    std::string m_origin;
    WebKitWebView* m_view = nullptr;
};

} // namespace crm::gtk
