#pragma once

// The page's first answers, worked out while the web process starts. The page
// opens with get_business, get_today and list_window (its first rows), none with arguments;
// start() computes those three answers on a thread of its own, and each is
// handed to the first call that asks for it, once. Any other call (a write,
// a second call of the same command, a call with arguments) discards every
// answer still held and goes to the dispatcher, as every call after it does.
// An answer is handed over only while the database is as it was when the
// answer was computed: no commit since (SQLite's data_version, read on a
// connection of this object's own, which counts commits by every other one,
// so the check never waits for the store's lock) and the same local date. Today's contacts gone quiet move
// with the clock, so its answer is held only when that list is full: a
// contact that goes quiet later sorts after every listed one.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/dispatch.hpp"

namespace crm::bridge {

class FirstAnswers {
public:
    explicit FirstAnswers(Dispatcher& dispatcher) : m_dispatcher(dispatcher) {}
    FirstAnswers(const FirstAnswers&) = delete;
    FirstAnswers& operator=(const FirstAnswers&) = delete;
    // Stops the work after the answer being computed, and waits for it.
    ~FirstAnswers();

    // Starts computing the three answers; call once, before the page can call.
    void start();
    // Blocks until the computing has ended, whether or not answers are held.
    void wait();

    // A held answer for the first matching call, otherwise the dispatcher's.
    // Until the computing has ended, a call that goes to the dispatcher first
    // waits for it: the dispatcher serves one caller at a time.
    Reply invoke_text(std::string_view command, std::string_view args_json);

    // What the database looks like to the one connection at one moment.
    struct Moment {
        std::int64_t data_version = 0;
        std::string local_date;
        bool operator==(const Moment&) const = default;
    };

private:
    struct Slot {
        explicit Slot(std::string_view name) : command(name) {}
        std::string_view command;
        std::optional<Reply> answer;
        Moment moment; // when answer was computed
        bool settled = false;
    };

    void compute();
    void compute_one(Slot& slot);
    // Discards every held answer and waits until the dispatcher is free.
    void close(std::unique_lock<std::mutex>& lock);
    // Read with m_mutex held; throws when the moment cannot be read.
    Moment now();

    Dispatcher& m_dispatcher;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<Slot, 3> m_slots{Slot("get_business"), Slot("get_today"), Slot("list_window")};
    bool m_open = false;                    // answers may still be handed over
    bool m_running = false;                 // the thread may be inside the dispatcher
    std::optional<sql::Connection> m_watch; // read-only, for now()
    std::jthread m_worker;                  // last: joined before the members it uses go
};

} // namespace crm::bridge
