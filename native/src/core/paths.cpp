#include "core/paths.hpp"

#include <system_error>

#include "core/error.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/unicode.hpp"
#endif

namespace crm {

namespace {

[[noreturn]] void fail(const std::filesystem::path& dir, int code) {
    throw CommandError(path_to_utf8(dir) + ": " + os_error_text(code));
}

} // namespace

#if defined(_WIN32)

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(utf16_from_utf8(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_from_utf16(path.native()); }

// CreateDirectoryW on each component in turn, so that a failure carries the
// system's own code (the C runtime behind std::filesystem only sets errno).
void make_directories(const std::filesystem::path& dir) {
    std::filesystem::path partial = dir.root_path();
    for (const auto& part : dir.relative_path()) {
        if (part.empty()) continue;
        partial /= part;
        if (::CreateDirectoryW(partial.c_str(), nullptr)) continue;
        const DWORD code = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(partial.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        fail(dir, static_cast<int>(code));
    }
}

#else

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

void make_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) fail(dir, ec.value());
    // create_directories reports no error when a plain file has the name.
    if (!std::filesystem::is_directory(dir, ec)) fail(dir, static_cast<int>(std::errc::not_a_directory));
}

#endif

} // namespace crm
