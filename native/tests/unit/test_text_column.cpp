#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands/text_column.hpp"

using crm::commands::find_word;
using crm::commands::TextColumn;

TEST(TextColumn, FindsEachTextThatHoldsAWordOnce) {
    const std::string pad(20, 'x'); // long enough for sixteen places to be compared at once
    struct Case {
        std::vector<std::string> texts;
        std::string word;
        std::vector<TextColumn::Slot> found;
    };
    const Case cases[] = {
        {{"smi", "th"}, "smith", {}}, // never across the end of one text and the start of the next
        {{pad + "smi", "th" + pad}, "smith", {}},
        {{"smith", pad + " smith smith", "", "smit", "h"}, "smith", {0, 1}},
        {{"", "a", pad}, "", {0, 1, 2}},
        {{"ab", pad + "ab"}, "ab", {0, 1}},
        {{"x", "ab", pad, "ab"}, "ab", {1, 3}}, // at the very start of a text after one without it
        {{"ab"}, "abc", {}},
        {{"ab", "ab"}, std::string("b") + TextColumn::k_text_end + "a", {}},
    };
    for (const auto& c : cases) {
        TextColumn column;
        for (const auto& text : c.texts) column.add(text);
        std::vector<TextColumn::Slot> found;
        column.find_all(c.word, [&](TextColumn::Slot slot) { found.push_back(slot); });
        EXPECT_EQ(found, c.found) << c.word << " in " << c.texts.size() << " texts, the first " << c.texts[0];
        for (std::size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(column.text(static_cast<TextColumn::Slot>(i)), c.texts[i]);
    }
    TextColumn column;
    EXPECT_THROW(column.add(std::string("a") + TextColumn::k_text_end), std::invalid_argument);
}

// Texts and words of two letters, so that near misses abound, each text a view with more letters
// after it: find_word gives the place std::string_view::find gives, from every place.
TEST(TextColumn, FindsAWordWhereStringViewFindDoes) {
    std::mt19937 random(7);
    const auto letters = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "ab"[random() % 2];
        return s;
    };
    for (std::size_t size = 0; size < 70; ++size) {
        const std::string held = letters(size + 20);
        const std::string_view text = std::string_view(held).substr(0, size);
        for (const std::size_t n : {1, 2, 3, 5, 17, 33}) {
            for (int round = 0; round < 4; ++round) {
                const std::string word = letters(n);
                for (std::size_t from = 0; from <= size + 1; ++from) {
                    ASSERT_EQ(find_word(text, word, from), text.find(word, from))
                        << "\"" << word << "\" in \"" << text << "\" from " << from;
                }
            }
        }
    }
}
