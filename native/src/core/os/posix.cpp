// os.hpp on POSIX systems.

#include "core/os/os.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "core/error.hpp"

namespace crm {

namespace {

// The argument is read before the throw unwinds, so an OsFile closed on the way out cannot change
// the code reported.
[[noreturn]] void fail(int code) { throw CommandError(os_error_text(code)); }

// An open file descriptor, closed with the object.
class OsFile {
public:
    explicit OsFile(int fd) : m_fd(fd) {}
    // The source is left at -1, so the descriptor has one owner and is closed once.
    OsFile(OsFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OsFile& operator=(const OsFile&) = delete;
    ~OsFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // Closes early so that the caller sees an error close reports, which the destructor drops.
    // m_fd is cleared first, or the destructor would close the same number again, by then perhaps
    // another file's. Needs a valid descriptor.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

OsFile create_new(const std::filesystem::path& path) {
    // O_EXCL makes an existing name, even a dangling symbolic link, fail with EEXIST; the umask
    // narrows 0666.
    OsFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid()) fail(last_os_error());
    return file;
}

OsFile open_for_reading(const std::filesystem::path& path) {
    OsFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) fail(last_os_error());
    struct stat info {};
    // Opening a folder read-only succeeds on POSIX, so it is turned away here.
    if (::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode)) fail(EISDIR);
    return file;
}

} // namespace

int last_os_error() { return errno; }

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

void make_directories(const std::filesystem::path& dir) {
    const auto fail_at = [&dir](int code) { throw CommandError(path_to_utf8(dir) + ": " + os_error_text(code)); };
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) fail_at(ec.value());
    // create_directories reports no error when a plain file has the name.
    if (!std::filesystem::is_directory(dir, ec)) fail_at(static_cast<int>(std::errc::not_a_directory));
}

// The returned OsFile is a temporary, closed at the end of this statement.
void create_new_file(const std::filesystem::path& path) { create_new(path); }

void check_readable_file(const std::filesystem::path& path) { open_for_reading(path); }

std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    const OsFile file = open_for_reading(path);
    std::string bytes;
    struct stat info {};
    // The size is only an early answer and a reserve; a file that reports 0, as those in /proc do,
    // is still read by the loop.
    if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
        if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[1 << 16];
    // bytes never grows past limit, so limit - bytes.size() cannot wrap. With a limit of 10, a
    // file of 10 bytes passes (10 > 10 is false) and the next read returns 0 and ends the loop.
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(last_os_error());
        if (got == 0) break;
        // A file that grows while it is read, or a device, is cut off here too.
        if (static_cast<std::size_t>(got) > limit - bytes.size()) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool check_writable_if_present(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return false; // nothing there
    // Neither O_CREAT nor O_TRUNC, so the probe leaves the file's content as it is.
    OsFile probe(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    if (!probe.valid()) fail(last_os_error());
    return true;
}

void write_new_file(const std::filesystem::path& path, const std::vector<std::string_view>& pieces) {
    OsFile file = create_new(path);
    for (std::string_view bytes : pieces) {
        // write may take fewer bytes than offered: 4 taken of 10 leaves 6 for the next round.
        while (!bytes.empty()) {
            const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO stands for it; going on could loop forever.
            if (written <= 0) fail(written < 0 ? errno : EIO);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Needs the descriptor still open, so it comes before close.
    if (::fsync(file.get()) != 0) fail(last_os_error());
    if (!file.close()) fail(last_os_error());
}

void flush_closed_file(const std::filesystem::path& path) {
    OsFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) fail(last_os_error());
    if (::fsync(file.get()) != 0) fail(last_os_error());
}

void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, bool existed) {
    if (existed) {
        struct stat info {};
        // The mask drops the file type and keeps the mode bits: 0100640 becomes 0640. Done before
        // the rename, so that target does not appear with the temporary file's mode. A failure
        // here does not stop the replacement.
        if (::stat(target.c_str(), &info) == 0) ::chmod(temporary.c_str(), info.st_mode & 07777);
    }
    // Both names must be on one file system; rename does not copy across two.
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(last_os_error());
    const auto dir = target.parent_path();
    // Flushing the folder makes the new name itself lasting. A bare file name has an empty parent,
    // hence ".". Errors are passed over, as the rename has already happened.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void use_system_time_zone() {}

void keep_out_of_core_files() {
#if defined(__linux__)
    // An exec normally sets the flag back, so a program started from this one has to make the call
    // itself.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace crm
