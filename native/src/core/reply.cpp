#include "core/reply.hpp"

#include <string_view>
#include <utility>

#include "core/json_writer.hpp"
#include "core/unicode.hpp"

namespace crm {

namespace {

// An error text as a JSON string; JSON text is UTF-8, so a stray byte
// (say from a file name) becomes U+FFFD.
std::string quoted_error(const std::string& text) { return json_quote(to_valid_utf8(text)); }

constexpr std::string_view k_page_value = R"({"ok":true,"value":)";

} // namespace

std::string Reply::to_page_answer() const& {
    if (ok) return std::string(k_page_value) + text + "}";
    return R"({"ok":false,"error":)" + quoted_error(text) + "}";
}

std::string Reply::to_page_answer() && {
    if (!ok) return std::as_const(*this).to_page_answer();
    text.insert(0, k_page_value); // within the string's own room when it has some
    text += '}';
    return std::move(text);
}

std::string Reply::to_console_line() const {
    if (ok) return R"({"ok":)" + text + "}";
    return R"({"err":)" + quoted_error(text) + "}";
}

} // namespace crm
