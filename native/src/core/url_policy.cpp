/*
 * Sorts an address by the text before its first colon and returns a refusal message, or nothing
 * when the address may be opened. A mailto or tel remainder is checked character by character in
 * its own helper, while http and https pass on the scheme alone. The address itself is never
 * rewritten.
 */
#include "core/url_policy.hpp"

#include <array>
#include <cctype>

namespace crm {

namespace {

std::string lower(std::string_view text) {
    std::string out;
    for (const char ch : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// What a percent-encoded address may hold as it is: letters, digits, the
// characters that encodeURIComponent leaves alone, and the at sign.
bool plain_in_address(char ch) {
    // The character functions take an unsigned char value; a negative char, as in UTF-8 text,
    // would be undefined behaviour.
    const auto byte = static_cast<unsigned char>(ch);
    return std::isalnum(byte) != 0 || std::string_view("-._~!*'()@").find(ch) != std::string_view::npos;
}

std::optional<std::string> mail_refusal(std::string_view address) {
    constexpr const char* k_only =
        "a mailto address is one percent-encoded e-mail address, with no query, header or line break";
    if (address.empty()) return "a mailto address needs an e-mail address";
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (plain_in_address(address[i])) continue;
        // In "a%4" the percent sign is at 1 and 1 + 2 reaches the size 3, so it is refused before
        // a digit past the end is read.
        if (address[i] != '%' || i + 2 >= address.size() || hex_value(address[i + 1]) < 0 ||
            hex_value(address[i + 2]) < 0) {
            return k_only;
        }
        // The mail program decodes the address: a control character would be a line break in a header.
        const int byte = hex_value(address[i + 1]) * 16 + hex_value(address[i + 2]);
        // "%0A" gives 0 * 16 + 10 = 10 and is refused; "%20" gives 32 and passes.
        if (byte < 0x20 || byte == 0x7f) return k_only;
        i += 2;
    }
    return std::nullopt;
}

std::optional<std::string> phone_refusal(std::string_view number) {
    bool digit = false;
    for (const char ch : number) {
        if (ch >= '0' && ch <= '9') {
            digit = true;
        } else if (std::string_view("+-.()").find(ch) == std::string_view::npos) {
            return "a tel address holds only a phone number's digits, plus signs, dashes, dots and brackets";
        }
    }
    // An empty number, or one of dashes, dots and brackets alone, is refused here.
    if (!digit && number.find('+') == std::string_view::npos) return "a tel address needs a phone number";
    return std::nullopt;
}

} // namespace

std::optional<std::string> url_refusal(std::string_view url) {
    const auto colon = url.find(':');
    // Without a colon the scheme stays empty, matches none of the names below and is refused.
    const std::string scheme = colon == std::string_view::npos ? std::string() : lower(url.substr(0, colon));
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : url.substr(colon + 1);
    if (scheme == "mailto") return mail_refusal(rest);
    if (scheme == "tel") return phone_refusal(rest);
    if (scheme == "http" || scheme == "https") return std::nullopt;
    return "only mailto, tel, http and https addresses are opened";
}

} // namespace crm
