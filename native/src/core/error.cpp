#include "error.hpp"

#include <system_error>

namespace crm {

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

} // namespace crm
