#pragma once

// The shared native state: the one connection to crm.db behind the
// connection lock, and the portable half of the start-up step.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace crm {

inline constexpr const char* k_poisoned_message = "poisoned lock: another task failed inside";
inline constexpr int k_busy_timeout_ms = 5000;
// The store's file in its data folder.
inline constexpr const char* k_store_file = "crm.db";
// The exit status of crm and crm-bridge when start-up fails.
inline constexpr int k_startup_failure = 101;

class AppState {
public:
    explicit AppState(sql::Connection conn) : m_conn(std::move(conn)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Runs fn with the connection while holding the lock. A CommandError
    // passes through as the command's ordinary failure; anything else that
    // escapes fn marks the lock poisoned before it propagates.
    template <class Fn>
    auto with_connection(Fn&& fn) -> decltype(fn(std::declval<sql::Connection&>())) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return run(fn);
    }

    // The same when the lock is free at once; nothing while another task
    // holds it (a long command on its thread), so a caller on the window's
    // thread never waits for one.
    template <class Fn>
    auto try_with_connection(Fn&& fn) -> std::optional<decltype(fn(std::declval<sql::Connection&>()))> {
        std::unique_lock<std::mutex> guard(m_mutex, std::try_to_lock);
        if (!guard.owns_lock()) return std::nullopt;
        return run(fn);
    }

    bool poisoned() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_poisoned;
    }

private:
    template <class Fn>
    auto run(Fn& fn) -> decltype(fn(std::declval<sql::Connection&>())) {
        if (m_poisoned) throw CommandError(k_poisoned_message);
        try {
            return fn(m_conn);
        } catch (const CommandError&) {
            throw;
        } catch (...) {
            m_poisoned = true;
            throw;
        }
    }

    mutable std::mutex m_mutex;
    bool m_poisoned = false;
    sql::Connection m_conn;
};

// Opens crm.db at path: flags, busy timeout, no PRAGMA.
sql::Connection open_database(const std::filesystem::path& path);

// Creates dir with its parents, opens dir/crm.db and brings its schema to
// this version (creating it in a new store). Throws CommandError with the failure's text.
std::unique_ptr<AppState> open_store(const std::filesystem::path& dir);

} // namespace crm
