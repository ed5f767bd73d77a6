/*
 * Decides what an imported file is and hands its text to the matching reader. read_contacts
 * settles the encoding and rejects empty or binary input, then looks for a vCard's opening line
 * and takes everything else as CSV. deliver gives a nameless record a name before it reaches the
 * sink.
 */
#include "core/import/read.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/error.hpp"
#include "core/import/text.hpp"
#include "core/unicode.hpp"

namespace crm::import {

namespace {

bool starts_with_vcard(std::string_view text) {
    constexpr std::string_view begin = "begin:vcard";
    const auto start = text.find_first_not_of(" \t\r\n");
    // substr stops at the end of the text, so a shorter text fails on its length.
    return start != std::string_view::npos && equals_ascii_nocase(text.substr(start, begin.size()), begin);
}

} // namespace

std::string with_thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right so that earlier positions stay correct: 1234567 becomes 1234,567 and
    // then 1,234,567.
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

void deliver(Sink& sink, std::int64_t line, Contact& contact) {
    NameFrom from = NameFrom::name;
    if (is_blank(contact.name)) {
        const std::pair<const std::string*, NameFrom> fallbacks[] = {{&contact.company, NameFrom::company},
                                                                     {&contact.email, NameFrom::email},
                                                                     {&contact.phone, NameFrom::phone}};
        for (const auto& [fallback, source] : fallbacks) {
            if (!is_blank(*fallback)) {
                // Changes the caller's contact, which the sink then receives with the borrowed
                // name.
                contact.name = *fallback;
                from = source;
                break;
            }
        }
    }
    if (is_blank(contact.name)) {
        sink.problem(line, "no name, company, e-mail or phone: not imported", true);
        return;
    }
    sink.record(line, contact, from);
}

Format read_contacts(std::string_view bytes, Sink& sink) {
    // UTF-16 is converted first; any other text keeps its bytes, so that a
    // vCard's CHARSET can still say how each value is written.
    const std::size_t utf8_mark = utf8_mark_length(bytes);
    const std::optional<std::string> marked = from_marked_utf16(bytes);
    // text may point into marked, which therefore has to live until the reader returns.
    const std::string_view text = marked ? std::string_view(*marked) : bytes.substr(utf8_mark);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        throw CommandError("the file is empty: it holds no contacts");
    }
    // Checked after the conversion, since plain letters in UTF-16 contain zero bytes.
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        throw CommandError("the file is neither CSV nor vCard: it holds binary data");
    }
    if (starts_with_vcard(text)) {
        read_vcard(text, sink);
        return Format::vcard;
    }
    // Converted text is UTF-8 already and needs no check.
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
