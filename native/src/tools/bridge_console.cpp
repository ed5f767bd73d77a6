/*
 * Turns one line of JSON text into one line of answer text. answer_line checks the shape of the
 * request, gives the scripted dialog the path it names, runs the command through the dispatcher
 * and then wipes the parsed arguments. A malformed line gets an error answer, not an exception.
 */
#include "tools/bridge_console.hpp"

#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/os/os.hpp"

namespace crm::console {

namespace {

std::string error_line(std::string text) { return Reply::error(std::move(text)).to_console_line(); }

// The test-only fault: a step that fails unexpectedly while it holds the lock.
std::string run_fault(AppState& state) {
    try {
        state.with_connection([](sql::Connection&) -> int { throw std::logic_error("injected fault"); });
    } catch (const std::exception& e) {
        return error_line(e.what());
    }
    return error_line("fault did not fail");
}

} // namespace

std::optional<std::string> ReportingOpener::open(const std::string& url) {
    m_log << "open " << url << std::endl;
    return std::nullopt;
}

std::string answer_line(Dispatcher& dispatcher, ScriptedDialog& dialog, const std::string& line) {
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return error_line("each line must be one JSON object");

    if (const auto fault = request.find("fault"); fault != request.end()) {
        if (*fault == "panic") return run_fault(dispatcher.state());
        return error_line("unknown fault");
    }

    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return error_line("the line has no \"cmd\" string");

    // The dialog outlives the request: without this reset, a request that names no path would get
    // the previous one.
    dialog.answer.reset();
    if (const auto path = request.find("dialog"); path != request.end() && path->is_string()) {
        dialog.answer = path_from_utf8(path->get_ref<const std::string&>());
    }

    const auto args = request.find("args");
    // Absent arguments are passed as a null pointer, distinct from a JSON null.
    const Reply reply = dispatcher.invoke(cmd->get_ref<const std::string&>(), args == request.end() ? nullptr : &*args);
    if (args != request.end()) wipe_password_arg(*args);
    return reply.to_console_line();
}

} // namespace crm::console
