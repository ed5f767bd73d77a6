/*
 * Finds the user's roaming application data folder and appends the identifier to it, without
 * creating the directory.
 */
#include "shell/win32/data_dir.hpp"

#include <stdexcept>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/os/os.hpp"

namespace crm::win32 {

std::filesystem::path app_data_dir(std::string_view identifier) {
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    // The buffer is freed whether or not the call succeeded.
    const std::filesystem::path roaming = SUCCEEDED(result) ? std::filesystem::path(folder) : std::filesystem::path();
    ::CoTaskMemFree(folder);
    // Thrown only after the path was copied and the buffer freed, so neither outcome leaks it.
    if (FAILED(result)) {
        throw std::runtime_error("no roaming application data folder: " + os_error_text(static_cast<int>(result)));
    }
    return roaming / path_from_utf8(identifier);
}

} // namespace crm::win32
