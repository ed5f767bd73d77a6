#include "shell/win32/opener.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "core/os/os.hpp"

namespace crm::win32 {

std::optional<std::string> ShellOpener::open(const std::string& url) {
    const std::wstring address = utf16_from_utf8(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box of its own: a failure goes back to the page as text.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return os_error_text(last_os_error());
    return std::nullopt;
}

} // namespace crm::win32
