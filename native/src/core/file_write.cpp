#include "core/file_write.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/error.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace crm {

namespace {

[[noreturn]] void fail(int code) { throw CommandError(os_error_text(code)); }

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    std::random_device random;
    std::filesystem::path name(".");
    name += target.filename().native();
    name += "." + std::to_string(random()) + std::to_string(random()) + ".part";
    return target.parent_path() / name;
}

#if defined(_WIN32)

// An open file handle, closed with the object.
class OsFile {
public:
    explicit OsFile(HANDLE handle) : m_handle(handle) {}
    OsFile(OsFile&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    OsFile& operator=(const OsFile&) = delete;
    ~OsFile() {
        if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    bool close() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

OsFile create_new(const std::filesystem::path& path) {
    OsFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail(last_os_error());
    return file;
}

OsFile open_for_reading(const std::filesystem::path& path) {
    // A folder is refused here too: it cannot be opened as a file.
    OsFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail(last_os_error());
    return file;
}

std::optional<std::string> read_all(const OsFile& file, std::size_t limit) {
    std::string bytes;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
        if (static_cast<std::uint64_t>(size.QuadPart) > limit) return std::nullopt;
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char buffer[1 << 16];
    DWORD got = 0;
    do {
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) fail(last_os_error());
        if (got > limit - bytes.size()) return std::nullopt;
        bytes.append(buffer, got);
    } while (got > 0);
    return bytes;
}

// The same check a plain open for writing would make: a read-only file or a folder is refused.
bool probe_writable(const std::filesystem::path& target) {
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return false; // nothing there
    OsFile probe(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) fail(last_os_error());
    return true;
}

// Written, flushed to the disk and closed, or removed and reported.
void write_new_file(const std::filesystem::path& path, const std::vector<std::string_view>& pieces) {
    OsFile file = create_new(path);
    for (std::string_view bytes : pieces) {
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) fail(last_os_error());
            bytes.remove_prefix(written);
        }
    }
    if (!::FlushFileBuffers(file.get())) fail(last_os_error());
    if (!file.close()) fail(last_os_error());
}

void sync_closed_file(const std::filesystem::path& path) {
    OsFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!file.valid()) fail(last_os_error());
    if (!::FlushFileBuffers(file.get())) fail(last_os_error());
}

void replace(const std::filesystem::path& temporary, const std::filesystem::path& target, bool) {
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(last_os_error());
    }
}

#else

class OsFile {
public:
    explicit OsFile(int fd) : m_fd(fd) {}
    OsFile(OsFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OsFile& operator=(const OsFile&) = delete;
    ~OsFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool probe_writable(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return false; // nothing there
    // The same check a plain open for writing would make: a read-only file or a folder is refused.
    OsFile probe(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    if (!probe.valid()) fail(last_os_error());
    return true;
}

OsFile create_new(const std::filesystem::path& path) {
    OsFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid()) fail(last_os_error());
    return file;
}

OsFile open_for_reading(const std::filesystem::path& path) {
    OsFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) fail(last_os_error());
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode)) fail(EISDIR);
    return file;
}

std::optional<std::string> read_all(const OsFile& file, std::size_t limit) {
    std::string bytes;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
        if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[1 << 16];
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

void write_new_file(const std::filesystem::path& path, const std::vector<std::string_view>& pieces) {
    OsFile file = create_new(path);
    for (std::string_view bytes : pieces) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) fail(written < 0 ? errno : EIO);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    if (::fsync(file.get()) != 0) fail(last_os_error());
    if (!file.close()) fail(last_os_error());
}

void sync_closed_file(const std::filesystem::path& path) {
    OsFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) fail(last_os_error());
    if (::fsync(file.get()) != 0) fail(last_os_error());
}

void replace(const std::filesystem::path& temporary, const std::filesystem::path& target, bool existed) {
    if (existed) {
        // The new file keeps the permissions of the one it replaces.
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0) ::chmod(temporary.c_str(), info.st_mode & 07777);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(last_os_error());
    const auto dir = target.parent_path();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

#endif

void replace_with(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write) {
    const bool existed = probe_writable(target);
    const auto temporary = temporary_beside(target);
    try {
        write(temporary);
        replace(temporary, target, existed);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        throw;
    }
}

} // namespace

void create_new_file(const std::filesystem::path& path) { create_new(path); }

void check_readable_file(const std::filesystem::path& path) { open_for_reading(path); }

std::string read_whole_file(const std::filesystem::path& path) {
    return *read_all(open_for_reading(path), std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    return read_all(open_for_reading(path), limit);
}

void write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
    replace_with(target, [&](const std::filesystem::path& temporary) { write_new_file(temporary, {bytes}); });
}

void write_file_replacing(const std::filesystem::path& target, const std::vector<std::string>& pieces) {
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    replace_with(target, [&](const std::filesystem::path& temporary) { write_new_file(temporary, views); });
}

void write_file_replacing(const std::filesystem::path& target,
                          const std::function<void(const std::filesystem::path&)>& write) {
    replace_with(target, [&](const std::filesystem::path& temporary) {
        write(temporary);
        sync_closed_file(temporary);
    });
}

} // namespace crm
