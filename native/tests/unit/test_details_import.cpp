// Importing every e-mail, phone and address with its label and the birthday,
// from mail programs' CSV columns and from vCards; matching duplicates on
// every e-mail and phone; the vCard export read back by the import.

#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Builds one detail in the shape the store returns. Details are compared as whole objects, so a
// call that leaves out the third argument still asserts that the entry is not the preferred one.
json detail(const std::string& label, const std::string& value, bool preferred = false) {
    return json{{"label", label}, {"value", value}, {"preferred", preferred}};
}

// Drives the import through the same commands the program uses: preview() puts the file in place
// and returns the preview, commit() turns that preview into contacts, and contact() reads one
// back. The other helpers flatten the preview's two reports into text, so that one comparison
// covers the names, the counts and their order.
class DetailsImport : public StoreTest {
protected:
    // The import command takes no path: it asks the open dialog, so the answer must be set before
    // the call. The answer stays set afterwards, and a later bare "import_preview" reads the same
    // file again.
    json preview(const std::string& name, const std::string& bytes) {
        const fs::path path = dir.path() / name;
        write_file(path, bytes);
        open_dialog.answer = path;
        return ok("import_preview");
    }
    // Only the preview's token goes back, not its rows, so the argument must be the result of a
    // preview made in the same test. By default, rows that match stored contacts are skipped;
    // "update" lets them fill in the stored contact instead.
    json commit(const json& previewed, const std::string& duplicates = "skip") {
        return ok("import_commit", json{{"token", previewed["token"]}, {"duplicates", duplicates}}.dump());
    }
    json contact(std::int64_t id) { return ok("get_contact", json{{"id", id}}.dump()); }
    // The not_kept list as "COLUMN×N|...".
    static std::string not_kept(const json& previewed) { return listed(previewed["not_kept"], "column"); }
    // What the import leaves out on purpose, as "WHAT×N|...".
    static std::string ignored(const json& previewed) { return listed(previewed["ignored"], "what"); }
    // Joins the items in the order they arrive, so a change of order fails a test as well. For
    // example, Nickname and Job Title with one value each give "Nicknamex1|Job Titlex1", and an
    // empty list gives "".
    static std::string listed(const json& items, const char* key) {
        std::string out;
        for (const auto& item : items) {
            if (!out.empty()) out += '|';
            out += item[key].get<std::string>() + "x" + std::to_string(item["values"].get<int>());
        }
        return out;
    }
};

// What each mail program's export holds that is kept nowhere, counted by
// column; the parts of an address count as kept where the whole holds them.
TEST_F(DetailsImport, NotKeptCountsOnlyValuesKeptNowhereInEachMailProgramsColumns) {
    // One export per mail program with the three texts expected from it. An empty not_kept or
    // ignored means that nothing may be reported at all.
    struct Case {
        const char* family;
        std::string csv;
        const char* not_kept;
        const char* ignored;
        const char* address; // the last record's first address
    };
    // In the first case Ann's region IL stands in her formatted address and so counts as kept,
    // while Bo's West Yorkshire is missing from his and is counted once. Cy has no formatted
    // address, so his is joined from its parts, with the extended part after the street. A state
    // and its postal code share one part ("CA 90210"); without a state the code stands alone
    // ("York, YO1"). Outlook's display name repeats the name and e-mail and is not reported, nor
    // are the categories.
    const Case cases[] = {
        {"Google Contacts",
         "First Name,Middle Name,Last Name,Nickname,Organization Name,Organization Title,Birthday,Notes,Labels,"
         "E-mail 1 - Label,E-mail 1 - Value,Phone 1 - Label,Phone 1 - Value,Address 1 - Label,Address 1 - Formatted,"
         "Address 1 - Street,Address 1 - City,Address 1 - PO Box,Address 1 - Region,Address 1 - Postal Code,"
         "Address 1 - Country,Address 1 - Extended Address\n"
         "Ann,,Lee,,Acme,CEO,,,* myContacts ::: Friends,* Home,ann@x.test,Mobile,+1 555 0100,Home,"
         "\"1 Main St\nSpringfield, IL 62701\nUS\",1 Main St,Springfield,,IL,62701,US,\n"
         "Bo,,,,,,,,* myContacts ::: * starred,,,,,Home,\"2 High St\nLeeds LS1 1AA\nUK\",2 High St,Leeds,,"
         "West Yorkshire,LS1 1AA,UK,\n"
         "Cy,,,,,,,,* myContacts,,cy@x.test,,,Home,,3 Low Rd,York,,,YO1,UK,Flat 4\n",
         "Organization Titlex1|Address 1 - Regionx1", "* myContactsx3|* starredx1", "3 Low Rd, Flat 4, York, YO1, UK"},
        {"Google Contacts, older columns",
         "Name,Given Name,Family Name,Group Membership,E-mail 1 - Type,E-mail 1 - Value,Address 1 - Type,"
         "Address 1 - Formatted,Address 1 - Street,Address 1 - City,Address 1 - Region,Address 1 - Postal Code,"
         "Address 1 - Country\n"
         "Dee Ray,Dee,Ray,* myContacts ::: Work,* Work,dee@x.test,Work,\"9 Elm St, Austin, TX 78701, USA\","
         "9 Elm St,Austin,TX,78701,USA\n",
         "", "* myContactsx1", "9 Elm St, Austin, TX 78701, USA"},
        {"Outlook",
         "First Name,Last Name,Company,Job Title,Business Street,Business Street 2,Business City,Business State,"
         "Business Postal Code,Business Country/Region,Business Phone,E-mail Address,E-mail Type,E-mail Display Name,"
         "Categories\n"
         "Eve,Ng,Ng Ltd,Owner,5 Dock Rd,Unit 2,Hull,,HU1 1AA,United Kingdom,01482 000,eve@ng.test,SMTP,"
         "Eve Ng (eve@ng.test),Clients\n",
         "Job Titlex1", "E-mail Type SMTPx1", "5 Dock Rd, Unit 2, Hull, HU1 1AA, United Kingdom"},
        {"Thunderbird",
         "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,Work Phone,Home Phone,"
         "Mobile Number,Home Address,Home Address 2,Home City,Home State,Home ZipCode,Home Country,Work Address,"
         "Work Address 2,Work City,Work State,Work ZipCode,Work Country,Job Title,Organization,Notes\n"
         "Fay,Oh,Fay Oh,Fifi,fay@oh.test,,,,07700 1,8 Bay Rd,,Cove,CA,90210,USA,,,,,,,Chef,,\n",
         "Nicknamex1|Job Titlex1", "", "8 Bay Rd, Cove, CA 90210, USA"},
    };
    for (const Case& c : cases) {
        // Nothing is committed here, so no case finds contacts left by the one before it.
        const auto p = preview("export.csv", c.csv);
        EXPECT_EQ(not_kept(p), c.not_kept) << c.family;
        EXPECT_EQ(ignored(p), c.ignored) << c.family;
        // In the Google case the last record is Cy, the one whose address has to be put together
        // from separate columns.
        const json& last = p["sample"].back();
        // Indexing a const JSON array past its end is undefined, so an empty list has to stop the
        // test here and not reach the next line.
        ASSERT_FALSE(last["details"]["addresses"].empty()) << c.family;
        EXPECT_EQ(last["details"]["addresses"][0]["value"], c.address) << c.family;
    }
}

TEST_F(DetailsImport, AWebmailCsvKeepsEveryNumberedValueWithItsLabel) {
    // One cell can hold several values parted by " ::: ", and each takes the label of its column
    // pair: E-mail 2 yields two "home" entries. Known labels lose the leading star and the capital
    // ("* Work" becomes "work"), while a label of the user's own, such as "Gym", keeps its
    // spelling. Nickname has no place in a contact and is the one loss reported.
    const auto p =
        preview("google.csv", "Name,Birthday,E-mail 1 - Type,E-mail 1 - Value,E-mail 2 - Type,E-mail 2 - Value,"
                              "Phone 1 - Label,Phone 1 - Value,Phone 2 - Label,Phone 2 - Value,"
                              "Address 1 - Type,Address 1 - Formatted,Nickname\n"
                              "Ann,1980-03-14,* Work,ann@acme.test,Home,ann@home.test ::: ann@old.test,"
                              "Mobile,+44 7700 900123,Gym,0201,Home,\"1 Road\nTown\",Annie\n"
                              "Bob, --12-24,,bob@x.test,,,,,,,,,\n");
    // The whole object is compared, so this also fixes the order of the values and that exactly
    // one entry of each kind is preferred, here the first.
    EXPECT_EQ(p["sample"][0]["details"],
              json({{"emails",
                     {detail("work", "ann@acme.test", true), detail("home", "ann@home.test"),
                      detail("home", "ann@old.test")}},
                    {"phones", {detail("mobile", "+44 7700 900123", true), detail("Gym", "0201")}},
                    {"addresses", {detail("home", "1 Road\nTown", true)}},
                    {"birthday", "1980-03-14"}}));
    // Bob's cell starts with a space, which must not stop the date from being read. The two dashes
    // stand for the absent year and are kept in the stored form.
    EXPECT_EQ(p["sample"][1]["details"]["birthday"], "--12-24");
    EXPECT_EQ(not_kept(p), "Nicknamex1");
    commit(p);
    const auto ann = contact(1);
    // The contact's single e-mail and phone fields hold the value of the preferred detail, so they
    // have to agree with the lists. The store is new for each test, which makes Ann, the first
    // row, contact 1.
    EXPECT_EQ(ann["email"], "ann@acme.test");
    EXPECT_EQ(ann["phone"], "+44 7700 900123");
    // What the preview showed is what is stored, down to labels, flags and order.
    EXPECT_EQ(ann["details"], p["sample"][0]["details"]);
}

// A CSV's separate address columns and a card's address parts give the same
// address; a card's group labels and Apple's birthday without a year come in.
TEST_F(DetailsImport, TheSamePlaceFromCsvColumnsAndFromACardsPartsIsOneText) {
    // The state and postal code sit in separate columns but are joined by a space, and the other
    // parts by a comma and a space: "San Francisco" then "CA 94105" then "USA".
    const auto csv = preview("outlook.csv", "First Name,Last Name,Business Street,Business City,Business State,"
                                            "Business Postal Code,Business Country/Region\n"
                                            "Chen,Wei,1 Market St,San Francisco,CA,94105,USA\n");
    // The "item1." prefix ties a property to the X-ABLabel line of the same group. Apple's wrapped
    // label is reduced to "work", while the plain "Assistant" is taken as written. The two empty
    // fields before the street must not leave stray commas. The year 1604 equals the
    // X-APPLE-OMIT-YEAR value, so it is only a filler and the birthday becomes "--07-19".
    const auto card =
        preview("phone.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Wei;Chen;;;\r\nFN:Chen Wei\r\n"
                             "item1.ADR;type=WORK:;;1 Market St;San Francisco;CA;94105;USA\r\n"
                             "item1.X-ABLabel:_$!<Work>!$_\r\n"
                             "item2.EMAIL;type=INTERNET:wei@harbor.example\r\nitem2.X-ABLabel:Assistant\r\n"
                             "BDAY;X-APPLE-OMIT-YEAR=1604:1604-07-19\r\nEND:VCARD\r\n");
    EXPECT_EQ(csv["sample"][0]["details"]["addresses"],
              json({detail("work", "1 Market St, San Francisco, CA 94105, USA", true)}));
    // The card is held against the CSV's own result, so both readers must go on producing the same
    // text, character for character.
    EXPECT_EQ(card["sample"][0]["details"]["addresses"], csv["sample"][0]["details"]["addresses"]);
    EXPECT_EQ(card["sample"][0]["details"]["emails"], json({detail("Assistant", "wei@harbor.example", true)}));
    EXPECT_EQ(card["sample"][0]["details"]["birthday"], "--07-19");
    EXPECT_EQ(not_kept(card), "");
}

TEST_F(DetailsImport, AMailProgramsCsvKeepsItsHomeBusinessAndOtherColumns) {
    // These columns carry no label cells: the label comes from the column's name, with Business
    // read as "work" and Business Fax as "work fax". The e-mail columns say nothing about the
    // kind, so their labels stay empty.
    const auto p = preview("outlook.csv",
                           "First Name,Last Name,E-mail Address,E-mail 2 Address,Business Phone,Home Phone,"
                           "Mobile Phone,Other Phone,Business Fax,Business Street,Business City,Business Postal Code,"
                           "Home Street,Home City,Other Street,Other City\r\n"
                           "Ann,Berg,ann@work.test,ann@home.test,0201,0202,0777,0203,0209,1 Work St,Leeds,LS1,"
                           "2 Home Rd,York,3 Other Ln,Hull\r\n");
    // The phones keep a fixed order with the mobile number third, and yet it is the preferred one;
    // preferred therefore does not mean first in the list. With no birthday column the key is
    // still present, as an empty string.
    EXPECT_EQ(p["sample"][0]["details"],
              json({{"emails", {detail("", "ann@work.test", true), detail("", "ann@home.test")}},
                    {"phones",
                     {detail("work", "0201"), detail("home", "0202"), detail("mobile", "0777", true),
                      detail("other", "0203"), detail("work fax", "0209")}},
                    {"addresses",
                     {detail("work", "1 Work St, Leeds, LS1", true), detail("home", "2 Home Rd, York"),
                      detail("other", "3 Other Ln, Hull")}},
                    {"birthday", ""}}));
    // The values that used to be left behind are kept now.
    EXPECT_EQ(not_kept(p), "");
    EXPECT_EQ(p["sample"][0]["phone"], "0777"); // the mobile number stays the one the contact's field takes
}

TEST_F(DetailsImport, AVcardKeepsEveryEmailPhoneAndAddressWithItsTypeAndTheBirthday) {
    // The first card mixes the ways a type can be written: a list, a quoted list ("voice,home"),
    // and a quoted label with a space. INTERNET and voice describe the channel and are not used as
    // labels; CELL becomes "mobile". The "tel:" prefix of a URI value is dropped. The second card
    // uses version 2.1, where types stand without "TYPE=", and it has no FN, only N. Its birthday
    // "--0229" must be accepted although no year is there to make it a leap day.
    const auto p =
        preview("cards.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Berg\r\nUID:urn:uuid:ann-1\r\n"
                             "EMAIL;TYPE=INTERNET,WORK:ann@work.test\r\n"
                             "EMAIL;TYPE=INTERNET,HOME,PREF:ann@home.test\r\n"
                             "TEL;TYPE=CELL:0777\r\nTEL;TYPE=\"voice,home\":0202\r\nTEL;TYPE=\"Gym club\":0203\r\n"
                             "TEL;VALUE=uri;TYPE=fax:tel:+44-20-1\r\n"
                             "ADR;TYPE=WORK:;;1 Work St;Leeds;;LS1;UK\r\nADR;TYPE=home:;;2 Home Rd;York;;;\r\n"
                             "BDAY:1980-03-14\r\nX-BRINDLECOVE-NEXT-ACTION:2030-01-02\r\n"
                             "X-BRINDLECOVE-NEXT-ACTION-NOTE:Call\\, then write\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lind;Bo\r\nTEL;WORK;VOICE:0201\r\nTEL;HOME:0202\r\n"
                             "BDAY:--0229\r\nEND:VCARD\r\n");
    // PREF makes the second e-mail the preferred one without moving it to the front. Where no
    // entry carries PREF, as with the phones and addresses, the first one is preferred.
    EXPECT_EQ(
        p["sample"][0]["details"],
        json({{"emails", {detail("work", "ann@work.test"), detail("home", "ann@home.test", true)}},
              {"phones",
               {detail("mobile", "0777", true), detail("home", "0202"), detail("Gym club", "0203"),
                detail("fax", "+44-20-1")}},
              {"addresses", {detail("work", "1 Work St, Leeds, LS1, UK", true), detail("home", "2 Home Rd, York")}},
              {"birthday", "1980-03-14"}}));
    EXPECT_EQ(p["sample"][0]["next_action"], "2030-01-02");
    // The comma is escaped in the card and must come in without its backslash.
    EXPECT_EQ(p["sample"][0]["next_action_note"], "Call, then write");
    EXPECT_EQ(p["sample"][1]["details"]["phones"], json({detail("work", "0201", true), detail("home", "0202")}));
    EXPECT_EQ(p["sample"][1]["details"]["birthday"], "--02-29");
    EXPECT_EQ(not_kept(p), "");
    commit(p);
    // The card's UID is stored beside the contact in a table of its own, which lets a later export
    // write the same UID again.
    EXPECT_EQ(scalar("SELECT uid FROM contact_cards WHERE customer_id=1"), "urn:uuid:ann-1");
    EXPECT_EQ(contact(1)["details"], p["sample"][0]["details"]);
    EXPECT_EQ(contact(1)["email"], "ann@home.test");
}

TEST_F(DetailsImport, ADuplicateMatchesOnAnyEmailOrPhoneOfAStoredContact) {
    // The values that the cards will match are second in their lists and not preferred, so a match
    // on the contact's single e-mail or phone field alone would miss them.
    const auto id =
        ok("save_contact", json{{"contact",
                                 {{"name", "Ann Berg"},
                                  {"details",
                                   {{"emails", {detail("work", "ann@work.test", true), detail("", "ann@home.test")}},
                                    {"phones", {detail("", "0777 123 456", true), detail("", "020 7946 0000")}}}}}}}
                               .dump())
            .get<std::int64_t>();
    const auto p = preview(
        "dup.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Someone\r\nEMAIL:ANN@home.test\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:ann berg\r\nTEL:0777 000 111\r\nTEL:02079460000\r\n"
                   "BDAY:--05-06\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:New\r\nEMAIL:other@x.test\r\nEMAIL:ann@ork.test\r\nEND:VCARD\r\n");
    EXPECT_EQ(p["duplicates"], 2);
    EXPECT_EQ(p["duplicate_rows"][0]["match"]["id"], id);
    // An e-mail is enough by itself, while the phone match is reported together with the name.
    EXPECT_EQ(p["duplicate_rows"][0]["by"], "email");
    EXPECT_EQ(p["duplicate_rows"][1]["by"], "phone and name");

    // Updating fills in what the stored contact lacks; Undo takes it out again.
    // The first card has nothing new (its e-mail in other letters is the same e-mail).
    const auto done = commit(p, "update");
    // Two rows matched but only one changed anything, so a match with nothing new is not counted
    // as updated. The third card is the one added.
    EXPECT_EQ(done["updated"], 1);
    EXPECT_EQ(done["added"], 1);
    auto d = contact(id)["details"];
    EXPECT_EQ(d["emails"].size(), 2u);
    // The new number goes to the end and does not take over the preferred flag. The card's
    // 02079460000 is the stored 020 7946 0000 and is not added a second time.
    EXPECT_EQ(d["phones"],
              json({detail("", "0777 123 456", true), detail("", "020 7946 0000"), detail("", "0777 000 111")}));
    EXPECT_EQ(d["birthday"], "--05-06");
    EXPECT_EQ(ok("undo_import", json{{"batch", done["batch"]}}.dump())["restored"], 1);
    d = contact(id)["details"];
    EXPECT_EQ(d["phones"], json({detail("", "0777 123 456", true), detail("", "020 7946 0000")}));
    EXPECT_EQ(d["birthday"], "");
    // Undo must also remove the contact that the import added, together with its details and its
    // card row; the single row counted below belongs to Ann.
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_details WHERE customer_id != " + std::to_string(id)), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_cards"), "1");
}

// The export for another program, read back by this program's import: every value as it was.
TEST_F(DetailsImport, TheExportForAnotherProgramReadsBackEveryValue) {
    // The values are picked to collide with the file format: quotes, commas, semicolons,
    // backslashes, line breaks and text outside ASCII. The notes also contain " ::: ", the
    // separator for several values in one cell, and must still come back as one text.
    const json people[] = {
        {{"name", "Zoë Östberg; \"Z\""},
         {"company", "Acme, Ltd; Leeds\\York"},
         {"tags", "lead, vip"},
         {"notes", "two\nlines, a ; and a \\ and 日本語 and \"quotes\" and ::: three colons"},
         {"details",
          {{"emails",
            {detail("work", "zoe@acme.test"), detail("home", "zoe@home.test", true),
             detail("Gym, club", "z@gym.test")}},
           {"phones", {detail("mobile", "+46 70 123", true), detail("other", "0201"), detail("car^\"x\"", "0209")}},
           {"addresses",
            {detail("home", "Storgatan 1\nSE-111 22 Stockholm", true), detail("work", "1 Work St, Leeds")}},
           {"birthday", "--02-29"}}}},
        {{"name", "Bob"}, {"tags", "vip,lead"}, {"details", {{"birthday", "1980-03-14"}}}},
    };
    for (const json& person : people) ok("save_contact", json{{"contact", person}}.dump());
    // Each contact as it reads back: its details in an order of their own (the preferred one comes first).
    const auto exported = [&](std::int64_t id) {
        json c = contact(id);
        // These fields have no column in the exported header, and the id is new after an import,
        // so neither can be expected to come back.
        for (const char* key : {"id", "keep_in_touch", "next_action", "next_action_note", "next_action_repeat"})
            c.erase(key);
        for (const char* kind : {"emails", "phones", "addresses"}) {
            // The export writes the preferred entry first, which changes the order of Zoë's
            // e-mails. Sorting by value removes that difference only; labels and preferred flags
            // are still compared. The values within one kind differ, so the order is definite.
            std::sort(c["details"][kind].begin(), c["details"][kind].end(),
                      [](const json& a, const json& b) { return a["value"] < b["value"]; });
        }
        return c;
    };
    // Taken before the contacts are deleted, as the import is later held against these copies.
    const json before[] = {exported(1), exported(2)};

    dialog.answer = dir.path() / "other.csv";
    EXPECT_EQ(ok("export_google_csv"), (dir.path() / "other.csv").string());
    EXPECT_EQ(dialog.default_names.back(), "contacts_for_google.csv");
    const std::string text = read_file(dir.path() / "other.csv");
    // The header has as many numbered pairs as Zoë has values: three e-mails, three phones and two
    // addresses. Bob has none, and his cells there stay empty.
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "Name,Given Name,Family Name,Organization Name,Birthday,Notes,Labels,"
              "E-mail 1 - Label,E-mail 1 - Value,E-mail 2 - Label,E-mail 2 - Value,E-mail 3 - Label,E-mail 3 - Value,"
              "Phone 1 - Label,Phone 1 - Value,Phone 2 - Label,Phone 2 - Value,Phone 3 - Label,Phone 3 - Value,"
              "Address 1 - Label,Address 1 - Formatted,Address 2 - Label,Address 2 - Formatted");
    EXPECT_NE(text.find(",lead ::: vip,Home,zoe@home.test,Work,zoe@acme.test,"), std::string::npos) << text;

    // The originals have to go first, because commit() skips duplicates by default and would
    // otherwise have nothing to add.
    for (std::int64_t id = 1; id <= 2; ++id) ok("delete_contact", json{{"id", id}}.dump());
    // The preview() helper is not used here since it would write a file; the export has to be read
    // exactly as it was written.
    open_dialog.answer = dir.path() / "other.csv";
    const json previewed = ok("import_preview");
    EXPECT_EQ(not_kept(previewed), "");
    EXPECT_EQ(ignored(previewed), "");
    commit(previewed);
    // By name in the file: Bob, Zoë.
    EXPECT_EQ(exported(3), before[1]);
    // Deleted ids are not given out again, so the two imported contacts are 3 and 4, in the order
    // of the file.
    EXPECT_EQ(exported(4), before[0]);
}

TEST_F(DetailsImport, TheVcardExportReadsBackFieldForField) {
    // Adds to the awkward characters a run of 200 letters in the notes, which cannot fit on one
    // line of a card and so forces the export to fold it. Unlike the CSV, the card also carries
    // the next action and its note.
    const json people[] = {
        {{"name", "Zoë Östberg; \"Z\""},
         {"company", "Acme, Ltd; Leeds\\York"},
         {"tags", "lead, vip"},
         {"notes", "two\nlines, a ; and a \\ and 日本語 and a long line " + std::string(200, 'x')},
         {"next_action", "2030-01-02"},
         {"next_action_note", "Call, then write"},
         {"details",
          {{"emails",
            {detail("work", "zoe@acme.test"), detail("home", "zoe@home.test", true),
             detail("Gym, club", "z@gym.test")}},
           {"phones", {detail("mobile", "+46 70 123", true), detail("other", "0201"), detail("car^\"x\"", "0209")}},
           {"addresses", {detail("home", "Storgatan 1\nSE-111 22 Stockholm", true), detail("work", "1 Work St")}},
           {"birthday", "--02-29"}}}},
        {{"name", "Bob"}, {"details", {{"birthday", "1980-03-14"}}}},
    };
    for (const json& person : people) ok("save_contact", json{{"contact", person}}.dump());
    // The UID has to be read now, while the first contact still exists.
    const std::string uid = scalar("SELECT uid FROM contact_cards WHERE customer_id=1");

    dialog.answer = dir.path() / "out.vcf";
    EXPECT_EQ(ok("export_vcard"), (dir.path() / "out.vcf").string());
    EXPECT_EQ(dialog.default_names.back(), "contacts.vcf");
    EXPECT_EQ(dialog.filters.back().name, "vCard");
    EXPECT_EQ(dialog.filters.back().extensions, std::vector<std::string>{"vcf"});
    const std::string text = read_file(dir.path() / "out.vcf");
    // Walks the file line by line as it lies on disk, before any unfolding. The length is counted
    // in bytes, not characters, and without the CR LF, so "ö" counts as two.
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find("\r\n", start);
        // This has to be an ASSERT: going on with npos would wrap start round to 1 and the loop
        // would never end.
        ASSERT_NE(end, std::string::npos) << "a line without CR LF at " << start;
        EXPECT_LE(end - start, 75u) << text.substr(start, end - start);
        // The first line feed from the start of the line must be the one in its CR LF, so a line
        // break in the notes or an address must have been escaped.
        EXPECT_EQ(text.find('\n', start), end + 1) << "a bare line feed";
        start = end + 2;
    }
    EXPECT_NE(text.find("UID:" + uid + "\r\n"), std::string::npos);

    // Nothing is sorted here and the next action stays in, so this comparison is stricter than the
    // one for the CSV: the order of the details has to survive too.
    const auto exported = [&](std::int64_t id) {
        json c = contact(id);
        c.erase("id");
        // The keep-in-touch rhythm is this store's own, not a card's: an import sets its own.
        c.erase("keep_in_touch");
        return c;
    };
    const json zoe = exported(1), bob = exported(2);
    ok("delete_contact", R"({"id":1})");
    ok("delete_contact", R"({"id":2})");
    open_dialog.answer = dir.path() / "out.vcf";
    commit(ok("import_preview"));
    // Bob sorts first in the file; Zoë's UID comes back with her.
    EXPECT_EQ(exported(3), bob);
    EXPECT_EQ(exported(4), zoe);
    // The UID belongs to the person and not to the row, so it stays the same although the contact
    // has a new id.
    EXPECT_EQ(scalar("SELECT uid FROM contact_cards WHERE customer_id=4"), uid);

    // No answer means that the user closed the dialog. That is a null result and not an error.
    dialog.answer.reset();
    EXPECT_EQ(ok("export_vcard"), nullptr);
    dialog.answer = dir.path() / "some.vcf";
    // With ids given, only those contacts are written; 3 is Bob after the import above.
    ok("export_vcard", R"({"ids":[3]})");
    const std::string one = read_file(dir.path() / "some.vcf");
    EXPECT_NE(one.find("FN:Bob\r\n"), std::string::npos);
    // The search text stops before the "ë", so it would find Zoë's card however that letter was
    // written.
    EXPECT_EQ(one.find("FN:Zo"), std::string::npos);
}

} // namespace
} // namespace crm::testing
