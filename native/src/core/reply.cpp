#include "reply.hpp"

#include "json_writer.hpp"
#include "unicode.hpp"

namespace crm {

namespace {

// An error text as a JSON string; JSON text is UTF-8, so a stray byte
// (say from a file name) becomes U+FFFD.
std::string quoted_error(const std::string& text) { return json_quote(to_valid_utf8(text)); }

} // namespace

std::string Reply::to_page_answer() const {
    if (ok) return R"({"ok":true,"value":)" + text + "}";
    return R"({"ok":false,"error":)" + quoted_error(text) + "}";
}

std::string Reply::to_console_line() const {
    if (ok) return R"({"ok":)" + text + "}";
    return R"({"err":)" + quoted_error(text) + "}";
}

} // namespace crm
