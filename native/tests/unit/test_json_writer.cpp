// JSON string escaping, against nlohmann's encoder: every ASCII byte, and a
// two-byte character, at every offset of text longer than two blocks of eight,
// in a string alone and as an object's key and value.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"

namespace crm::testing {
namespace {

TEST(JsonQuote, EscapesAsTheJsonRulesSayAtEveryOffset) {
    const std::string filler = "abcdefghijklmnopqrs";
    std::vector<std::string> specials;
    for (int byte = 0; byte < 0x80; ++byte) specials.emplace_back(1, static_cast<char>(byte));
    specials.emplace_back("\xc3\xa9"); // é
    for (const std::string& special : specials) {
        for (std::size_t at = 0; at <= filler.size(); ++at) {
            std::string text = filler;
            text.insert(at, special);
            const std::string quoted = nlohmann::json(text).dump();
            ASSERT_EQ(json_quote(text), quoted) << "byte " << int(special[0]) << " at " << at;
            // A member, as the key and its value, written after another.
            JsonWriter members;
            members.begin_object().field("k", "").field(text, "v").field("k", text).end_object();
            ASSERT_EQ(members.take(), R"({"k":"",)" + quoted + R"(:"v","k":)" + quoted + "}")
                << "byte " << int(special[0]) << " at " << at;
        }
    }
    EXPECT_EQ(json_quote(""), "\"\"");
}

} // namespace
} // namespace crm::testing
