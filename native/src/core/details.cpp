/*
 * Keeps a contact's labelled details and birthday in their stored form. One table ties each kind
 * of detail to its stored name, its JSON key and the contact field that mirrors the preferred
 * value. Birthdays pass through two steps: parse_birthday rewrites looser spellings, then hands
 * its result to birthday_problem, which alone decides what counts as a stored birthday.
 */
#include "core/details.hpp"

#include <algorithm>

#include "core/fields.hpp"
#include "core/unicode.hpp"

namespace crm {

// info() indexes this table by the enum's number, so the rows must stay in the order of
// DetailKind.
const std::array<DetailKindInfo, k_detail_kinds> k_detail_kinds_info = {{
    {DetailKind::email, "email", "emails", &Contact::email},
    {DetailKind::phone, "phone", "phones", &Contact::phone},
    {DetailKind::address, "address", "addresses", &Contact::address},
}};

const DetailKindInfo& info(DetailKind kind) { return k_detail_kinds_info[static_cast<std::size_t>(kind)]; }

// The pointer leads into the list itself, so it holds only until the list is changed or destroyed.
const Detail* preferred(const std::vector<Detail>& list) {
    const auto it = std::find_if(list.begin(), list.end(), [](const Detail& d) { return d.preferred; });
    return it == list.end() ? nullptr : &*it;
}

void settle_preferred(std::vector<Detail>& list) {
    // Blank values go first, so that a blank one marked preferred cannot take the mark away with
    // it; the choice then falls to a value that stays.
    std::erase_if(list, [](const Detail& d) { return is_blank(d.value); });
    bool seen = false;
    for (Detail& d : list) {
        if (d.preferred && seen) d.preferred = false;
        seen = seen || d.preferred;
    }
    if (!seen && !list.empty()) list.front().preferred = true;
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

int number(std::string_view digits) {
    int n = 0;
    for (const char ch : digits) n = n * 10 + (ch - '0');
    return n;
}

// Without a year, 29 February is a birthday like any other.
bool valid_day(int year, int month, int day) {
    static constexpr int k_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes k_days. Year 0 stands for no year, which skips the
    // leap-year test: 29 February passes without a year and in 2000, but not in 1900.
    if (month < 1 || month > 12 || day < 1 || day > k_days[month - 1]) return false;
    if (year != 0 && month == 2 && day == 29) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return true;
}

std::string two(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

} // namespace

std::optional<std::string> birthday_problem(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string expected = "a birthday is YYYY-MM-DD, or --MM-DD without the year";
    // The length is tested first, which makes the fixed positions after it valid to read.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4)) &&
        all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2))) {
        const int year = number(text.substr(0, 4));
        // Year 0000 is refused here, since valid_day would take 0 as no year.
        if (year < 1 || !valid_day(year, number(text.substr(5, 2)), number(text.substr(8, 2)))) {
            return "no such day: " + std::string(text);
        }
        return std::nullopt;
    }
    if (text.size() == 7 && text.substr(0, 2) == "--" && text[4] == '-' && all_digits(text.substr(2, 2)) &&
        all_digits(text.substr(5, 2))) {
        if (!valid_day(0, number(text.substr(2, 2)), number(text.substr(5, 2))))
            return "no such day: " + std::string(text);
        return std::nullopt;
    }
    return expected;
}

// Blank text and text that is no date both give nothing; a caller that must tell them apart has to
// look at the text itself.
std::optional<std::string> parse_birthday(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // A time after the date says nothing about the day.
    if (const auto t = text.find('T'); t != std::string_view::npos && t >= 6) text = text.substr(0, t);
    std::string digits;
    const bool no_year = text.substr(0, 2) == "--";
    if (no_year) text.remove_prefix(2);
    for (const char ch : text) {
        if (ch == '-') continue;
        if (ch < '0' || ch > '9') return std::nullopt;
        digits += ch;
    }
    std::string out;
    // The dashes are gone from digits, so --0307 and --03-07 both arrive as 0307 and leave as
    // --03-07.
    if (no_year && digits.size() == 4) {
        out = "--" + digits.substr(0, 2) + "-" + digits.substr(2, 2);
    } else if (!no_year && digits.size() == 8 && (text.size() == 8 || text.size() == 10)) {
        out = digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
    } else if (!no_year && text.size() >= 8 && text.size() <= 10 && text[4] == '-') {
        // 1980-3-7: months and days of one digit.
        const auto dash = text.find('-', 5);
        if (dash == std::string_view::npos) return std::nullopt;
        const std::string_view month = text.substr(5, dash - 5), day = text.substr(dash + 1);
        if (month.empty() || month.size() > 2 || day.empty() || day.size() > 2) return std::nullopt;
        // The one-digit parts are padded: 1980-3-7 becomes 1980-03-07.
        out = std::string(text.substr(0, 4)) + "-" + two(number(month)) + "-" + two(number(day));
    } else {
        return std::nullopt;
    }
    // The pieces were only checked for shape so far; this turns away days such as 1980-04-31 and
    // misplaced dashes, as in 1980-3--7.
    if (birthday_problem(out)) return std::nullopt;
    return out;
}

} // namespace crm
