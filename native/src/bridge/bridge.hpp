#pragma once

// The command bridge between the page and the commands, the same for every
// shell. The page's bridge script (script.hpp) posts one message per call;
// the shell hands each message here with the address of the page that sent
// it (receive), and the bridge answers each call exactly once through the
// shell's post, with the call's id: a value, or an error for an unknown
// command, a bad argument, a thrown exception, a page of another origin. A
// command that may take long (Dispatcher::is_long_running) runs on a thread
// of its own, and its answer goes back on the UI thread, so answers may come
// in any order. A shell supplies only what it alone can do (Shell).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/answer.hpp"
#include "core/reply.hpp"

namespace crm::bridge {

class Shell {
public:
    // Hands one answer (bridge/answer.hpp's text) to the page's
    // crmBridge.receive. Called on the UI thread.
    virtual void post(std::string answer) = 0;
    // Runs task on the UI thread, after what runs there now. Called from
    // the long calls' threads; a task that never runs (the program ends
    // first) holds nothing that must be given back.
    virtual void run_on_ui_thread(std::function<void()> task) = 0;

protected:
    ~Shell() = default;
};

// Runs one command with its args text ("" for none); in the program, the
// page's first answers in front of the dispatcher.
using Commands = std::function<Reply(std::string_view command, std::string_view args_json)>;

class Bridge {
public:
    // origin is the page's own ("crm://app"); shell outlives the bridge.
    Bridge(Commands commands, std::string origin, Shell& shell);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    // Cancels a running sync, then waits for the commands still running on
    // threads of their own. Their answers are not posted: the page is going.
    ~Bridge();

    // A message arrived from the page at page_uri; on the UI thread. A
    // message that names no id (no call of the bridge script's) is dropped.
    void receive(std::string message, std::string_view page_uri);

private:
    void start_long(CallId id, std::string command, std::string args);
    void end_long(std::uint64_t worker);

    Commands m_commands;
    std::string m_origin;
    Shell& m_shell;
    std::mutex m_workers_mutex;
    std::map<std::uint64_t, std::thread> m_workers;
    std::uint64_t m_last_worker = 0;
    // Held by the bridge alone; the tasks a long call hands to the UI thread
    // see through it whether the bridge is still there.
    std::shared_ptr<Bridge*> m_alive = std::make_shared<Bridge*>(this);
};

} // namespace crm::bridge
