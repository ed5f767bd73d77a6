#include "file_write.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "error.hpp"

#if defined(__unix__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace crm {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail_errno(int code) { throw CommandError(os_error_text(code)); }

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    std::random_device random;
    const auto tag = std::to_string(random()) + std::to_string(random());
    return target.parent_path() / ("." + target.filename().string() + "." + tag + ".part");
}

// Flushes the file's data to the disk before it is renamed into place.
void sync_to_disk(std::FILE* file) {
#if defined(__unix__)
    if (::fsync(::fileno(file)) != 0) fail_errno(errno);
#else
    (void)file;
#endif
}

void sync_directory(const std::filesystem::path& dir) {
#if defined(__unix__)
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)dir;
#endif
}

void write_new_file(const std::filesystem::path& path, const std::vector<std::string_view>& pieces) {
    errno = 0;
    File file(std::fopen(path.c_str(), "wbx"));
    if (!file) fail_errno(errno ? errno : EIO);
    for (const std::string_view bytes : pieces) {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) fail_errno(errno ? errno : EIO);
    }
    if (std::fflush(file.get()) != 0) fail_errno(errno ? errno : EIO);
    sync_to_disk(file.get());
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) fail_errno(errno ? errno : EIO);
}

void sync_closed_file(const std::filesystem::path& path) {
#if defined(__unix__)
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) fail_errno(errno);
    const int rc = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (rc != 0) fail_errno(code);
#else
    (void)path;
#endif
}

void replace_with(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write) {
    std::error_code ec;
    const auto existing = std::filesystem::status(target, ec);
    const bool exists = !ec && std::filesystem::exists(existing);
    if (exists) {
        // The same check a plain open for writing would make: a read-only file or a folder is refused.
        errno = 0;
        File probe(std::fopen(target.c_str(), "r+b"));
        if (!probe) fail_errno(errno ? errno : EACCES);
    }

    const auto temporary = temporary_beside(target);
    try {
        write(temporary);
        if (exists) std::filesystem::permissions(temporary, existing.permissions(), ec);
        std::filesystem::rename(temporary, target, ec);
        if (ec) fail_errno(ec.value());
    } catch (...) {
        std::filesystem::remove(temporary, ec);
        throw;
    }
    sync_directory(target.parent_path());
}

} // namespace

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
