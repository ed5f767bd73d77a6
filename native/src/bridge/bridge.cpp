#include "bridge/bridge.hpp"

#include <exception>
#include <utility>

#include "bridge/origin.hpp"
#include "bridge/request.hpp"
#include "core/dispatch.hpp"
#include "core/secret_memory.hpp"

namespace crm::bridge {

namespace {

// The command's answer; whatever it throws becomes an error answer.
Reply run(const Commands& commands, const std::string& command, const std::string& args) {
    try {
        return commands(command, args);
    } catch (const std::exception& e) {
        return Reply::error(e.what());
    } catch (...) {
        return Reply::error("internal error");
    }
}

} // namespace

Bridge::Bridge(Commands commands, std::string origin, Shell& shell)
    : m_commands(std::move(commands)), m_origin(std::move(origin)), m_shell(shell) {}

Bridge::~Bridge() {
    m_alive.reset();
    // A sync waiting on a slow server would hold the window's closing for minutes: it stops now, keeping what it
    // applied.
    static_cast<void>(run(m_commands, "sync_cancel", ""));
    const std::lock_guard lock(m_workers_mutex);
    for (auto& [key, worker] : m_workers) worker.join();
}

void Bridge::receive(std::string message, std::string_view page_uri) {
    Request request = read_request(message);
    wipe(message); // it may have held a password
    if (!request.id) return;
    std::optional<Reply> reply;
    try {
        if (!is_own_origin(page_uri, m_origin)) {
            reply = Reply::error("refused: not the program's own page");
        } else if (!request.is_call) {
            reply = Reply::error("invalid bridge message");
        } else if (!Dispatcher::is_long_running(request.command)) {
            reply = run(m_commands, request.command, request.args);
        } else {
            start_long(*request.id, std::move(request.command), std::move(request.args));
        }
    } catch (const std::exception& e) {
        reply = Reply::error(e.what()); // no thread was started: the answer is given here
    }
    wipe(request.args);
    if (reply) m_shell.post(page_answer(*request.id, std::move(*reply)));
}

void Bridge::start_long(CallId id, std::string command, std::string args) {
    const std::lock_guard lock(m_workers_mutex);
    const std::uint64_t key = ++m_last_worker;
    // The entry first: once the thread runs, nothing here may fail and leave it unjoined.
    const auto entry = m_workers.try_emplace(key).first;
    try {
        entry->second = std::thread([this, key, id, alive = std::weak_ptr(m_alive), command = std::move(command),
                                     args = std::move(args)]() mutable {
            std::string answer;
            try {
                answer = page_answer(id, run(m_commands, command, args));
            } catch (...) {
                answer = page_answer(id, Reply::error("internal error"));
            }
            wipe(args);
            // The answer goes back on the UI thread, which owns the page.
            m_shell.run_on_ui_thread([key, alive = std::move(alive), answer = std::move(answer)]() mutable {
                const std::shared_ptr<Bridge*> bridge = alive.lock();
                if (!bridge) return; // the window has gone, and the page with it
                (*bridge)->m_shell.post(std::move(answer));
                (*bridge)->end_long(key);
            });
        });
    } catch (...) {
        m_workers.erase(entry);
        throw;
    }
}

void Bridge::end_long(std::uint64_t key) {
    std::thread worker;
    {
        const std::lock_guard lock(m_workers_mutex);
        const auto it = m_workers.find(key);
        if (it == m_workers.end()) return;
        worker = std::move(it->second);
        m_workers.erase(it);
    }
    worker.join(); // it has handed its answer over and is ending
}

} // namespace crm::bridge
