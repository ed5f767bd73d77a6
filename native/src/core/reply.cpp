/*
 * Forms the bridge console's line: a result's JSON goes in as it is, an error is quoted first.
 */
#include "core/reply.hpp"

#include "core/json_writer.hpp"
#include "core/unicode.hpp"

namespace crm {

std::string Reply::error_json() const { return json_quote(to_valid_utf8(text)); }

std::string Reply::to_console_line() const {
    if (ok) return R"({"ok":)" + text + "}";
    return R"({"err":)" + error_json() + "}";
}

} // namespace crm
