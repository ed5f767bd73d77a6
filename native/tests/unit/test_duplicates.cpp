// Possible duplicates: the rules as a table, the phone key's forms, the
// region's choice, and the commands over a store.

#include <gtest/gtest.h>

#include "core/commands/duplicates.hpp"
#include "core/import/duplicates.hpp"
#include "core/phone_key.hpp"
#include "core/sync/first_match.hpp"
#include "test_support.hpp"

namespace crm {
namespace {

using commands::DuplicateCandidate;
using commands::DuplicateReason;

// Checks how possible duplicates are found, from the keys up to the commands. The rules run on
// plain candidate lists, and their pairs are then joined into groups. The phone and name keys are
// tested on their own and in the import and first sync that also match by them. The last tests go
// through a store, where a refused pair must stay away. National phone forms need a region to
// equal international ones, so most phone tests pass this one; on Windows only digits are
// compared, and the tests that need a region are left out.
const PhoneRegion k_britain{"GB"};

struct RuleCase {
    const char* what;
    std::vector<DuplicateCandidate> contacts;
    // The pairs expected, each as "a-b:reason,reason".
    std::vector<std::string> pairs;
};

// Writes pairs as text, so that a failed comparison prints readable lines. Contacts 2 and 5 with
// two reasons become "2-5:phone,swapped_name". The order of pairs and of reasons is kept, so the
// tables check that too.
std::vector<std::string> listed(const std::vector<commands::DuplicatePair>& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) {
        std::string text = std::to_string(p.a) + "-" + std::to_string(p.b) + ":";
        for (std::size_t i = 0; i < p.reasons.size(); ++i)
            text += (i ? "," : "") + std::string(commands::reason_name(p.reasons[i]));
        out.push_back(text);
    }
    return out;
}

TEST(DuplicateRules, EachRuleAndWhatIsNoPair) {
    // A shared phone needs names that agree, and a shared name needs the same company or swapped
    // words. In the group of three, 1 and 2 share an address; their equal names add no reason, as
    // neither has a company. 2 and 5 share a number, because +44 7700 900372 is 07700 900372 in
    // Britain, and their names are swapped as well.
    const RuleCase cases[] = {
        {"an e-mail in any detail, cased and spaced otherwise",
         {{1, "Ana Côté", "", {"ana@example.com"}, {}}, {2, "A. Cote", "", {"work@x.org", " ANA@Example.com "}, {}}},
         {"1-2:email"}},
#ifndef _WIN32 // the Windows core compares a phone's digits only
        {"national and international forms of one number, with the same name",
         {{1, "Bo Berg", "", {}, {"+44 7700 900372"}}, {2, "bo berg", "", {}, {"07700 900372"}}},
         {"1-2:phone"}},
        {"a phone and a name that is the other's first word",
         {{1, "Bo", "", {}, {"020 7946 0958"}}, {2, "Bo Berg", "", {}, {"+44 (0)20 7946 0958"}}},
         {"1-2:phone"}},
#endif
        {"a shared office phone with different names is no pair",
         {{1, "Ana Lee", "Acme", {}, {"+44 20 7946 0958"}}, {2, "Bo Berg", "Acme", {}, {"020 7946 0958"}}},
         {}},
        {"two different numbers are no pair",
         {{1, "Bo Berg", "", {}, {"07700 900372"}}, {2, "Bo Berg", "", {}, {"07700 900373"}}},
         {}},
        {"the same name at the same company",
         {{1, "Ștefan Țurcanu", "Acme Ltd", {}, {}}, {2, "stefan turcanu", "ACME LTD", {}, {}}},
         {"1-2:name_company"}},
        {"the same name alone is no pair", {{1, "John Smith", "", {}, {}}, {2, "John Smith", "Other", {}, {}}}, {}},
        {"given and family names swapped",
         {{1, "Ana Côté", "", {}, {}},
          {2, "Côté Ana", "", {}, {}},
          {3, "高橋美咲", "", {}, {}},
          {4, "美咲 高橋", "", {}, {}}},
         {"1-2:swapped_name", "3-4:swapped_name"}},
        {"letters in another order are no swapped name", {{1, "Ana Lee", "", {}, {}}, {2, "Lea Ne", "", {}, {}}}, {}},
        {"Vietnamese names fold as the search folds them",
         {{1, "Nguyễn Thị Minh", "Phở Co", {}, {}}, {2, "Nguyen Thi Minh", "Pho Co", {}, {}}},
         {"1-2:name_company"}},
#ifndef _WIN32
        {"a group of three, each reason named",
         {{1, "Ana Côté", "", {"ana@example.com"}, {}},
          {2, "Ana Cote", "", {"ana@example.com"}, {"+44 7700 900372"}},
          {5, "Côté Ana", "", {}, {"07700 900372"}}},
         {"1-2:email", "1-5:swapped_name", "2-5:phone,swapped_name"}},
#endif
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const commands::DuplicateList found = commands::duplicate_pairs(c.contacts, k_britain, {}, 500);
        EXPECT_EQ(listed(found.pairs), c.pairs);
        // The total is a figure of its own beside the list, so a miscount would pass the check
        // above.
        EXPECT_EQ(found.total, c.pairs.size());
    }
}

TEST(DuplicateRules, PairsSharingAContactAreOneGroup) {
    // 1-2 and 2-5 meet in contact 2, so all three form one group although 1-5 is not a pair
    // itself. 7-9 shares nobody with them and stays apart.
    const std::vector<commands::DuplicatePair> pairs = {
        {1, 2, {DuplicateReason::email}}, {2, 5, {DuplicateReason::phone}}, {7, 9, {DuplicateReason::email}}};
    EXPECT_EQ(commands::duplicate_groups(pairs), (std::vector<std::vector<std::int64_t>>{{1, 2, 5}, {7, 9}}));
}

#ifndef _WIN32
TEST(PhoneKey, FormsOfOneNumberAreOneKey) {
    struct Case {
        const char* a;
        const char* b;
        std::string region;
        bool same;
    };
    // The same British pair appears with and without a region: with "GB" the leading 0 stands for
    // +44, without one the two forms stay different. An extension is part of the key, so "ext. 12"
    // is not the bare number.
    const Case cases[] = {
        {"+44 20 7946 0958", "020 7946 0958", "GB", true},     {"+44 7700 900372", "07700 900372", "GB", true},
        {"0044 7700 900372", "+44 7700 900372", "GB", true},   {"(555) 010-0199", "+1 555 010 0199", "US", true},
        {"+44 20 7946 0958", "020 7946 0958", "", false}, // no region: a national form is only its digits
        {"+44 20 7946 0958", "+44 20 7946 0959", "GB", false}, {"020 7946 0958 ext. 12", "020 7946 0958", "GB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b + " in " + c.region);
        // Only equality is checked, which leaves the key's own spelling free to change.
        EXPECT_EQ(phone_key(c.a, {c.region}) == phone_key(c.b, {c.region}), c.same);
    }
    // Four digits are too few to make a key.
    EXPECT_EQ(phone_key("12 34", k_britain), "");
}

TEST(PhoneKey, TheRegionIsTheDesktopsElseTheBusinessPhones) {
    // The locales are tried in the order given and the first that names a territory wins; the
    // phone is used when none does.
    EXPECT_EQ(default_phone_region("", "", "en_GB.UTF-8", "").code, "GB");
    EXPECT_EQ(default_phone_region("de_DE.UTF-8", "fr_FR.UTF-8", "en_GB.UTF-8", "").code, "DE");
    EXPECT_EQ(default_phone_region("", "fr_FR", "en_GB.UTF-8", "").code, "FR");
    // "C.UTF-8" names no territory, so it is passed over rather than ending the search.
    EXPECT_EQ(default_phone_region("C.UTF-8", "", "en_GB.UTF-8", "+44 20 7946 0958").code, "GB");
    EXPECT_EQ(default_phone_region("", "", "", "+49 30 901820").code, "DE");
    // A national number carries no country code, so the region stays empty instead of being
    // guessed.
    EXPECT_EQ(default_phone_region("", "", "", "030 901820").code, "");
    EXPECT_EQ(territory_of_locale("sr_RS.UTF-8@latin"), "RS");
}

TEST(ImportKeys, ThePhoneAndNameKeyTakesEitherFormAndEitherOrder) {
    Contact here, phone;
    here.name = "美咲 高橋";
    here.phone = "+44 7700 900372";
    phone.name = "高橋美咲";
    phone.phone = "07700 900372";
    // The two contacts differ in name order, in the space between the names and in the phone's
    // form, yet must give equal keys, or an import would miss the match.
    EXPECT_EQ(import::phone_name_keys(here, k_britain), import::phone_name_keys(phone, k_britain));
    EXPECT_EQ(import::name_key("Ștefan Țurcanu"), import::name_key("Stefan Turcanu"));
}

TEST(FirstSyncPairing, ANationalFormOnThePhoneIsTheNumberHereAndIsKeptOnce) {
    Contact here, card;
    here.name = "Bo Berg";
    here.phone = "+44 7700 900372";
    // The details are optional and must be set before a phone can be added through them.
    here.details = ContactDetails{};
    here.details->of(DetailKind::phone).push_back({"mobile", here.phone, true});
    card.name = "Bo Berg";
    card.phone = "07700 900372";
    card.details = ContactDetails{};
    card.details->of(DetailKind::phone).push_back({"cell", card.phone, true});
    const sync::FirstMatch match =
        sync::match_first({sync::match_keys(here, k_britain)}, {sync::match_keys(card, k_britain)});
    ASSERT_EQ(match.pairs.size(), 1u);
    // The name is equal too, but the phone has to be the key reported.
    EXPECT_EQ(match.pairs[0].by, sync::MatchKey::phone);
    // The labels differ, "mobile" and "cell", but the number is one, so the merge must not list it
    // twice.
    EXPECT_EQ(sync::merge_matched(here, card, k_britain).details->of(DetailKind::phone).size(), 1u);
}

#else
TEST(PhoneKey, TheWindowsCoreComparesDigitsOnly) {
    // The plus sign and the spaces go and the region adds nothing. The national form would keep
    // its leading 0, which is why the rules that pair both forms are not run here.
    EXPECT_EQ(phone_key("+44 20 7946 0958", k_britain), "442079460958");
    EXPECT_EQ(phone_key("12 34", k_britain), "");
}
#endif

class Duplicates : public testing::StoreTest {};

TEST_F(Duplicates, TheListNamesEachPairAndForgetsNoneTheUserRefused) {
    const auto ana =
        ok("save_contact", R"({"contact":{"name":"Ana Côté","email":"ana@example.com"}})").get<std::int64_t>();
    // Only the letter case of the address differs, and the names are not equal, so email is the
    // sole reason expected below.
    const auto other =
        ok("save_contact", R"({"contact":{"name":"A. Côté","email":"ANA@example.com"}})").get<std::int64_t>();
    ok("save_contact", R"({"contact":{"name":"Bo Berg","email":"bo@example.com"}})");
    const auto list = ok("find_duplicates");
    ASSERT_EQ(list["pairs"].size(), 1u);
    EXPECT_EQ(list["pairs"][0]["a"], ana);
    EXPECT_EQ(list["pairs"][0]["b"], other);
    EXPECT_EQ(list["pairs"][0]["a_name"], "Ana Côté");
    EXPECT_EQ(list["pairs"][0]["reasons"], nlohmann::json::array({"email"}));
    EXPECT_EQ(list["groups"], nlohmann::json::parse("[[" + std::to_string(ana) + "," + std::to_string(other) + "]]"));
    EXPECT_EQ(list["total"], 1);

    // The ids are given in the opposite order to the listed pair: a refusal must hold whichever
    // contact comes first.
    ok("not_duplicates", R"({"a":)" + std::to_string(other) + R"(,"b":)" + std::to_string(ana) + "}");
    EXPECT_EQ(ok("find_duplicates")["pairs"].size(), 0u);
    // A contact paired with itself and an id that no contact has are both refused with an error.
    EXPECT_NE(err("not_duplicates", R"({"a":)" + std::to_string(ana) + R"(,"b":)" + std::to_string(ana) + "}"), "");
    EXPECT_NE(err("not_duplicates", R"({"a":)" + std::to_string(ana) + R"(,"b":999999})"), "");
}

TEST_F(Duplicates, AContactTypedByHandIsToldWhoHoldsItsEmailOrPhone) {
    const auto ana =
        ok("save_contact", R"({"contact":{"name":"Ana Côté","email":"ana@example.com"}})").get<std::int64_t>();
    // Saved without a name, so the answer below must show the company in its place.
    const auto bo =
        ok("save_contact", R"({"contact":{"company":"Berg AB","phone":"555 010 0100"}})").get<std::int64_t>();
    const nlohmann::json by_email = ok("held_by", R"({"email":" ANA@example.com","phone":""})");
    EXPECT_EQ(by_email, (nlohmann::json{{"id", ana}, {"name", "Ana Côté"}, {"by", "email"}}));
    // Both spellings have the digits 5550100100, so they match without any region and on every
    // platform.
    EXPECT_EQ(ok("held_by", R"({"email":"","phone":"(555) 010-0100"})"),
              (nlohmann::json{{"id", bo}, {"name", "Berg AB"}, {"by", "phone"}}));
    EXPECT_TRUE(ok("held_by", R"({"email":"other@example.com","phone":"555 010 0101"})").is_null());
    // These are the last four digits of a stored number; a part of a number must not find its
    // holder.
    EXPECT_TRUE(ok("held_by", R"({"email":"","phone":"0100"})").is_null());
}

} // namespace
} // namespace crm
