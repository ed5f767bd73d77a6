#pragma once

// The command bridge on the shell's side. A script injected at document
// start in the top frame defines window.crmBridge.invoke(command, args); it
// posts {cmd, args} to a reply-capable script message handler, and the
// handler runs the command on the UI thread (a command that reads a whole
// file, on a thread of its own) and always answers with
// {"ok":true,"value":V} or {"ok":false,"error":"text"}. The injected wrapper
// turns that answer into a resolved value or a rejection with the plain string.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <webkit2/webkit2.h>

#include "core/first_answers.hpp"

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

    // Cancels a running sync, then waits for the commands still running on threads of their own.
    ~Bridge();

    // The answer to one message, as JSON text for the injected wrapper; or
    // nothing when the command runs on a thread of its own, which answers
    // reply later from the UI thread.
    std::optional<std::string> answer(JSCValue* message, WebKitScriptMessageReply* reply);

private:
    struct LongCall;
    bool from_own_page() const;
    void start_long(std::string command, std::string args, JSCValue* message, WebKitScriptMessageReply* reply);
    void end_long(std::uint64_t id);

    FirstAnswers& m_commands;
    std::string m_origin;
    WebKitWebView* m_view = nullptr;
    std::mutex m_workers_mutex;
    std::map<std::uint64_t, std::thread> m_workers;
    std::uint64_t m_last_call = 0;
};

} // namespace crm::gtk
