// os.hpp on Windows.

#include "core/os/os.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/error.hpp"

namespace crm {

namespace {

// The argument is read before the throw unwinds, so the CloseHandle in an OsFile's destructor
// cannot replace the code reported.
[[noreturn]] void fail(int code) { throw CommandError(os_error_text(code)); }

// An open file handle, closed with the object.
class OsFile {
public:
    explicit OsFile(HANDLE handle) : m_handle(handle) {}
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so that value marks an OsFile
    // that owns nothing.
    OsFile(OsFile&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    OsFile& operator=(const OsFile&) = delete;
    ~OsFile() {
        if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // Lets the caller see a failed close. The member is cleared first, so that the destructor does
    // not close the handle a second time.
    bool close() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

OsFile create_new(const std::filesystem::path& path) {
    // Share mode 0 keeps others from opening the file while it is written; CREATE_NEW fails if the
    // name is taken.
    OsFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail(last_os_error());
    return file;
}

// Sharing read, write and delete lets this open succeed beside a process that is writing the file,
// and lets others rename or delete it meanwhile.
OsFile open_for_reading(const std::filesystem::path& path) {
    // A folder is refused here too: it cannot be opened as a file.
    OsFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail(last_os_error());
    return file;
}

} // namespace

int last_os_error() { return static_cast<int>(::GetLastError()); }

std::string os_error_text(int code) {
    // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the
    // cast of &buffer below and the LocalFree after. IGNORE_INSERTS leaves placeholders such as %1
    // as they are, since no arguments are passed.
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length > 0 ? utf8_from_utf16(std::wstring_view(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    // The system's messages end in CR LF.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    // For a code the system has no text for. The number is unsigned here and signed in the suffix:
    // -1 would read "Unknown error 4294967295 (os error -1)".
    if (message.empty()) message = "Unknown error " + std::to_string(static_cast<unsigned long>(code));
    return message + " (os error " + std::to_string(code) + ")";
}

// Converts in two calls, the first only measuring: "é" is one UTF-16 unit and two bytes. The size
// is passed explicitly, so no terminator is needed or counted. Empty text returns early because
// the system call refuses a length of 0.
std::string utf8_from_utf16(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

// Measures, then converts, as utf8_from_utf16 does; the three bytes of "€" become one unit.
std::wstring utf16_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
    return out;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(utf16_from_utf8(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_from_utf16(path.native()); }

// Compares unit by unit after lowering each, so names of different length differ at once:
// "Store.DB" equals "store.db".
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring x = a.native(), y = b.native();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::towlower(x[i]) != std::towlower(y[i])) return false;
    }
    return true;
}

// CreateDirectoryW on each component in turn, so that a failure carries the
// system's own code (the C runtime behind std::filesystem only sets errno).
void make_directories(const std::filesystem::path& dir) {
    // Starts at the root, which is not created itself: for C:\a\b the calls make C:\a, then
    // C:\a\b. A relative path has an empty root and starts from the current folder.
    std::filesystem::path partial = dir.root_path();
    for (const auto& part : dir.relative_path()) {
        // A trailing separator gives an empty last part.
        if (part.empty()) continue;
        partial /= part;
        if (::CreateDirectoryW(partial.c_str(), nullptr)) continue;
        // Read before GetFileAttributesW, which may overwrite it.
        const DWORD code = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(partial.c_str());
        // The attributes decide, not the code, so a folder that already exists passes whatever
        // reason the system gave for refusing to create it.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        throw CommandError(path_to_utf8(dir) + ": " + os_error_text(static_cast<int>(code)));
    }
}

void create_new_file(const std::filesystem::path& path) { create_new(path); }

void check_readable_file(const std::filesystem::path& path) { open_for_reading(path); }

std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    const OsFile file = open_for_reading(path);
    std::string bytes;
    LARGE_INTEGER size{};
    // An early answer and a reserve only; the loop checks the limit again on the bytes it really
    // gets.
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
        if (static_cast<std::uint64_t>(size.QuadPart) > limit) return std::nullopt;
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char buffer[1 << 16];
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with 0 bytes, so the last round appends nothing and
    // stops. bytes stays within limit, so the subtraction cannot wrap, and a file of exactly limit
    // bytes is returned.
    do {
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) fail(last_os_error());
        if (got > limit - bytes.size()) return std::nullopt;
        bytes.append(buffer, got);
    } while (got > 0);
    return bytes;
}

bool check_writable_if_present(const std::filesystem::path& target) {
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return false; // nothing there
    // OPEN_EXISTING leaves the content alone, while asking for GENERIC_WRITE makes the system
    // refuse a read-only file or a folder.
    OsFile probe(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) fail(last_os_error());
    return true;
}

void write_new_file(const std::filesystem::path& path, const std::vector<std::string_view>& pieces) {
    OsFile file = create_new(path);
    for (std::string_view bytes : pieces) {
        while (!bytes.empty()) {
            // WriteFile takes a 32-bit length. A piece of 4 GiB cast directly would become 0 and
            // the loop would not advance; in chunks of at most 1 GiB it takes four full writes.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) fail(last_os_error());
            bytes.remove_prefix(written);
        }
    }
    // Flushed while the handle is still open, then closed with a check, so that either failure
    // reaches the caller.
    if (!::FlushFileBuffers(file.get())) fail(last_os_error());
    if (!file.close()) fail(last_os_error());
}

void flush_closed_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs a handle with write access, so unlike a plain read this fails on a
    // read-only file. Sharing only reads, it also fails while another handle has the file open for
    // writing.
    OsFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail(last_os_error());
    if (!::FlushFileBuffers(file.get())) fail(last_os_error());
}

void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, bool) {
    // REPLACE_EXISTING lets the move go over a target that is there, and WRITE_THROUGH holds the
    // return until the move is on the disk. Without COPY_ALLOWED a move to another volume fails
    // instead of becoming a copy.
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(last_os_error());
    }
}

void use_system_time_zone() {
    // An empty value removes the variable from the C runtime's environment; _tzset then makes the
    // runtime work out the zone again, so the order matters.
    _wputenv(L"TZ=");
    _tzset();
}

void keep_out_of_core_files() {}

} // namespace crm
