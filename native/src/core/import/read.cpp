#include "read.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "error.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace crm::import {

namespace {

bool starts_with_vcard(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    constexpr std::string_view begin = "begin:vcard";
    if (text.size() - start < begin.size()) return false;
    for (std::size_t i = 0; i < begin.size(); ++i) {
        char ch = text[start + i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != begin[i]) return false;
    }
    return true;
}

} // namespace

void deliver(Sink& sink, std::int64_t line, Contact& contact) {
    if (is_blank(contact.name)) {
        for (const std::string* fallback : {&contact.company, &contact.email, &contact.phone}) {
            if (!is_blank(*fallback)) {
                contact.name = *fallback;
                break;
            }
        }
    }
    if (is_blank(contact.name)) {
        sink.problem(line, "no name, company, e-mail or phone: not imported", true);
        return;
    }
    sink.record(line, contact);
}

Format read_contacts(std::string_view bytes, Sink& sink) {
    // UTF-16 is converted first; any other text keeps its bytes, so that a
    // vCard's CHARSET can still say how each value is written.
    const std::size_t utf8_mark = utf8_mark_length(bytes);
    const std::optional<std::string> marked = utf8_mark ? std::nullopt : from_marked_text(bytes);
    const std::string_view text = marked ? std::string_view(*marked) : bytes.substr(utf8_mark);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        throw CommandError("the file is empty: it holds no contacts");
    }
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        throw CommandError("the file is neither CSV nor vCard: it holds binary data");
    }
    if (starts_with_vcard(text)) {
        read_vcard(text, sink);
        return Format::vcard;
    }
    if (marked || is_utf8(text)) {
        read_csv(text, sink);
    } else if (utf8_mark) {
        read_csv(to_valid_utf8(text), sink); // marked as UTF-8: a bad sequence is a fault, not another encoding
    } else {
        read_csv(windows_1252_to_utf8(text), sink);
    }
    return Format::csv;
}

} // namespace crm::import
