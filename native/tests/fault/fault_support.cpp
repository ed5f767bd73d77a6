#include "fault_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace crm::fault {

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Writing to a child that was killed must fail with EPIPE, not end the tests.
const bool k_sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

} // namespace

std::string bridge_path() { return CRM_BRIDGE_PATH; }

TempDir::TempDir() {
    (void)k_sigpipe_ignored;
    std::string pattern = (std::filesystem::temp_directory_path() / "crm-fault-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail_errno("mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file,
                 const std::vector<std::string>& extra_env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail_errno("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const int rc = ::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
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
    std::size_t done = 0;
    while (done < data.size()) {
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
    while ((ready = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(m_out, chunk, sizeof chunk)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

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
        if (!fill_buffer(-1)) return std::nullopt;
    }
}

std::optional<std::string> Process::read_line_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (auto line = take_line()) return line;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill_buffer(static_cast<int>(left.count()))) return std::nullopt;
    }
}

void Process::close_input() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
}

void Process::kill(int signal) {
    if (!m_status) ::kill(m_pid, signal);
}

int Process::wait() {
    if (m_status) return *m_status;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) fail_errno("waitpid");
    }
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_status;
}

int Process::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(SIGKILL);
            wait();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *m_status;
}

namespace {

std::filesystem::path stderr_file_for(const std::filesystem::path& dir) {
    static std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path base = dir.parent_path().empty() ? std::filesystem::temp_directory_path() : dir.parent_path();
    return base / ("bridge-" + std::to_string(random()) + ".stderr");
}

std::vector<std::string> bridge_argv(const std::filesystem::path& dir, const std::vector<std::string>& prefix,
                                     const std::string& executable) {
    std::vector<std::string> argv = prefix;
    argv.push_back(executable);
    argv.push_back(dir.string());
    return argv;
}

} // namespace

Bridge::Bridge(const std::filesystem::path& dir, const std::vector<std::string>& prefix, const std::string& executable)
    : m_stderr(stderr_file_for(dir)), m_process(bridge_argv(dir, prefix, executable), m_stderr) {}

std::string request_line(const std::string& cmd, const std::optional<json>& args, const std::optional<std::string>& dialog) {
    json request{{"cmd", cmd}};
    if (args) request["args"] = *args;
    if (dialog) request["dialog"] = *dialog;
    return request.dump();
}

json Bridge::call(const std::string& cmd, const std::optional<json>& args, const std::optional<std::string>& dialog) {
    return call_raw(request_line(cmd, args, dialog));
}

json Bridge::call_raw(std::string_view line) {
    if (!m_process.send_line(line)) return nullptr;
    const auto answer = m_process.read_line();
    if (!answer) return nullptr;
    return json::parse(*answer);
}

std::string Bridge::stderr_text() const { return read_file(m_stderr); }

Db::Db(const std::filesystem::path& file, int busy_timeout_ms) {
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        throw std::runtime_error("open " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(m_db, busy_timeout_ms);
}

Db::~Db() { sqlite3_close(m_db); }

void Db::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

std::vector<std::vector<std::string>> Db::rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(m_db));
    }
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                row.emplace_back("NULL");
            } else {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
        }
        out.push_back(std::move(row));
    }
    const std::string message = sqlite3_errmsg(m_db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + message);
    return out;
}

std::string Db::scalar(const std::string& sql) {
    const auto all = rows(sql);
    return all.empty() || all[0].empty() ? "<no row>" : all[0][0];
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

} // namespace crm::fault
