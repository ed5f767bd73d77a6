#pragma once

#include <stdexcept>
#include <string>

namespace crm {

// An ordinary failure of a command: its message is the error string the page
// receives. Anything else thrown out of a command is unexpected.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// The code of the calling thread's last failed system call, in the system's
// own numbering: GetLastError() on Windows, errno elsewhere.
int last_os_error();

// "<system message> (os error N)", the form used for operating-system
// failures, for a code in that same numbering: FormatMessageW's text on
// Windows, strerror's elsewhere.
std::string os_error_text(int code);

} // namespace crm
