// A contact's details: every e-mail, phone and address with a label, the
// birthday and the card's UID, as save_contact and get_contact carry them;
// the preferred value of each kind mirrored into the contact's own field.

#include "core/migrate.hpp"
#include "core/store.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

using json = nlohmann::json;

// Writes out all three keys, as get_contact does, so that one value can serve both as what is sent
// and as what is expected back.
json detail(const std::string& label, const std::string& value, bool preferred = false) {
    return json{{"label", label}, {"value", value}, {"preferred", preferred}};
}

// Adds short forms for a save and the two reads. They go through the commands, so the tests see
// what a caller of the program sees; the tables are looked at separately with scalar.
class DetailsTest : public StoreTest {
protected:
    // Without an id in the contact this creates one. The result is the id that save_contact
    // answers with.
    std::int64_t save(json contact) {
        return ok("save_contact", json{{"contact", std::move(contact)}}.dump()).get<std::int64_t>();
    }
    // Asks for the contact anew on each call, so a result kept from before a save does not change
    // with it.
    json details(std::int64_t id) { return ok("get_contact", json{{"id", id}}.dump())["details"]; }
    json fields(std::int64_t id) { return ok("get_contact", json{{"id", id}}.dump()); }
};

TEST_F(DetailsTest, SavedDetailsComeBackInTheirOrderWithTheirLabels) {
    // The marked e-mail is the second, so a mirror that simply took the first would fail. The
    // address is sent unmarked to show that a lone value becomes the preferred one.
    const json sent = {{"emails", {detail("work", "ann@acme.test"), detail("Gym club", "ann@gym.test", true)}},
                       {"phones", {detail("mobile", "+44 7700 900123", true), detail("", "020 7946 0000")}},
                       {"addresses", {detail("home", "1 Road\nTown")}},
                       {"birthday", "--03-14"}};
    const auto id = save({{"name", "Ann"}, {"details", sent}});
    json expected = sent;
    expected["addresses"][0]["preferred"] = true; // the only one is the preferred one
    EXPECT_EQ(details(id), expected);
    const auto c = fields(id);
    EXPECT_EQ(c["email"], "ann@gym.test");
    EXPECT_EQ(c["phone"], "+44 7700 900123");
    EXPECT_EQ(c["address"], "1 Road\nTown");
}

// Each case: the e-mails sent, then the field that results and the preferred one read back.
TEST_F(DetailsTest, OnePreferredValuePerKindFillsTheContactsOwnField) {
    struct Case {
        const char* what;
        json emails;
        const char* field;
    };
    const Case cases[] = {
        {"none marked: the first", {detail("work", "a@x.test"), detail("home", "b@x.test")}, "a@x.test"},
        {"the marked one", {detail("work", "a@x.test"), detail("home", "b@x.test", true)}, "b@x.test"},
        {"blank values are dropped", {detail("work", " \t"), detail("home", "b@x.test")}, "b@x.test"},
        {"no e-mails empties the field", json::array(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh contact for each case. The plain email is sent along and must lose to the
        // details, even to an empty list, which leaves the field "".
        const auto id = save({{"name", "Ann"}, {"email", "old@x.test"}, {"details", {{"emails", c.emails}}}});
        EXPECT_EQ(fields(id)["email"], c.field);
        int preferred = 0;
        // Kept in a variable because details(id) returns a temporary: looping over its ["emails"]
        // directly could leave the loop with a reference into a value already destroyed.
        const json emails = details(id)["emails"];
        for (const auto& d : emails) {
            preferred += d["preferred"].get<bool>() ? 1 : 0;
            if (d["preferred"].get<bool>()) {
                EXPECT_EQ(d["value"], c.field);
            }
        }
        // Exactly one preferred entry, or none when there is no e-mail at all.
        EXPECT_EQ(preferred, std::string(c.field).empty() ? 0 : 1);
        // The column itself is checked as well, since programs that read the table directly depend
        // on the mirrored value.
        EXPECT_EQ(scalar("SELECT email FROM customers WHERE id=" + std::to_string(id)), c.field);
    }
}

TEST_F(DetailsTest, BadDetailsAreRefusedAndNothingIsWritten) {
    // Saved with the plain field alone, which writes no detail rows. That is why the count after
    // the refusals can be expected to be 0.
    const auto id = save({{"name", "Ann"}, {"email", "a@x.test"}});
    // The cases cover rules on the content, such as two marked values or a day that does not
    // exist, and the shape of the JSON. 1981 is no leap year, so its 29 February is refused; 101
    // entries are one over the limit.
    const std::pair<json, std::string> cases[] = {
        {{{"emails", {detail("", "a@x.test", true), detail("", "b@x.test", true)}}},
         "details: more than one of the emails is marked preferred"},
        {{{"birthday", "1980-02-30"}}, "details: no such day: 1980-02-30"},
        {{{"birthday", "1981-02-29"}}, "details: no such day: 1981-02-29"},
        {{{"birthday", "14 March"}}, "details: a birthday is YYYY-MM-DD, or --MM-DD without the year"},
        {{{"phones", "0123"}},
         "invalid args `contact` for command `save_contact`: invalid type: string \"0123\", expected a sequence in "
         "`details.phones`"},
        {{{"phones", {{{"label", "work"}}}}},
         "invalid args `contact` for command `save_contact`: missing field `value` in `details.phones`"},
        {{{"phones", {{{"value", "1"}, {"preferred", "yes"}}}}},
         "invalid args `contact` for command `save_contact`: invalid type: string \"yes\", expected a boolean for key "
         "`preferred` in `details.phones`"},
        {{{"phones", json(std::vector<json>(101, detail("", "1")))}},
         "invalid args `contact` for command `save_contact`: more than 100 entries in `details.phones`"},
    };
    for (const auto& [sent, message] : cases) {
        SCOPED_TRACE(sent.dump());
        // Each bad part travels with a changed name, so a save that wrote the contact before
        // checking its details would show up in the name below.
        EXPECT_EQ(err("save_contact", json{{"contact", {{"id", id}, {"name", "Changed"}, {"details", sent}}}}.dump()),
                  message);
    }
    EXPECT_EQ(fields(id)["name"], "Ann");
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_details"), "0");
    // 29 February passes for the leap year 1980 and also without a year. The empty string comes
    // last, after a real date, and so shows that a birthday can be cleared.
    for (const char* birthday : {"1980-02-29", "--02-29", "2000-12-31", ""}) {
        save({{"id", id}, {"name", "Ann"}, {"details", {{"birthday", birthday}}}});
        EXPECT_EQ(details(id)["birthday"], birthday);
    }
}

TEST_F(DetailsTest, ACallerSendingOnlyTheOldKeysNeverLosesDetails) {
    // Two e-mails and two phones, the first of each preferred. The later saves send no details and
    // so speak of the preferred values alone.
    const auto id = save({{"name", "Ann"},
                          {"details",
                           {{"emails", {detail("work", "a@x.test", true), detail("home", "b@x.test")}},
                            {"phones", {detail("mobile", "0777", true), detail("work", "0201")}},
                            {"birthday", "1980-03-14"}}}});
    // An older page edits the name and sends the fields as they were.
    save({{"id", id}, {"name", "Ann B"}, {"email", "a@x.test"}, {"phone", "0777"}});
    // The fields sent equal the preferred values, so nothing in the details may change: neither
    // labels, nor order, nor the second values.
    auto d = details(id);
    EXPECT_EQ(d["emails"], json({detail("work", "a@x.test", true), detail("home", "b@x.test")}));
    EXPECT_EQ(d["phones"], json({detail("mobile", "0777", true), detail("work", "0201")}));
    EXPECT_EQ(d["birthday"], "1980-03-14");

    // It changes the e-mail: the preferred one takes the new value and keeps its label.
    save({{"id", id}, {"name", "Ann B"}, {"email", "new@x.test"}, {"phone", "0777"}});
    EXPECT_EQ(details(id)["emails"], json({detail("work", "new@x.test", true), detail("home", "b@x.test")}));
    // It types the other one in: that one becomes the preferred, once.
    save({{"id", id}, {"name", "Ann B"}, {"email", "b@x.test"}, {"phone", "0777"}});
    // The preferred entry takes over the address and keeps the label "work"; the "home" entry with
    // the same address goes, as it would now be there twice.
    EXPECT_EQ(details(id)["emails"], json({detail("work", "b@x.test", true)}));
    // It empties the phone: the preferred phone goes, the other stays.
    save({{"id", id}, {"name", "Ann B"}, {"email", "b@x.test"}, {"phone", ""}});
    // The remaining phone is not promoted. Marking it preferred would fill the field that the
    // caller has just emptied.
    EXPECT_EQ(details(id)["phones"], json({detail("work", "0201")}));
    EXPECT_EQ(fields(id)["phone"], "");
    // No save after the first mentioned the birthday, and a key left out of the request does not
    // clear it.
    EXPECT_EQ(details(id)["birthday"], "1980-03-14");
}

TEST_F(DetailsTest, APartLeftOutOfDetailsStaysAsItIs) {
    const auto id =
        save({{"name", "Ann"}, {"details", {{"emails", {detail("work", "a@x.test")}}, {"birthday", "--01-02"}}}});
    // Only phones are in the details here. A missing part means "leave it alone", whereas an empty
    // list, as in the test of preferred values, removes what was there.
    save({{"id", id}, {"name", "Ann"}, {"email", "a@x.test"}, {"details", {{"phones", {detail("home", "0123")}}}}});
    const auto d = details(id);
    EXPECT_EQ(d["emails"], json({detail("work", "a@x.test", true)}));
    EXPECT_EQ(d["phones"], json({detail("home", "0123", true)}));
    EXPECT_EQ(d["birthday"], "--01-02");
}

TEST_F(DetailsTest, AFieldWrittenByAnotherProgramShowsAsThePreferredValue) {
    const auto id =
        save({{"name", "Ann"}, {"details", {{"emails", {detail("work", "a@x.test"), detail("home", "b@x.test")}}}}});
    exec("UPDATE customers SET email='c@x.test'");
    EXPECT_EQ(details(id)["emails"], json({detail("work", "c@x.test", true), detail("home", "b@x.test")}));
    // With no detail rows left, the field alone has to yield an entry, with an empty label and
    // marked preferred.
    exec("DELETE FROM contact_details; UPDATE customers SET email='d@x.test'");
    EXPECT_EQ(details(id)["emails"], json({detail("", "d@x.test", true)}));
    const auto plain = add_contact("Bob");
    // A contact without details still has all four keys, so a caller can read them without testing
    // for their presence.
    EXPECT_EQ(
        details(plain),
        json({{"emails", json::array()}, {"phones", json::array()}, {"addresses", json::array()}, {"birthday", ""}}));
}

TEST_F(DetailsTest, EachContactKeepsOneUidForGood) {
    const auto ann = save({{"name", "Ann"}, {"details", {{"emails", {detail("", "a@x.test")}}}}});
    const auto bob = add_contact("Bob");
    const std::string uid = scalar("SELECT uid FROM contact_cards WHERE customer_id=" + std::to_string(ann));
    EXPECT_TRUE(uid.starts_with("urn:uuid:")) << uid;
    // The prefix "urn:uuid:" is 9 characters and a UUID in text form 36, together 45.
    EXPECT_EQ(uid.size(), 45u);
    // The version digit is character 14 of a UUID, counted from 0; with the 9 of the prefix that
    // is 23. A '4' marks a random UUID.
    EXPECT_EQ(uid[23], '4');
    // Changes the name and adds a phone, as an ordinary edit would; the UID has to survive it,
    // because it is what identifies the contact's card.
    save({{"id", ann}, {"name", "Ann B"}, {"details", {{"phones", {detail("", "1")}}}}});
    EXPECT_EQ(scalar("SELECT uid FROM contact_cards WHERE customer_id=" + std::to_string(ann)), uid);
    EXPECT_NE(scalar("SELECT uid FROM contact_cards WHERE customer_id=" + std::to_string(bob)), uid);
}

TEST_F(DetailsTest, DeleteRemovesTheDetailsAndUndoBringsThemBack) {
    // Written just as it is read back, with the empty list and the mark on the lone address, so
    // the same value serves for the comparison after Undo.
    const json sent = {{"emails", {detail("work", "a@x.test", true), detail("home", "b@x.test")}},
                       {"phones", json::array()},
                       {"addresses", {detail("home", "1 Road", true)}},
                       {"birthday", "1980-03-14"}};
    const auto id = save({{"name", "Ann"}, {"details", sent}});
    const auto other = save({{"name", "Bob"}, {"details", {{"emails", {detail("", "bob@x.test")}}}}});
    // Noted before the delete, since the row that holds it goes with the contact.
    const std::string uid = scalar("SELECT uid FROM contact_cards WHERE customer_id=" + std::to_string(id));
    ok("delete_contact", json{{"id", id}}.dump());
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_details WHERE customer_id=" + std::to_string(id)), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_cards WHERE customer_id=" + std::to_string(id)), "0");
    // Bob's details are written meanwhile: Undo must not clash with them.
    save({{"id", other},
          {"name", "Bob"},
          {"details", {{"emails", {detail("", "bob2@x.test"), detail("", "b3@x.test")}}}}});
    // Brings back the contact under its old id, together with its details, birthday and UID.
    ok("undo_delete_contact", json{{"id", id}}.dump());
    EXPECT_EQ(details(id), sent);
    EXPECT_EQ(scalar("SELECT uid FROM contact_cards WHERE customer_id=" + std::to_string(id)), uid);
    // Both of the e-mails that Bob got between the delete and the Undo are still there.
    EXPECT_EQ(details(other)["emails"].size(), 2u);
}

TEST_F(DetailsTest, ARestoreCarriesTheDetails) {
    const json sent = {{"emails", {detail("work", "a@x.test", true), detail("home", "b@x.test")}},
                       {"phones", {detail("mobile", "0777", true)}},
                       {"addresses", json::array()},
                       {"birthday", "--12-24"}};
    const auto id = save({{"name", "Ann"}, {"details", sent}});
    const std::string uid = scalar("SELECT uid FROM contact_cards");
    // The dialog's answer has to be set before the command that asks for a file; the same path
    // then serves as the file to open for the restore.
    dialog.answer = dir.path() / "backup.db";
    ok("backup_database");
    // The store is changed in both directions after the backup, one contact gone and one added, so
    // the restore has to bring back the first and drop the second.
    ok("delete_contact", json{{"id", id}}.dump());
    add_contact("After the backup");
    open_dialog.answer = dir.path() / "backup.db";
    // Restoring takes two steps: the preview of the chosen file gives a token, and the commit has
    // to be passed that token.
    const auto token = ok("restore_preview").at("token");
    ok("restore_commit", json{{"token", token}}.dump());
    EXPECT_EQ(details(id), sent);
    EXPECT_EQ(scalar("SELECT uid FROM contact_cards"), uid);
    // One card, Ann's: the backup replaces the contacts and is not merged with those added since.
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_cards"), "1");
}

TEST_F(DetailsTest, TheCsvExportIsByteForByteTheSameWithDetailsStored) {
    // The comma in the name makes the export quote a value, so quoting is part of what is
    // compared.
    const auto id = add_contact("Ann, B", R"({"email":"a@x.test","phone":"0777","tags":"vip"})");
    add_contact("Bob");
    dialog.answer = dir.path() / "before.csv";
    ok("export_csv");
    // The marked e-mail and phone equal the fields saved before, so the mirrored columns keep
    // their values. The marked phone is the second in its list, which would expose an export that
    // took the first.
    save({{"id", id},
          {"name", "Ann, B"},
          {"tags", "vip"},
          {"details",
           {{"emails", {detail("work", "a@x.test", true), detail("home", "b@x.test")}},
            {"phones", {detail("home", "0201"), detail("", "0777", true)}},
            {"birthday", "1980-03-14"}}}});
    dialog.answer = dir.path() / "after.csv";
    ok("export_csv");
    EXPECT_EQ(read_file(dir.path() / "after.csv"), read_file(dir.path() / "before.csv"));
    // Two e-mails and two phones; the birthday has no row in this table. Without this check the
    // equal files could simply mean that no details were stored.
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_details"), "4");
}

TEST_F(DetailsTest, AStoreFromBeforeDetailsShowsItsFieldsAsTheDetailsAndGivesUidsOnExport) {
    const auto folder = dir.path() / "old";
    std::filesystem::create_directories(folder);
    // Works on a copy, because migrating changes the file and the fixture has to stay as it is for
    // the next run.
    std::filesystem::copy_file(std::filesystem::path(CRM_UNIT_FIXTURES) / "store-before-versions.db",
                               folder / "crm.db");
    {
        // The inner block closes this connection before the store opens the same file.
        auto conn = open_database(folder / "crm.db");
        migrate(conn, 1);
    }
    open_store_in(folder);
    // Opening the old store hands out no UIDs; the rows appear with the first export below.
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_cards"), "0");
    const auto zoe = fields(1);
    // The old address field shows as one entry, with its line break kept, no label and the
    // preferred mark.
    EXPECT_EQ(zoe["details"]["addresses"], json({detail("", "Storgatan 1\nSE-111 22 Stockholm", true)}));
    dialog.answer = dir.path() / "old.vcf";
    ok("export_vcard");
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_cards"), "2");
    const std::string uid = scalar("SELECT uid FROM contact_cards WHERE customer_id=1");
    dialog.answer = dir.path() / "again.vcf";
    ok("export_vcard");
    // The second export uses the UIDs stored by the first. New ones on each export would make the
    // two files differ.
    EXPECT_EQ(scalar("SELECT uid FROM contact_cards WHERE customer_id=1"), uid);
    EXPECT_EQ(read_file(dir.path() / "old.vcf"), read_file(dir.path() / "again.vcf"));
}

} // namespace
} // namespace crm::testing
