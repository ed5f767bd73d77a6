/*
 * Parses a message's header block with GMime and copies the wanted fields into a plain
 * MailHeaders, so no GMime object outlives parse_headers. Values are cleaned on the way: addresses
 * and marker headers are trimmed, subject and Message-ID become one line of valid UTF-8. GMime is
 * started before its first use, and a header that yields no message gives a default MailHeaders.
 */
#include "core/mail/headers.hpp"

#include <memory>
#include <mutex>

#include <gmime/gmime.h>

#include "core/unicode.hpp"

namespace crm::mail {

namespace {

// For objects whose reference the holder owns. What GMime's getters return here is borrowed and
// must not go into an Owned.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

void start_gmime() {
    // GMime's tables are made once for the process; g_mime_init itself is not safe to call twice at once.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// A missing header and a blank one both give "", so callers cannot tell them apart.
std::string trimmed(const char* value) {
    if (value == nullptr) return {};
    std::string_view text(value);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Every mailbox of the list, the members of groups ("Team: a@x, b@y;") included.
void addresses_of(InternetAddressList* list, std::vector<std::string>& out, int depth = 0) {
    // Groups can hold groups: lists at depths 0 to 4 are read and deeper ones skipped, which
    // bounds the recursion.
    if (list == nullptr || depth > 4) return;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const std::string email = trimmed(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
            // Repeated addresses are kept, in header order.
            if (!email.empty()) out.push_back(email);
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            addresses_of(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out, depth + 1);
        }
    }
}

// One line of valid UTF-8: control characters become spaces, runs of them one.
std::string one_line(const char* value) {
    const std::string valid = to_valid_utf8(value == nullptr ? "" : value);
    std::string out;
    for (const char ch : valid) {
        const bool control = static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
        if (control || ch == ' ') {
            // A space is written only after some other character, so "\tRe:\r\n  hi " gives "Re:
            // hi" once the last one is popped.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += ch;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

} // namespace

MailHeaders parse_headers(std::string_view header) {
    start_gmime();
    MailHeaders out;
    // The three owners are released in reverse order: message, parser, then stream.
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(header.data(), header.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return out;
    // Seconds since 1970 in UTC, the header's offset taken into account; without a date, out.date
    // stays as it was made.
    if (GDateTime* date = g_mime_message_get_date(message.get())) out.date = g_date_time_to_unix(date);
    addresses_of(g_mime_message_get_from(message.get()), out.from);
    addresses_of(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), out.to);
    addresses_of(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), out.cc);
    addresses_of(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_BCC), out.bcc);
    out.subject = one_line(g_mime_message_get_subject(message.get()));
    out.message_id = one_line(g_mime_message_get_message_id(message.get()));
    auto* object = GMIME_OBJECT(message.get());
    // The header's presence is enough, whatever its value.
    out.list = g_mime_object_get_header(object, "List-Id") != nullptr;
    out.precedence = trimmed(g_mime_object_get_header(object, "Precedence"));
    out.auto_submitted = trimmed(g_mime_object_get_header(object, "Auto-Submitted"));
    return out;
}

} // namespace crm::mail
