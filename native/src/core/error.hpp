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

} // namespace crm
