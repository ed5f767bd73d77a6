/*
 * Fetches the calling thread's last system error code and turns a code into text ending in the
 * number, with one pair of functions for Windows and one for other platforms.
 */
#include "core/error.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/unicode.hpp"
#else
#include <cerrno>
#include <system_error>
#endif

namespace crm {

#if defined(_WIN32)

int last_os_error() { return static_cast<int>(::GetLastError()); }

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast; LocalFree
    // releases it once it is copied.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length > 0 ? utf8_from_utf16(std::wstring_view(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    // The system's messages end in CR LF.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    // Also reached when only line ends were left. The cast drops the sign: -1 gives "Unknown error
    // 4294967295 (os error -1)".
    if (message.empty()) message = "Unknown error " + std::to_string(static_cast<unsigned long>(code));
    return message + " (os error " + std::to_string(code) + ")";
}

#else

int last_os_error() { return errno; }

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

#endif

} // namespace crm
