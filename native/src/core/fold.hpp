#pragma once

// How the contact search compares text: both the typed words and the
// searched fields are folded the same way, so "zoe" finds "Zoë", "nunez"
// finds "Núñez", "strasse" finds "Straße", "oconnor" finds "O'Connor".

#include <string>
#include <string_view>
#include <vector>

namespace crm {

// Lower case without accents, the letters without a plain base spelled out
// (ß→ss, ø→o, ł→l, æ→ae), punctuation dropped, every run of white space or
// control characters one space. Invalid UTF-8 bytes count as U+FFFD.
std::string fold_for_search(std::string_view utf8);

// The same letters with punctuation and spaces kept: the key of the name
// orders, so "Émile" sorts among the e's and " Zoe" before "adam".
std::string fold_for_sort(std::string_view utf8);

// The words of a search text, folded: "  Zoë  O'Connor" is {"zoe", "oconnor"}.
std::vector<std::string> search_words(std::string_view typed);

// The digits of text: what a phone number is searched by.
std::string digits_of(std::string_view text);

// True when a search text reads as a phone number: digits with only the
// spaces, brackets, dots, dashes and plus of a written number around them.
bool is_phone_like(std::string_view typed);

} // namespace crm
