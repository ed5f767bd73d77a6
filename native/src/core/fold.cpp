/*
 * Reduces text to a form in which different spellings of a name compare equal, for searching and
 * for sorting, and tells phone-like search text from words. fold makes both forms in one pass over
 * the UTF-8: ASCII bytes are handled directly, other characters are looked up in a sorted table of
 * replacements. search_words splits the folded text, while the two digit functions look at the raw
 * bytes.
 */
#include "core/fold.hpp"

#include <algorithm>
#include <iterator>

#include "core/unicode.hpp"

namespace crm {

namespace {

// An empty text drops the character; a single space makes it count as white space.
struct Folded {
    char32_t cp;
    const char* text;
};

// Sorted by code point (make_fold_table.py writes them in order).
constexpr Folded k_table[] = {
#include "core/fold_table.inc"
};

bool is_combining_mark(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Folding "a - b" for the search gives "a b": the dash is dropped, and the second space finds one
// already there.
void add_space(std::string& out) {
    if (!out.empty() && out.back() != ' ') out += ' ';
}

// keep_punctuation: the sort key's form, where punctuation and each space stay as written.
std::string fold(std::string_view utf8, bool keep_punctuation) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char c = utf8[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            ++i;
            if (c >= 'A' && c <= 'Z') {
                out += static_cast<char>(c - 'A' + 'a');
            } else if (keep_punctuation) {
                out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
            } else if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
                add_space(out);
            } else if (!is_ascii_punctuation(c)) {
                out += c;
            }
            continue;
        }
        const std::size_t start = i;
        const char32_t cp = next_code_point(utf8, i);
        // A letter followed by a separate accent folds like the letter alone, in both forms.
        if (is_combining_mark(cp)) continue;
        const auto* row = std::lower_bound(std::begin(k_table), std::end(k_table), cp,
                                           [](const Folded& f, char32_t key) { return f.cp < key; });
        if (row == std::end(k_table) || row->cp != cp) {
            // U+FFFD written properly takes three bytes, so one byte consumed means an invalid
            // byte, which is replaced. Other characters without a row are copied as they stand.
            if (cp == 0xFFFD && i == start + 1) append_utf8(out, cp);
            else out.append(utf8.substr(start, i - start));
            continue;
        }
        const std::string_view text(row->text);
        // The sort key keeps the original bytes of what the table would drop or turn into a space.
        if (keep_punctuation && (text.empty() || text == " ")) {
            out.append(utf8.substr(start, i - start));
        } else if (text == " ") {
            add_space(out);
        } else {
            out += text;
        }
    }
    if (!keep_punctuation && !out.empty() && out.back() == ' ') out.pop_back();
    if (!keep_punctuation && !out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

} // namespace

std::string fold_for_search(std::string_view utf8) { return fold(utf8, false); }

std::string fold_for_sort(std::string_view utf8) { return fold(utf8, true); }

// Dropped punctuation does not split a word: "jo-ann" gives the one word "joann". Blank text gives
// no words.
std::vector<std::string> search_words(std::string_view typed) {
    std::vector<std::string> words;
    const std::string folded = fold_for_search(typed);
    std::size_t start = 0;
    while (start < folded.size()) {
        std::size_t end = folded.find(' ', start);
        if (end == std::string::npos) end = folded.size();
        if (end > start) words.push_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string digits_of(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

bool is_phone_like(std::string_view typed) {
    bool digit = false;
    for (char c : typed) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != ' ' && c != '(' && c != ')' && c != '.' && c != '+' && c != '-' && c != '\t') return false;
    }
    // Without a digit, text such as "+" or an empty string is not a phone number.
    return digit;
}

} // namespace crm
