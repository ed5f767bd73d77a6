/*
 * Writes the input to a file, runs the program with its three standard streams on files, waits for
 * it and reads the two output files back. Files instead of pipes mean that neither side can block
 * on a full pipe, however much is written. run_process does the file work, and spawn_and_wait has
 * one version for Windows and one for POSIX, both returning only after the program has ended.
 */
#include "run_process.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/os/os.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
extern char** environ;
#endif

namespace crm::testing {

namespace {

// Binary mode keeps line ends as the program wrote them. A file that cannot be opened reads as an
// empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

#if defined(_WIN32)

// One argument quoted the way CommandLineToArgvW and the C runtime split it.
std::wstring quote(const std::wstring& arg) {
    // Backslashes are special only before a quote, so a run of them is held back until the next
    // character is known. Before a quote the run is doubled and one more added: a\"b becomes
    // "a\\\"b". Before other characters it stays as it is.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::filesystem::path& path, bool write) {
    // The TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle = ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                                        write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a stream file for the process");
    return handle;
}

int spawn_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
    // By convention the first word of the command line is the program itself, which becomes
    // argv[0].
    std::wstring command_line = quote(program.native());
    for (const auto& arg : args) command_line += L" " + quote(path_from_utf8(arg).native());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(in, false);
    startup.hStdOutput = inheritable(out, true);
    startup.hStdError = inheritable(err, true);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The TRUE
    // passes on inheritable handles; the parent's copies are closed right after, whether or not
    // the start succeeded.
    const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(startup.hStdInput);
    ::CloseHandle(startup.hStdOutput);
    ::CloseHandle(startup.hStdError);
    if (!started) throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

#else

int spawn_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child, directly as descriptors 0, 1 and 2, so the parent has
    // none to close.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv needs writable char pointers, so the arguments are copied. owned must not change once
    // the pointers are taken, since growth would move the strings.
    std::vector<std::string> owned{program.native()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failure = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) throw std::runtime_error("posix_spawn failed: " + std::to_string(failure));
    int raw = 0;
    // A signal can interrupt the wait; only that case is tried again.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    // Ending by a signal gives -1 here, unlike Process::wait, which gives 128 plus the signal
    // number.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

#endif

} // namespace

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::string& input, const std::filesystem::path& scratch) {
    // The names are fixed, so another run in the same scratch folder overwrites them. Runs at the
    // same time need a folder each.
    const auto in = scratch / "stdin.txt", out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // program opens it.
    std::ofstream(in, std::ios::binary) << input;
    const int status = spawn_and_wait(program, args, in, out, err);
    return {status, slurp(out), slurp(err)};
}

} // namespace crm::testing
