#pragma once

// The core's operating-system code behind one interface: posix.cpp and
// win32.cpp implement it, and the build takes the one for its system. The
// rest of the core calls these and includes no system header of its own.
// Failures throw CommandError with the system's message, "(os error N)"
// after it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crm {

// Errors.

// The code of the calling thread's last failed system call, in the system's
// own numbering: GetLastError() on Windows, errno elsewhere.
int last_os_error();

// "<system message> (os error N)", the form used for operating-system
// failures, for a code in that same numbering: FormatMessageW's text on
// Windows, strerror's elsewhere.
std::string os_error_text(int code);

// Paths as text. Paths arrive as UTF-8 (in JSON and on the command line)
// and leave as UTF-8 on every system. The narrow-string forms of
// std::filesystem::path read and write the ANSI code page on Windows, so
// the conversion is made here instead.

// On Windows the UTF-8 text converted to UTF-16 (an invalid sequence becomes
// U+FFFD); elsewhere the bytes as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// On Windows the UTF-16 name converted to UTF-8 (an unpaired surrogate
// becomes U+FFFD); elsewhere the path's bytes as they are, which need not be
// UTF-8. This is also the form SQLite opens a file by.
std::string path_to_utf8(const std::filesystem::path& path);

// True when the two names are one as the system's file names compare:
// Windows' ignore case, elsewhere the bytes decide.
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates dir with every missing parent; a folder that is already there is
// no error, anything else standing at the name is. Throws CommandError
// "<dir>: <system message> (os error N)".
void make_directories(const std::filesystem::path& dir);

// Files.

// Creates an empty file at path, where nothing may stand yet.
void create_new_file(const std::filesystem::path& path);
// Refuses, with the system's message, a path that does not name a file this
// process may read (a folder included).
void check_readable_file(const std::filesystem::path& path);
// The file's bytes, or nothing when it holds more than limit bytes;
// failures as check_readable_file reports them.
std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit);

// False when nothing stands at target; true when a file this process may
// write does; anything else (a read-only file, a folder) is refused, with
// the same check a plain open for writing would make.
bool check_writable_if_present(const std::filesystem::path& target);
// Creates path, where nothing may stand yet, with the pieces one after the
// other, flushed to the disk and closed.
void write_new_file(const std::filesystem::path& path, const std::vector<std::string_view>& pieces);
// Flushes a complete, closed file to the disk.
void flush_closed_file(const std::filesystem::path& path);
// Renames temporary over target in one step, and makes the rename itself
// lasting. When target existed, the new file keeps its permissions.
void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, bool existed);

// The process.

// Makes the C runtime's local time, which SQLite's 'localtime' reads, the
// system's own time zone. On Windows the C runtime takes a TZ variable as a
// POSIX rule ("EST5EDT") and reads a zone name, as Wine and MSYS shells pass
// it on ("Europe/Paris"), as UTC; without the variable it asks the system.
// Elsewhere TZ is the system's own way of naming the zone: nothing changes.
void use_system_time_zone();

// Makes the process not dumpable (no core file, no other process of the
// user reading its memory): prctl(PR_SET_DUMPABLE, 0) on Linux; nothing
// elsewhere. Called first thing by each program that may hold the password.
void keep_out_of_core_files();

#if defined(_WIN32)
// Windows' UTF-16 and UTF-8, converted by the system; an unpaired surrogate
// or an invalid byte sequence becomes U+FFFD.
std::string utf8_from_utf16(std::wstring_view text);
std::wstring utf16_from_utf8(std::string_view text);
#endif

} // namespace crm
