/*
 * Checks the names a server gives for control characters and length, and makes such a value fit to
 * show. The three checks share one helper and differ in their limit and in what they say of an
 * empty value.
 */
#include "core/sync/server_values.hpp"

namespace crm::sync {

namespace {

bool has_control(std::string_view value) {
    for (const char ch : value) {
        // Without the cast, bytes from 0x80 up could be negative and UTF-8 text would count as
        // control characters.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

std::optional<std::string> problem(std::string_view value, std::size_t most, const char* what) {
    if (has_control(value)) return std::string("its ") + what + " holds a control character";
    // The limit itself is allowed: an href of 4096 bytes passes, one of 4097 does not.
    if (value.size() > most) return std::string("its ") + what + " is longer than " + std::to_string(most) + " bytes";
    return std::nullopt;
}

} // namespace

std::optional<std::string> href_problem(std::string_view href) {
    if (href.empty()) return "it has no address";
    return problem(href, k_max_href_bytes, "address");
}

// Unlike an href, an ETag or token may be empty.
std::optional<std::string> etag_problem(std::string_view etag) { return problem(etag, k_max_etag_bytes, "ETag"); }

bool token_usable(std::string_view token) { return !problem(token, k_max_token_bytes, "token"); }

std::string shown(std::string_view value) {
    constexpr std::size_t k_most = 80;
    std::string out;
    for (const char ch : value.substr(0, k_most)) {
        const auto byte = static_cast<unsigned char>(ch);
        out += byte < 0x20 || byte == 0x7f ? '?' : ch;
    }
    // Not cut inside a UTF-8 sequence.
    while (value.size() > k_most && !out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
        out.pop_back();
    // Drops the lead byte too, so the last character goes even if it was whole: 78 letters and a
    // two-byte "é", with more after, show the 78 letters and "…".
    if (value.size() > k_most && !out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return value.size() > k_most ? out + "…" : out;
}

} // namespace crm::sync
