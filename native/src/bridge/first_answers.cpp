#include "bridge/first_answers.hpp"

#include <nlohmann/json.hpp>

#include "core/commands/today.hpp"

namespace crm::bridge {

namespace {

// Only a full list of contacts gone quiet stays the same as time passes.
bool lasts(std::string_view command, const Reply& answer) {
    if (!answer.ok) return false; // errors are left for the call to meet itself
    if (command != "get_today") return true;
    const auto report = nlohmann::json::parse(answer.text, nullptr, false);
    return report.is_object() && report.contains("cold") && report["cold"].size() == today::k_max_quiet;
}

} // namespace

FirstAnswers::~FirstAnswers() {
    const std::lock_guard lock(m_mutex);
    m_open = false;
}

void FirstAnswers::start() {
    const std::lock_guard lock(m_mutex);
    if (m_running || m_open) return;
    m_open = true;
    m_running = true;
    m_worker = std::jthread([this] { compute(); });
}

void FirstAnswers::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_running; });
}

void FirstAnswers::compute() {
    try {
        const std::string file =
            m_dispatcher.state().with_connection([](sql::Connection& conn) { return conn.file_name(); });
        auto watch = sql::Connection::open_read_only(file, 0); // a busy file is a moment not known
        const std::lock_guard lock(m_mutex);
        m_watch = std::move(watch);
    } catch (...) {
        // Without a way to tell what changed nothing is held; every call goes to the dispatcher.
    }
    for (Slot& slot : m_slots) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_open) break;
        }
        compute_one(slot);
    }
    const std::lock_guard lock(m_mutex);
    m_running = false;
    for (Slot& slot : m_slots) slot.settled = true;
    m_changed.notify_all();
}

void FirstAnswers::compute_one(Slot& slot) {
    std::optional<Moment> before;
    try {
        const std::lock_guard lock(m_mutex);
        before = now();
    } catch (...) {}
    std::optional<Reply> answer;
    if (before) answer = m_dispatcher.invoke_text(slot.command, "");
    const std::lock_guard lock(m_mutex);
    try {
        // A commit while the command ran: the answer may be from either side of it.
        if (answer && now() == *before && lasts(slot.command, *answer) && m_open) {
            slot.answer = std::move(answer);
            slot.moment = *before;
        }
    } catch (...) {
        // Nothing is held; the page's call asks the dispatcher and meets any failure there.
    }
    slot.settled = true;
    m_changed.notify_all();
}

Reply FirstAnswers::invoke_text(std::string_view command, std::string_view args_json) {
    {
        std::unique_lock lock(m_mutex);
        if (m_open) {
            Slot* slot = nullptr;
            for (Slot& s : m_slots)
                if (s.command == command && args_json.empty()) slot = &s; // the page sends these without arguments
            if (slot) {
                m_changed.wait(lock, [slot] { return slot->settled; });
                if (slot->answer) {
                    std::optional<Moment> moment;
                    try {
                        moment = now();
                    } catch (const CommandError&) {
                        // What changed cannot be told: the command itself answers.
                    }
                    if (moment == slot->moment) {
                        Reply held = std::move(*slot->answer);
                        slot->answer.reset();
                        return held;
                    }
                }
            }
            close(lock);
        }
    }
    return m_dispatcher.invoke_text(command, args_json);
}

void FirstAnswers::close(std::unique_lock<std::mutex>& lock) {
    m_open = false;
    for (Slot& slot : m_slots) slot.answer.reset();
    m_changed.wait(lock, [this] { return !m_running; });
}

FirstAnswers::Moment FirstAnswers::now() {
    if (!m_watch) throw CommandError("no connection to tell the moment");
    auto stmt = m_watch->prepare("SELECT (SELECT data_version FROM pragma_data_version()), date('now','localtime')");
    if (!stmt.step()) throw CommandError("no moment");
    return Moment{stmt.read_int(0), stmt.read_text(1)};
}

} // namespace crm::bridge
