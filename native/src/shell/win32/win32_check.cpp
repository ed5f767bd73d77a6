// crm-win32-check: what the Win32 layer can show without a web view, checked
// from inside a windowed program that carries the program's resources. One
// line per check on standard output; the exit status counts the failures.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "core/os/os.hpp"
#include "core/store.hpp"
#include "shell/win32/data_dir.hpp"
#include "shell/win32/file_dialogs.hpp"

namespace {

// Raised by check alone, and handed back by wmain as the exit status, so 0 means that nothing
// failed.
int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failures;
}

// A resource of this executable, as bytes.
std::string resource(const wchar_t* name, const wchar_t* type) {
    // A null module means the executable itself. A resource that is not found comes back as an
    // empty string, which the callers' comparisons then report as a failure.
    HRSRC found = ::FindResourceW(nullptr, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    // The bytes belong to the loaded module and have no terminator, so the copy takes its length
    // from SizeofResource.
    return data ? std::string(static_cast<const char*>(data), ::SizeofResource(nullptr, found)) : std::string();
}

void check_data_folder() {
    const auto dir = crm::win32::app_data_dir(CRM_APP_ID);
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    // The null test must come first, as a path cannot be built from a null pointer.
    check(appdata != nullptr && dir == std::filesystem::path(appdata) / CRM_APP_ID,
          "the data folder is %APPDATA%\\" CRM_APP_ID ": " + crm::path_to_utf8(dir));
    // The start-up step on it: the folder and crm.db with its seed row.
    auto state = crm::open_store(dir);
    check(std::filesystem::is_regular_file(dir / "crm.db"), "the store opens there and crm.db exists");
}

void check_icon_group() {
    // GRPICONDIR: reserved, type, count; then 14-byte entries (width, height, ..., bit count at 6).
    const std::string group = resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    std::vector<int> sizes, bits;
    if (group.size() >= 6) {
        // Both numbers are little-endian: bytes 06 00 give 6. The unsigned casts keep a byte above
        // 127 from turning negative.
        const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
        // The second condition keeps each entry inside the data: six entries need 6 + 14 * 6 = 90
        // bytes. A shorter group yields fewer sizes and fails the comparison below.
        for (int i = 0; i < count && 6 + 14 * (i + 1) <= static_cast<int>(group.size()); ++i) {
            const unsigned char* entry = reinterpret_cast<const unsigned char*>(group.data()) + 6 + 14 * i;
            // One byte cannot hold 256, so the format writes that width as 0.
            sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
            bits.push_back(entry[6] | entry[7] << 8);
        }
    }
    check(sizes == std::vector<int>{32, 16, 24, 48, 64, 256} && bits == std::vector<int>(6, 32),
          "icon group 32512 holds six 32-bit images of 32, 16, 24, 48, 64 and 256 pixels");
    // The group is only a directory; this loads an actual image through it.
    check(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0) != nullptr,
          "the icon loads at 32 pixels");
}

// Looks up one string under language 0000 and code page 04b0, the pair that the translation check
// expects. The length counts the closing NUL, hence length - 1; a zero length returns early, since
// subtracting from it would wrap around. A missing string gives an empty result.
std::string version_string(const std::vector<char>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!::VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return {};
    return crm::utf8_from_utf16(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
}

// The project's version (CMakeLists.txt) as the version block's two numbers hold it.
constexpr DWORD k_version_ms = DWORD{CRM_VERSION_MAJOR} << 16 | CRM_VERSION_MINOR;
// Each DWORD packs two 16-bit numbers, so version 1.2.3 becomes 0x00010002 and 0x00030000. The low
// half here is the fourth number, zero.
constexpr DWORD k_version_ls = DWORD{CRM_VERSION_PATCH} << 16;

void check_version_block() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A size of 0 means failure: the block stays empty and the read is not attempted.
    std::vector<char> block(::GetFileVersionInfoSizeW(self, nullptr));
    const bool read = !block.empty() && ::GetFileVersionInfoW(self, 0, static_cast<DWORD>(block.size()), block.data());
    check(read, "the version block can be read");
    if (!read) return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW copies nothing: it points fixed into block, which must outlive it. The fields
    // are read only once the call has succeeded.
    check(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr &&
              fixed->dwFileVersionMS == k_version_ms && fixed->dwFileVersionLS == k_version_ls &&
              fixed->dwProductVersionMS == k_version_ms && fixed->dwProductVersionLS == k_version_ls,
          "file and product version " CRM_VERSION ".0");
    WORD* translation = nullptr;
    // Four bytes are exactly one language and code page pair; a second pair would make the length
    // 8 and fail.
    check(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                           &length) &&
              length == 4 && translation[0] == 0x0000 && translation[1] == 0x04b0,
          "translation 0x0000, 0x04b0");
    const std::pair<const wchar_t*, const char*> strings[] = {
        {L"CompanyName", "brindlecove"},    {L"FileDescription", CRM_PRODUCT_NAME}, {L"FileVersion", CRM_VERSION},
        {L"ProductName", CRM_PRODUCT_NAME}, {L"ProductVersion", CRM_VERSION},
    };
    for (const auto& [name, expected] : strings) {
        const std::string value = version_string(block, name);
        check(value == expected, crm::utf8_from_utf16(name) + " is \"" + value + "\"");
    }
}

void check_manifest_and_subsystem() {
    const std::string manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    const char* needed[] = {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "PerMonitorV2",
                            ">UTF-8</activeCodePage>"};
    // The manifest is searched as raw text, not parsed, so a different attribute order or spacing
    // fails too.
    for (const char* text : needed)
        check(manifest.find(text) != std::string::npos, std::string("the manifest has ") + text);
    // The module handle is the address where the image is loaded, which starts with the DOS
    // header. e_lfanew is an offset in bytes from there, hence the char pointer.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(::GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(dos) + dos->e_lfanew);
    check(nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI, "a windowed program (no console)");
}

void check_dialogs() {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    check(SUCCEEDED(com), "COM starts in a single-threaded apartment");
    check(crm::win32::can_create_file_dialogs(), "the save and open dialogs are created with their filters");
    // Only a successful start may be balanced by CoUninitialize, and S_FALSE (already initialised)
    // counts as one.
    if (SUCCEEDED(com)) ::CoUninitialize();
}

} // namespace

int wmain() {
    try {
        check_data_folder();
    } catch (const std::exception& e) {
        // An exception becomes one failed check, so the remaining checks still run.
        check(false, std::string("the data folder: ") + e.what());
    }
    check_icon_group();
    check_version_block();
    check_manifest_and_subsystem();
    check_dialogs();
    std::printf("%d failed\n", failures);
    return failures;
}
