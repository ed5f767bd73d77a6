#pragma once

// Paths as text. Paths arrive as UTF-8 (in JSON and on the command line)
// and leave as UTF-8 on every system. The narrow-string forms of
// std::filesystem::path read and write the ANSI code page on Windows, so
// the conversion is made here instead.

#include <filesystem>
#include <string>
#include <string_view>

namespace crm {

// On Windows the UTF-8 text converted to UTF-16 (an invalid sequence becomes
// U+FFFD); elsewhere the bytes as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// On Windows the UTF-16 name converted to UTF-8 (an unpaired surrogate
// becomes U+FFFD); elsewhere the path's bytes as they are, which need not be
// UTF-8. This is also the form SQLite opens a file by.
std::string path_to_utf8(const std::filesystem::path& path);

// Creates dir with every missing parent; a folder that is already there is
// no error, anything else standing at the name is. Throws CommandError
// "<dir>: <system message> (os error N)".
void make_directories(const std::filesystem::path& dir);

} // namespace crm
