// Cards as phones and other programs write them, read and written back after
// an edit elsewhere in the card: every property the edit did not touch goes
// back as the card had it, line for line.

#include <gtest/gtest.h>

#include <functional>

#include "core/import/vcard_write.hpp"
#include "core/sync/card_merge.hpp"
#include "core/sync/first_match.hpp"
#include "files.hpp"

namespace crm::testing {
namespace {

std::string card_file(const std::string& name) { return read_file(std::string(CRM_UNIT_FIXTURES) + "/cards/" + name); }

// Each property as raw text (group, parameters, value, folds and line end).
std::vector<std::string> properties(const std::string& card) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < card.size()) {
        std::size_t end = start;
        do {
            const auto newline = card.find('\n', end);
            end = newline == std::string::npos ? card.size() : newline + 1;
        } while (end < card.size() && (card[end] == ' ' || card[end] == '\t'));
        out.push_back(card.substr(start, end - start));
        start = end;
    }
    return out;
}

std::vector<std::string> without(const std::vector<std::string>& lines, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::string name = sync::property_name(line);
        if (std::find(names.begin(), names.end(), name) == names.end()) out.push_back(line);
    }
    return out;
}

constexpr const char* k_now = "20270104T091500Z";

std::string written_back(const std::string& server, const Contact& edited) {
    return sync::merge_card(server, edited, k_now);
}

struct Edit {
    const char* what;
    std::function<void(Contact&)> apply;
    std::vector<std::string> touches; // the properties the edit may change
};

const Edit k_tag{"a tag", [](Contact& c) { c.tags += c.tags.empty() ? "vip" : ", vip"; }, {"CATEGORIES"}};
const Edit k_note{"the note", [](Contact& c) { c.notes = "Asked for a quote"; }, {"NOTE"}};

struct Case {
    const char* file;
    const Edit& edit;
};

class CardFidelity : public ::testing::TestWithParam<Case> {};

TEST_P(CardFidelity, AnEditElsewhereLeavesEveryOtherPropertyAsTheCardHadIt) {
    const std::string original = card_file(GetParam().file);
    const auto read = sync::read_card(original);
    ASSERT_TRUE(read) << GetParam().file;
    Contact c = *read;
    GetParam().edit.apply(c);
    const std::string back = written_back(original, c);
    std::vector<std::string> may_differ = GetParam().edit.touches;
    may_differ.push_back("REV");
    EXPECT_EQ(without(properties(back), may_differ), without(properties(original), may_differ))
        << GetParam().file << " after an edit of " << GetParam().edit.what << ":\n"
        << back;
    const auto again = sync::read_card(back);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tags, c.tags);
    EXPECT_EQ(again->notes, c.notes);
    EXPECT_EQ(*again->details, *c.details);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardFidelity,
                         ::testing::Values(Case{"iphone.vcf", k_tag}, Case{"davx5.vcf", k_tag},
                                           Case{"thunderbird.vcf", k_note}, Case{"cardbook.vcf", k_tag},
                                           Case{"nextcloud.vcf", k_note}, Case{"google.vcf", k_tag}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

struct Reading {
    const char* file;
    DetailKind kind;
    std::vector<std::string> labels; // of each detail of the kind, in card order
    const char* birthday;
};

// Labels from Apple's X-ABLabel forms, the user's own text in a group's
// label, and TYPE values; birthdays without a year in each form they come in.
TEST(CardReading, LabelsAndBirthdaysAreReadAsTheCardMeansThem) {
    const Reading readings[] = {
        {"iphone.vcf", DetailKind::email, {"Assistant", "home"}, "--07-19"},
        {"iphone.vcf", DetailKind::phone, {"mobile", "other"}, "--07-19"},
        {"davx5.vcf", DetailKind::phone, {"mobile", "work", "Night shift"}, "--07-19"},
        {"google.vcf", DetailKind::phone, {"mobile", "Office"}, "--07-19"},
        {"nextcloud.vcf", DetailKind::phone, {"home", "mobile"}, "1985-04-12"},
        {"thunderbird.vcf", DetailKind::phone, {"work", "mobile"}, "1980-02-29"},
    };
    for (const Reading& r : readings) {
        const auto c = sync::read_card(card_file(r.file));
        ASSERT_TRUE(c) << r.file;
        std::vector<std::string> labels;
        for (const Detail& d : c->details->of(r.kind)) labels.push_back(d.label);
        EXPECT_EQ(labels, r.labels) << r.file;
        EXPECT_EQ(c->details->birthday, r.birthday) << r.file;
    }
    // khard's own label: a TYPE of its own making beside the group's label, which is the one meant.
    const auto khard = sync::read_card("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nN:;Ann;;;\r\n"
                                       "itemtel1.TEL;TYPE=X-Assistant:555\r\nitemtel1.X-ABLABEL:Assistant\r\n"
                                       "BDAY;X-APPLE-OMIT-YEAR=1900:1900-03-01\r\nEND:VCARD\r\n");
    ASSERT_TRUE(khard);
    EXPECT_EQ(khard->details->of(DetailKind::phone).at(0).label, "Assistant");
    EXPECT_EQ(khard->details->birthday, "--03-01");
    const auto marked =
        sync::read_card("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nTEL;TYPE=X-Night shift:555\r\nEND:VCARD\r\n");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->details->of(DetailKind::phone).at(0).label, "Night shift");
}

// A first sync that pairs a contact with a phone's card holds one place once:
// the contact's address as typed and the card's structured one, joined.
TEST(CardReading, TheSamePlaceWrittenTwoWaysIsOneAddress) {
    const auto card = sync::read_card(card_file("iphone.vcf"));
    ASSERT_TRUE(card);
    for (const char* typed : {"Storgatan 1\n111 22 Stockholm\nSweden", "storgatan 1, stockholm 111 22, sweden",
                              "Storgatan 1, Stockholm, 111 22, Sweden"}) {
        Contact local;
        local.name = "Ann Marie Lind";
        local.address = typed;
        local.details = ContactDetails{};
        local.details->of(DetailKind::address).push_back({"", typed, true});
        const Contact merged = sync::merge_matched(local, *card, {});
        ASSERT_EQ(merged.details->of(DetailKind::address).size(), 1u) << typed;
        EXPECT_EQ(merged.details->of(DetailKind::address)[0].value, typed);
    }
    Contact elsewhere;
    elsewhere.details = ContactDetails{};
    elsewhere.details->of(DetailKind::address).push_back({"", "Storgatan 11, Stockholm", true});
    EXPECT_EQ(sync::merge_matched(elsewhere, *card, {}).details->of(DetailKind::address).size(), 2u);
}

} // namespace
} // namespace crm::testing

namespace crm::testing {
namespace {

// A 2.1 reader keeps the white space after a fold, so a long value written
// anew into a 2.1 card must read back as it was written.
TEST(CardWriting, ALongValueWrittenIntoA21CardReadsBackAsItWas) {
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann Lee\r\nEND:VCARD\r\n";
    auto edited = sync::read_card(card);
    ASSERT_TRUE(edited.has_value());
    edited->name = "Ann Lee of the Very Long Company Name That Goes On And On Past Any Fold At All";
    const auto back = sync::read_card(written_back(card, *edited));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, edited->name);
}

} // namespace
} // namespace crm::testing
