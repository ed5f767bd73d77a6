// list_contacts, get_contact, save_contact and delete_contact.

#include "test_support.hpp"

namespace crm::testing {
namespace {

using Contacts = StoreTest;

// Collects the names in the order the list gives them. The implicit conversion to std::string
// throws on a value that is not a string, so a null name would end the test instead of comparing
// as "".
std::vector<std::string> names(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["name"]);
    return out;
}

TEST_F(Contacts, ListIsEmptyThenOrderedByTheBytesOfTheName) {
    EXPECT_EQ(ok("list_contacts"), nlohmann::json::array());
    // Added in an order that is neither sorted nor reversed. By bytes a space (0x20) comes before
    // "Z" (0x5A), "a" (0x61) and the first byte of "É" (0xC3), so " Zed" leads and "Émile" ends
    // the list; "Zeta" precedes "Zoe" on its second letter.
    for (const char* name : {"Zoe", "adam", "Émile", " Zed", "Zeta", "alpha"}) add_contact(name);
    // Written straight to the table, because save_contact refuses a contact with neither name nor
    // company. The NULL must be listed as "", which sorts ahead of the space.
    exec("INSERT INTO customers (name) VALUES (NULL)");
    EXPECT_EQ(names(ok("list_contacts")),
              (std::vector<std::string>{"", " Zed", "Zeta", "Zoe", "adam", "alpha", "Émile"}));
}

TEST_F(Contacts, SavedFieldsComeBackExactlyAsSent) {
    // Id 0 asks for a new contact. The values carry outer spaces, a tab, a line break, an e-mail
    // without "@" and a next action that is no date, so trimming or validating one of them would
    // show in the comparison.
    const nlohmann::json sent = {{"id", 0},
                                 {"name", " Ann "},
                                 {"company", "Acme\tLtd"},
                                 {"email", "not an email"},
                                 {"phone", "(555) 01"},
                                 {"address", "1 Road\nTown"},
                                 {"tags", "lead, vip"},
                                 {"notes", "  spaced  "},
                                 {"next_action", "soon"},
                                 {"next_action_note", "call"}};
    const auto id = ok("save_contact", nlohmann::json{{"contact", sent}}.dump());
    ASSERT_EQ(id, 1);
    nlohmann::json expected = sent;
    expected["id"] = 1;
    expected["next_action_repeat"] = ""; // no repeat and the default rhythm: nothing set
    // Not among the keys sent: a contact saved without a rhythm reads back as 30.
    expected["keep_in_touch"] = 30;
    // The details list each value of the three fields as the preferred (and only) one of its kind.
    const auto only = [](const char* value) {
        return nlohmann::json::array({{{"label", ""}, {"value", value}, {"preferred", true}}});
    };
    // No details were sent either; these are built from the plain fields, with an empty label.
    expected["details"] = {{"emails", only("not an email")},
                           {"phones", only("(555) 01")},
                           {"addresses", only("1 Road\nTown")},
                           {"birthday", ""}};
    EXPECT_EQ(ok("get_contact", R"({"id":1})"), expected);
    // The two columns are looked at in the table itself, since a NULL name is listed as "" and a
    // NULL here could be hidden in the same way.
    EXPECT_EQ(scalar("SELECT count(*) FROM customers WHERE address IS NULL OR notes IS NULL"), "0");
}

TEST_F(Contacts, BlankNamesWithoutACompanyAreRefusedAndNothingIsWritten) {
    // Every character with the Unicode White_Space property, alone and together.
    const std::vector<std::string> blanks = {"",
                                             "  ",
                                             "\t",
                                             "\n",
                                             "\v",
                                             "\f",
                                             "\r",
                                             "\xC2\x85",
                                             "\xC2\xA0",
                                             "\xE1\x9A\x80",
                                             "\xE2\x80\x80",
                                             "\xE2\x80\x8A",
                                             "\xE2\x80\xA8",
                                             "\xE2\x80\xA9",
                                             "\xE2\x80\xAF",
                                             "\xE2\x81\x9F",
                                             "\xE3\x80\x80",
                                             " \xC2\x85\t\xE3\x80\x80 "};
    for (const auto& blank : blanks) {
        // The same blank goes into both fields, as a usable company alone would let the save
        // through. Each entry is complete UTF-8, which dump() needs: it throws on a broken
        // sequence.
        const nlohmann::json args = {{"contact", {{"name", blank}, {"company", blank}}}};
        EXPECT_EQ(err("save_contact", args.dump()), "name or company required") << args.dump();
    }
    // Not white space: a zero-width space and a NUL are characters of a name.
    EXPECT_EQ(ok("save_contact", R"({"contact":{"name":"\u200b"}})"), 1);
    // Id 2 directly after id 1 also shows that the refused saves used up no ids.
    EXPECT_EQ(ok("save_contact", R"({"contact":{"name":"a\u0000b"}})"), 2);
    // The length is given because a std::string made from the bare literal would stop at the NUL
    // and hold just "a".
    EXPECT_EQ(ok("get_contact", R"({"id":2})")["name"], std::string("a\0b", 3));
    // Two rows for the two accepted saves, so none of the 18 refused ones left a row behind.
    EXPECT_EQ(scalar("SELECT count(*) FROM customers"), "2");
}

TEST_F(Contacts, ACompanyOnItsOwnIsStoredAndListedByItsCompany) {
    EXPECT_EQ(add_contact("Bea"), 1);
    EXPECT_EQ(ok("save_contact", R"({"contact":{"name":" ","company":"Zulu Ltd"}})"), 2);
    // The blank name is kept as sent; the company is not copied into it.
    EXPECT_EQ(ok("get_contact", R"({"id":2})")["name"], " ");
    // By name it sorts as its company, with and without the list's index made.
    for (const char* args : {"", R"({"sort":"name"})"}) {
        const nlohmann::json rows = ok("list_window", args)["rows"];
        ASSERT_EQ(rows.size(), 2u) << args;
        // "Zulu Ltd" sorts after "Bea". Sorted by its own name, a single space, contact 2 would be
        // rows[0].
        EXPECT_EQ(rows[1]["id"], 2) << args;
    }
}

TEST_F(Contacts, ZeroOrNegativeIdsCreateAndIdsAreNeverReused) {
    EXPECT_EQ(add_contact("One"), 1);
    // The -5 is neither looked up nor stored: the contact gets the next free id.
    EXPECT_EQ(ok("save_contact", R"({"contact":{"id":-5,"name":"Two"}})"), 2);
    EXPECT_EQ(add_contact("Three"), 3);
    // The highest id is the one to delete. Numbering by the largest id present plus one would hand
    // out 3 again, where the next contact must get 4.
    EXPECT_EQ(ok("delete_contact", R"({"id":3})"), nullptr);
    EXPECT_EQ(add_contact("Four"), 4);
}

TEST_F(Contacts, UpdateOverwritesEveryFieldKeepsCreatedAtAndStampsUpdatedAt) {
    add_contact("Ann", R"({"company":"Acme","notes":"n","next_action":"2030-01-01"})");
    // Both stamps are moved to 2001 so that the save's effect on them can be told apart without
    // waiting for the clock.
    exec("UPDATE customers SET created_at='2001-01-01 00:00:00', updated_at='2001-01-01 00:00:00'");
    // Company, notes and next action are left out on purpose: an update replaces the whole
    // contact, so a missing key empties its field instead of keeping the old value.
    EXPECT_EQ(ok("save_contact", R"({"contact":{"id":1,"name":"Ann B"}})"), 1);
    const auto c = ok("get_contact", R"({"id":1})");
    EXPECT_EQ(c["name"], "Ann B");
    EXPECT_EQ(c["company"], "");
    EXPECT_EQ(c["next_action"], "");
    EXPECT_EQ(scalar("SELECT created_at FROM customers"), "2001-01-01 00:00:00");
    // The stamps are text, so this compares strings: one from 2020 or later sorts after '2020',
    // while the 2001 one does not.
    EXPECT_EQ(scalar("SELECT updated_at > '2020' FROM customers"), "1");
}

TEST_F(Contacts, SavingAContactThatNoLongerExistsFailsAndWritesNothing) {
    // A positive id means an update, so an unknown one is an error and does not fall back to
    // creating a contact.
    EXPECT_EQ(err("save_contact", R"({"contact":{"id":7,"name":"Ghost"}})"), "contact not found");
    EXPECT_EQ(scalar("SELECT count(*) FROM customers"), "0");
    EXPECT_EQ(err("get_contact", R"({"id":7})"), "Query returned no rows");
}

TEST_F(Contacts, DeleteRemovesTheContactAndItsLog) {
    const auto keep = add_contact("Keep");
    const auto gone = add_contact("Gone");
    ok("add_interaction", nlohmann::json{{"id", gone}, {"note", "a"}, {"clear", false}}.dump());
    ok("add_interaction", nlohmann::json{{"id", keep}, {"note", "b"}, {"clear", false}}.dump());
    EXPECT_EQ(ok("delete_contact", nlohmann::json{{"id", gone}}.dump()), nullptr);
    EXPECT_EQ(err("get_contact", nlohmann::json{{"id", gone}}.dump()), "Query returned no rows");
    // The log of a contact that is gone reads as an empty list, not as an error, unlike
    // get_contact above.
    EXPECT_EQ(ok("get_interactions", nlohmann::json{{"id", gone}}.dump()), nlohmann::json::array());
    // The row left is Keep's, so the delete is limited to one contact's log.
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "1");
    // An id that no contact has: nothing to delete, but its stray log rows go too.
    ok("add_interaction", R"({"id":50,"note":"stray","clear":false})");
    // Deleting an unknown id succeeds, where saving to one fails. The count below falls from 2
    // back to 1.
    EXPECT_EQ(ok("delete_contact", R"({"id":50})"), nullptr);
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "1");
}

TEST_F(Contacts, DeleteWritesBothOrNeither) {
    const auto id = add_contact("Ann");
    ok("add_interaction", R"({"id":1,"note":"a","clear":false})");
    // Another tool's trigger makes the second delete fail.
    exec("CREATE TRIGGER no_log_delete BEFORE DELETE ON customer_interactions "
         "BEGIN SELECT RAISE(ABORT, 'log is read-only'); END");
    // The trigger's own text reaches the caller as the command's error.
    EXPECT_EQ(err("delete_contact", nlohmann::json{{"id", id}}.dump()), "log is read-only");
    // RAISE(ABORT) undoes just the statement that hit it. For Ann to be still there, the command
    // has to roll back its earlier delete of the contact too.
    EXPECT_EQ(ok("get_contact", R"({"id":1})")["name"], "Ann");
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "1");
    EXPECT_TRUE(call("list_contacts").ok); // no transaction left open
}

} // namespace
} // namespace crm::testing
