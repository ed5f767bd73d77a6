#pragma once

// Support for the fault tests: real crm-bridge processes driven one JSON
// line at a time, a temporary folder per test, and a plain SQLite
// connection standing in for "another tool".

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace crm::fault {

using nlohmann::json;

// The crm-bridge executable under test (set by the build).
std::string bridge_path();

// A new empty folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A child process with its standard input and output on pipes and its
// standard error in a file. Killed and reaped when destroyed.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file,
            const std::vector<std::string>& extra_env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Writes text and a line feed; false once the child's input is closed.
    bool send_line(std::string_view text);
    // The next output line without its line feed; nothing at end of output.
    std::optional<std::string> read_line();
    // Nothing when no whole line arrives before the deadline.
    std::optional<std::string> read_line_until(std::chrono::steady_clock::time_point deadline);
    void close_input();
    void kill(int signal);
    // Exit status, or 128 + signal number when a signal ended it.
    int wait();
    // Like wait, but kills the child (and reports failure as -1) after timeout.
    int wait_for(std::chrono::milliseconds timeout);
    pid_t pid() const { return m_pid; }

private:
    bool fill_buffer(int timeout_ms);
    std::optional<std::string> take_line();
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

// crm-bridge DIR, with requests and answers as JSON.
class Bridge {
public:
    // prefix goes before the executable (e.g. setpriv and its options).
    explicit Bridge(const std::filesystem::path& dir, const std::vector<std::string>& prefix = {},
                    const std::string& executable = bridge_path());

    // Sends {"cmd":..,"args":..,"dialog":..}; returns the parsed answer line,
    // or null when the process ended first.
    json call(const std::string& cmd, const std::optional<json>& args = std::nullopt,
              const std::optional<std::string>& dialog = std::nullopt);
    // Sends a line exactly as given and parses the answer.
    json call_raw(std::string_view line);

    Process& process() { return m_process; }
    std::string stderr_text() const;

private:
    std::filesystem::path m_stderr;
    Process m_process;
};

std::string request_line(const std::string& cmd, const std::optional<json>& args,
                         const std::optional<std::string>& dialog = std::nullopt);

// A connection of its own to a database file, as another tool would open it.
class Db {
public:
    explicit Db(const std::filesystem::path& file, int busy_timeout_ms = 5000);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql);
    // Every row of a query, each column as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    std::string scalar(const std::string& sql);
    sqlite3* handle() { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// The system's text for an errno value, as export errors carry it.
std::string os_error(int code);

} // namespace crm::fault
