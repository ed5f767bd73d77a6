/*
 * Starts a child with posix_spawnp and talks to it over two pipes, while its standard error goes
 * to a file. Sent bytes go straight to the child's input. Output is gathered in m_buffer, from
 * which take_line cuts one line at a time, and fill_buffer polls and reads only when no whole line
 * is there. m_status stays empty until the child is reaped, and kill, wait, wait_for and the
 * destructor all go by it.
 */
#include "pipe_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace crm::testing {

namespace {

[[noreturn]] void fail_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Writing to a child that was killed must fail with EPIPE, not end the tests.
const bool k_sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

} // namespace

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file,
                 const std::vector<std::string>& extra_env) {
    (void)k_sigpipe_ignored;
    // Index 0 is the read end and 1 the write end. O_CLOEXEC keeps the parent's ends out of the
    // child: one holding in[1] itself would never see its input end. The copies made by dup2 lose
    // the flag.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail_errno("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // These pointers borrow from argv and extra_env, which outlive the spawn call. Both arrays
    // must end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const int rc = ::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
    // Once the parent drops its copies of the child's ends, a read on m_out can report end of
    // output when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
        // posix_spawnp returns its error instead of setting errno, which fail_errno reads.
        errno = rc;
        fail_errno("spawn " + argv[0]);
    }
}

Process::~Process() {
    if (!m_status) {
        kill(SIGKILL);
        wait();
    }
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
}

bool Process::send_line(std::string_view text) {
    std::string data(text);
    data += '\n';
    return send(data);
}

bool Process::send(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A pipe may take only part of the data, so the loop goes on from done.
        const ssize_t n = ::write(m_in, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits up to timeout_ms (-1: no limit) for output and appends it; false at
// the end of output or when the time is up. Interrupted calls are retried.
bool Process::fill_buffer(int timeout_ms) {
    pollfd p{m_out, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {}
    // Zero means the time ran out, below zero a failed poll.
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(m_out, chunk, sizeof chunk)) < 0 && errno == EINTR) {}
    if (n <= 0) return false;
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// With "ab\ncd" buffered this returns "ab" and keeps "cd" for the next read.
std::optional<std::string> Process::take_line() {
    const auto nl = m_buffer.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    std::string line = m_buffer.substr(0, nl);
    m_buffer.erase(0, nl + 1);
    return line;
}

std::optional<std::string> Process::read_line() {
    for (;;) {
        if (auto line = take_line()) return line;
        // Text after the last line feed stays in m_buffer and is not returned as a line.
        if (!fill_buffer(-1)) return std::nullopt;
    }
}

std::optional<std::string> Process::read_line_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (auto line = take_line()) return line;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A line already buffered is returned even past the deadline. The time left is cut to
        // whole milliseconds, so 0.9 ms counts as none.
        if (left.count() <= 0 || !fill_buffer(static_cast<int>(left.count()))) return std::nullopt;
    }
}

void Process::close_input() {
    if (m_in >= 0) ::close(m_in);
    // The -1 keeps the destructor from closing a descriptor number that may by then belong to
    // something else.
    m_in = -1;
}

void Process::kill(int signal) {
    // Once reaped, the pid may be given to another process, so no signal is sent.
    if (!m_status) ::kill(m_pid, signal);
}

int Process::wait() {
    if (m_status) return *m_status;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) fail_errno("waitpid");
    }
    // A child ended by SIGKILL (9) gives 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_status;
}

int Process::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, so this looks every 20 ms.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(SIGKILL);
            // Reaping sets m_status, so a later wait returns the real status, not this -1.
            wait();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *m_status;
}

} // namespace crm::testing
