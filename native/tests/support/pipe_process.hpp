#pragma once

// A child process driven line by line over pipes (POSIX: posix_spawn, poll).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crm::testing {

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
    // Writes the bytes as they are.
    bool send(std::string_view data);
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

} // namespace crm::testing
