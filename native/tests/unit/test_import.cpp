// import_preview, import_commit and undo_import over files in a temporary folder.

#include <cstdlib>
#include <optional>

#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs import commands against a real store, with files that the tests write themselves. A preview
// reads the file picked in the faked open dialog and returns a token with counts and records; a
// commit hands that token back and writes the contacts as one numbered batch, which an undo then
// takes out again. A token is spent by a successful commit, so tests that commit twice preview
// twice. Results are checked both in the replies and by SQL on the customers table.
class Import : public StoreTest {
protected:
    // A second call with the same name replaces the file's content under the same path, which is
    // how a file is changed behind a preview's back. The bytes are given in full, line ends
    // included.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir.path() / name;
        write_file(path, bytes);
        return path;
    }
    // The path reaches the command through the dialog's answer, not through its arguments. The
    // answer stays set afterwards, so a later call without a new one gets the same file.
    json preview(const fs::path& path) {
        open_dialog.answer = path;
        return ok("import_preview");
    }
    // Takes the whole preview reply but sends back just its token. Tests that need per-line
    // choices or a keep_in_touch value build the arguments themselves.
    json commit(const json& previewed, const std::string& duplicates = "skip") {
        return ok("import_commit", json{{"token", previewed["token"]}, {"duplicates", duplicates}}.dump());
    }
    // Joins the names in order of id, which is the order of insertion. The inner query fixes that
    // order before group_concat sees the rows, and coalesce turns the NULL that group_concat gives
    // for an empty table into an empty string.
    std::string names() {
        return scalar("SELECT coalesce(group_concat(name, '|'), '') FROM (SELECT name FROM customers ORDER BY id)");
    }
};

// Six records: Ann, Call and Short are new, Again and Ann twice are duplicates, and the last has
// nothing to identify it. Call has the stored phone's digits but another name, so it stays new.
TEST_F(Import, PreviewCountsAndShowsWithoutWriting) {
    add_contact("Old", R"({"email":"dup@x.org","phone":"+1 (555) 123-4567"})");
    const fs::path file = write("people.csv",
                                "Name,Email,Phone,Notes\r\n"
                                "Ann,ann@x.org,,\"two\nlines\"\r\n"
                                "Again, DUP@X.org ,,\r\n"   // the store's e-mail, trimmed, any case
                                "Call,,15551234567,\r\n"    // the store's phone digits, another name
                                "Short,,555,\r\n"           // too few digits to compare
                                "Ann twice,ANN@x.org,,\r\n" // an earlier record of the file
                                ",,,only notes\r\n");
    open_dialog.answer = file;
    // Calls the command directly instead of through preview(), because the raw text is needed: a
    // plain json object sorts its keys and would hide the order in which they were written.
    const Reply reply = call("import_preview");
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto p = nlohmann::ordered_json::parse(reply.text); // keys as written
    EXPECT_EQ(p.begin().key(), "file");
    EXPECT_EQ(p["file"], file.string());
    EXPECT_EQ(p["format"], "csv");
    EXPECT_EQ(p["total"], 6);
    EXPECT_EQ(p["new"], 3);
    EXPECT_EQ(p["duplicates"], 2);
    EXPECT_EQ(p["invalid"], 1);
    ASSERT_EQ(p["sample"].size(), 5u);
    // The whole record is compared as text, so key order, empty fields and the details object all
    // count. The quoted line break in the notes must survive as one value.
    EXPECT_EQ(p["sample"][0].dump(), R"({"name":"Ann","company":"","email":"ann@x.org","phone":"","address":"",)"
                                     R"("tags":"","notes":"two\nlines","next_action":"","next_action_note":"",)"
                                     R"("details":{"emails":[{"label":"","value":"ann@x.org","preferred":true}],)"
                                     R"("phones":[],"addresses":[],"birthday":""}})");
    EXPECT_EQ(p["problems"].dump(), R"([{"line":8,"message":"no name, company, e-mail or phone: not imported"}])");
    EXPECT_FALSE(p["token"].get<std::string>().empty());
    // The preview found three new contacts, yet the store still holds just the one added before
    // it.
    EXPECT_EQ(names(), "Old");
    EXPECT_EQ(open_dialog.offered.at(0).at(0).name, "Contacts (CSV, vCard)");
    EXPECT_EQ(open_dialog.offered.at(0).at(0).extensions, (std::vector<std::string>{"csv", "vcf", "vcard"}));
    EXPECT_EQ(open_dialog.offered.at(0).at(1).name, "All files");

    // An empty answer stands for a cancelled dialog. The command then succeeds with null instead
    // of failing.
    open_dialog.answer.reset();
    EXPECT_EQ(call("import_preview").text, "null");
}

// One row of the table below: contacts to store first, a file to preview, and what the preview
// must say about it. No commit runs, so the contacts of an earlier row never come from an import.
struct DuplicateCase {
    const char* what;
    std::vector<std::string> store; // save_contact arguments
    std::string file;
    // Compared with the preview's count of new records; nothing is actually added.
    int added;
    std::vector<std::string> duplicates; // "LINE by BY: NAME matches NAME (here|line L)"
};

// The e-mail alone is enough to match, while a phone needs the name as well. Both are compared in
// a reduced form: +49 (30) 123-4567 and 49.30.123.4567 both become 49301234567, and Jürgen, JURGEN
// and a u followed by a combining diaeresis count as the same letters. The reported names keep
// their original spelling.
TEST_F(Import, ADuplicateIsTheSameEmailOrTheSamePhoneAndName) {
    const DuplicateCase cases[] = {
        {"the same e-mail, trimmed and in any case",
         {R"({"name":"Old","email":"dup@x.org"})"},
         "Name,Email,Phone\nAgain, DUP@X.org ,\n",
         0,
         {"2 by email: Again matches Old (here)"}},
        {"the same phone digits and the same name, without case or accents",
         {R"({"name":"Jürgen  Dubois","phone":"+49 (30) 123-4567"})"},
         "Name,Email,Phone\nJURGEN dubois,,4930 1234567\n\"Ju\u0308rgen Dubois\",,49.30.123.4567\n",
         0,
         {"2 by phone and name: JURGEN dubois matches Jürgen  Dubois (here)",
          "3 by phone and name: Ju\u0308rgen Dubois matches Jürgen  Dubois (here)"}},
        {"letters of Latin Extended-A without their accents",
         {R"({"name":"Łukasz Wróbel","phone":"+48 12 345 6789"})",
          R"({"name":"Dženan Şahin-Őry","phone":"+387 61 234 567"})"},
         "Name,Email,Phone\nLukasz Wrobel,,48 123 456 789\nDzenan Sahin-Ory,,387 61 234 567\n",
         0,
         {"2 by phone and name: Lukasz Wrobel matches Łukasz Wróbel (here)",
          "3 by phone and name: Dzenan Sahin-Ory matches Dženan Şahin-Őry (here)"}},
        {"letters spelled out in two",
         {R"({"name":"Ĳsbrand Strauß","phone":"+31 20 123 4567"})"},
         "Name,Email,Phone\nIJSBRAND STRAUSS,,31 20 123 4567\n",
         0,
         {"2 by phone and name: IJSBRAND STRAUSS matches Ĳsbrand Strauß (here)"}},
        {"Greek capitals",
         {R"({"name":"ΕΛΕΝΗ ΠΑΠΑΔΟΠΟΥΛΟΥ","phone":"+30 21 0123 4567"})"},
         "Name,Email,Phone\nΕλενη Παπαδοπουλου,,30 21 0123 4567\n",
         0,
         {"2 by phone and name: Ελενη Παπαδοπουλου matches ΕΛΕΝΗ ΠΑΠΑΔΟΠΟΥΛΟΥ (here)"}},
        {"Cyrillic capitals",
         {R"({"name":"ПЁТР ЇЖАК","phone":"+380 44 123 4567"})"},
         "Name,Email,Phone\nПётр Їжак,,380 44 123 4567\n",
         0,
         {"2 by phone and name: Пётр Їжак matches ПЁТР ЇЖАК (here)"}},
        {"the same phone with another name is another person",
         {R"({"name":"Jürgen Dubois","email":"jd@x.org","phone":"+1 555 010 0100"})"},
         "Name,Email,Phone,Company\nKenji Nakamura,kenji@y.org,+1 555 010 0100,Nakamura KK\n",
         1,
         {}},
        {"the same person twice in one file",
         {},
         "Name,Email,Phone\nAnn Lee,ann@x.org,\nann lee,ANN@x.org,\nBo,,555 123 4567\nBO,,5551234567\n"
         "Cy,,555 123 4567\n",
         3,
         {"3 by email: ann lee matches Ann Lee (line 2)", "5 by phone and name: BO matches Bo (line 4)"}},
        {"too few digits and no name in common",
         {R"({"name":"Short","phone":"555"})"},
         "Name,Phone\nShort,555\n",
         1,
         {}},
    };
    for (const DuplicateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the store between rows; otherwise a contact from an earlier row could match a
        // record of this one.
        exec("DELETE FROM customers");
        for (const std::string& contact : c.store) ok("save_contact", R"({"contact":)" + contact + "}");
        const json p = preview(write("d.csv", c.file));
        EXPECT_EQ(p["new"], c.added);
        EXPECT_EQ(p["duplicates"], c.duplicates.size());
        // Flattens every reported duplicate into one line of text, so that a failed comparison
        // shows at once which record, rule or match differs. The order of the list is compared
        // too.
        std::vector<std::string> found;
        for (const json& d : p["duplicate_rows"]) {
            const json& m = d["match"];
            // A match carries an id when it is a stored contact, and otherwise the line of an
            // earlier record in the same file. The two endings keep these apart.
            found.push_back(std::to_string(d["line"].get<int>()) + " by " + d["by"].get<std::string>() + ": " +
                            d["record"]["name"].get<std::string>() + " matches " + m["name"].get<std::string>() +
                            (m.contains("id") ? " (here)" : " (line " + m["line"].dump() + ")"));
        }
        EXPECT_EQ(found, c.duplicates);
    }
}

#ifndef _WIN32 // the Windows core compares a phone's digits only
// One variable of the environment set for a test's length.
class SetEnv {
public:
    // Keeps the name as a pointer, so it must outlive the object; a string literal does. The old
    // value is copied before setenv, which may make the pointer from getenv invalid.
    SetEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value, 1);
    }
    // Puts the old value back even when an assertion leaves the test early. A variable that was
    // not set before is removed rather than left empty.
    ~SetEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly after something else had changed
    // it.
    SetEnv(const SetEnv&) = delete;
    SetEnv& operator=(const SetEnv&) = delete;

private:
    const char* m_name;
    // Empty when the variable was not set, which is different from being set to an empty string.
    std::optional<std::string> m_old;
};

// Digits alone would not match here: +44 7700 900372 gives 447700900372, but the file has
// 07700900372. The second pair also swaps family and given name and drops the space between them.
TEST_F(Import, APhoneInEitherFormAndANameInEitherOrderIsADuplicate) {
    // Set before any command runs, because the national form with its leading 0 belongs to a
    // country. It needs a name of its own: an unnamed object would be destroyed at the end of this
    // line.
    const SetEnv british("LC_ALL", "en_GB.UTF-8");
    ok("save_contact", R"({"contact":{"name":"Bo Berg","phone":"+44 7700 900372"}})");
    ok("save_contact", R"({"contact":{"name":"美咲 高橋","phone":"+44 20 7946 0958"}})");
    const json p = preview(write("d.csv", "Name,Phone\nbo berg,07700 900372\n高橋美咲,020 7946 0958\n"));
    EXPECT_EQ(p["new"], 0);
    ASSERT_EQ(p["duplicate_rows"].size(), 2u);
    EXPECT_EQ(p["duplicate_rows"][0]["match"]["name"], "Bo Berg");
    EXPECT_EQ(p["duplicate_rows"][1]["match"]["name"], "美咲 高橋");
}
#endif

// All three ways to treat a duplicate in one commit, followed by an undo that has to reverse two
// kinds of change: contacts added and fields filled in.
TEST_F(Import, EachDuplicateIsSkippedImportedOrFillsInWhatIsMissing) {
    const auto old = add_contact("Old", R"({"email":"dup@x.org","company":"","notes":"mine"})");
    // Phone becomes NULL while company is an empty string. Both count as missing when the import
    // fills them in, and the undo must give each its own kind of emptiness back.
    exec("UPDATE customers SET phone = NULL WHERE id = " + std::to_string(old));
    const fs::path file = write("p.csv",
                                "Name,Email,Phone,Company,Notes\n"
                                "Old Two,dup@x.org,555 0100,Acme,theirs\n" // fills phone and company, not notes
                                "Old Three,DUP@x.org,,,\n"                 // imported anyway
                                "Old Four,dup@x.org,,,\n"                  // the choice for all: skip
                                "New,new@x.org,,,\n");
    const json p = preview(file);
    ASSERT_EQ(p["duplicates"], 3);
    const json r = ok("import_commit", json{{"token", p["token"]},
                                            {"duplicates", "skip"},
                                            {"choices", json::array({json{{"line", 2}, {"choice", "update"}},
                                                                     json{{"line", 3}, {"choice", "import"}}})}}
                                           .dump());
    // Old Three and New are added, Old Two updates the stored contact, and Old Four is skipped.
    // The batch number is taken from the reply itself, so this checks that it is there but not its
    // value.
    EXPECT_EQ(r, json({{"added", 2}, {"updated", 1}, {"skipped", 1}, {"batch", r["batch"]}}));
    EXPECT_EQ(names(), "Old|Old Three|New");
    const std::string where = " FROM customers WHERE id = " + std::to_string(old);
    // Just the gaps are filled: the name stays Old and the notes stay mine, although the file has
    // other values for both.
    EXPECT_EQ(scalar("SELECT name || '|' || email || '|' || phone || '|' || company || '|' || notes" + where),
              "Old|dup@x.org|555 0100|Acme|mine");

    // The undo removes what was added and empties again what was filled in, as it was.
    EXPECT_EQ(ok("undo_import", json{{"batch", r["batch"]}}.dump()).dump(), R"({"removed":2,"restored":1})");
    EXPECT_EQ(names(), "Old");
    // quote() writes NULL as a word and an empty string as two quotes. Without it, joining with a
    // NULL would make the whole result NULL.
    EXPECT_EQ(scalar("SELECT quote(phone) || '|' || quote(company) || '|' || notes" + where), "NULL|''|mine");

    // Needs a new preview, since the first token was spent by the commit above. An unknown choice
    // for a line is refused with the same wording as an unknown choice for all.
    EXPECT_EQ(err("import_commit", json{{"token", preview(file)["token"]},
                                        {"duplicates", "skip"},
                                        {"choices", json::array({json{{"line", 2}, {"choice", "merge"}}})}}
                                       .dump()),
              "invalid args `choices` for command `import_commit`: unknown variant `merge`, expected `skip`, "
              "`import` or `update`");
}

TEST_F(Import, ThePreviewSaysWhatIsNotKeptAndWhereANameCameFrom) {
    // The second record has a company and an e-mail but no name, so the company comes first as its
    // name. The third has just an e-mail, which then serves as the name.
    const json csv =
        preview(write("m.csv", "First Name,Last Name,E-mail Address,E-mail 2 Address,Home Phone,Mobile Phone,"
                               "Birthday,Company,Nickname,Anniversary\n"
                               "Ann,Lee,a@x.org,a2@x.org,555 1,555 2,1990-01-01,,Annie,2001-02-03\n"
                               ",,,b2@x.org,,,not a date,Acme,,\n"
                               ",,c@x.org,,,,,,,\n"));
    // Every e-mail, phone and birthday is kept; what has no place in the store is listed.
    EXPECT_EQ(csv["not_kept"].dump(), R"([{"column":"Nickname","values":1},{"column":"Anniversary","values":1},)"
                                      R"({"column":"Birthday","values":1}])");
    // The key is absent, not empty, when the file gave a name of its own.
    EXPECT_FALSE(csv["sample"][0].contains("name_from"));
    EXPECT_EQ(csv["sample"][1]["name"], "Acme");
    EXPECT_EQ(csv["sample"][1]["name_from"], "company");
    EXPECT_EQ(csv["sample"][2]["name_from"], "email");

    // The card has no name, so the first ORG provides it and the second counts as not kept. The
    // e-mail marked pref becomes the main one although it comes after the other.
    const json vcard =
        preview(write("m.vcf", "BEGIN:VCARD\nVERSION:3.0\nUID:1\nEMAIL:a@x.org\nEMAIL;TYPE=pref:b@x.org\n"
                               "TEL:1\nBDAY:1990-01-01\nPHOTO;ENCODING=b:AAAA\nORG:Acme\nORG:Other\n"
                               "END:VCARD\n"));
    EXPECT_EQ(vcard["not_kept"].dump(), R"([{"column":"PHOTO","values":1},{"column":"ORG","values":1}])");
    EXPECT_EQ(vcard["sample"][0]["email"], "b@x.org");
    EXPECT_EQ(vcard["sample"][0]["name_from"], "company");
}

// The counts cover the whole file, while the lists stop at their limits.
TEST_F(Import, PreviewListsTheFirstFiftyProblemsAndTwentyRecords) {
    std::string csv = "Name,Notes\n";
    for (int i = 0; i < 60; ++i) csv += ",x\nP" + std::to_string(i) + ",\n";
    const json p = preview(write("many.csv", csv));
    EXPECT_EQ(p["total"], 120);
    EXPECT_EQ(p["invalid"], 60);
    EXPECT_EQ(p["sample"].size(), 20u);
    // Records that cannot be imported take no place in the sample, so its twentieth entry is P19
    // and not P9.
    EXPECT_EQ(p["sample"][19]["name"], "P19");
    EXPECT_EQ(p["problems"].size(), 50u);
    EXPECT_EQ(p["problems"][49]["line"], 100);
}

// The same file is committed twice, first with duplicates skipped and then with them imported.
// Ann2 repeats Ann's address in capitals, and the last record is empty.
TEST_F(Import, CommitWritesThePreviewOnceWithTheDuplicatesChoice) {
    add_contact("Old", R"({"email":"dup@x.org"})");
    const fs::path file = write("p.csv", "Name,Email\nAnn,a@x\nDup,dup@x.org\nAnn2,A@X\n,\n");
    const json skipped = commit(preview(file));
    // Ann is added; Dup matches the store and Ann2 matches Ann. The empty record is invalid and is
    // not counted among the skipped.
    EXPECT_EQ(skipped["added"], 1);
    EXPECT_EQ(skipped["skipped"], 2);
    EXPECT_EQ(names(), "Old|Ann");

    const json p = preview(file);
    EXPECT_EQ(p["duplicates"], 3); // Ann is in the store now
    const json all = commit(p, "import");
    EXPECT_EQ(all["added"], 3);
    EXPECT_EQ(all["skipped"], 0);
    EXPECT_NE(all["batch"], skipped["batch"]);
    EXPECT_EQ(names(), "Old|Ann|Ann|Dup|Ann2");

    // The token was accepted a moment ago, so a second commit with it must fail or every contact
    // would be written twice. A used token and an invented one get the same answer.
    const std::string again = json{{"token", p["token"]}, {"duplicates", "import"}}.dump();
    EXPECT_EQ(err("import_commit", again), "this preview was already imported or is unknown: choose the file again");
    EXPECT_EQ(err("import_commit", R"({"token":"nope","duplicates":"skip"})"),
              "this preview was already imported or is unknown: choose the file again");
    EXPECT_EQ(
        err("import_commit", json{{"token", preview(file)["token"]}, {"duplicates", "maybe"}}.dump()),
        "invalid args `duplicates` for command `import_commit`: unknown variant `maybe`, expected `skip`, `import` "
        "or `update`");
    // None of the three refused commits has written anything.
    EXPECT_EQ(names(), "Old|Ann|Ann|Dup|Ann2");
}

// The commit must write what the preview showed, so the file is checked again at that point and a
// difference stops the import.
TEST_F(Import, AFileChangedOrGoneSincePreviewIsRefused) {
    const fs::path file = write("p.csv", "Name\nAnn\n");
    const json changed = preview(file);
    // The length is kept equal on purpose: comparing sizes alone would not notice that Ann became
    // Bob.
    write("p.csv", "Name\nBob\n"); // same size, other bytes
    EXPECT_EQ(err("import_commit", json{{"token", changed["token"]}, {"duplicates", "skip"}}.dump()),
              "the file has changed since the preview: choose the file again to see it as it is now");
    // Previewed again so that this token matches the present bytes, and the missing file is the
    // one reason left to refuse it.
    const json gone = preview(file);
    fs::remove(file);
    EXPECT_EQ(err("import_commit", json{{"token", gone["token"]}, {"duplicates", "skip"}}.dump()),
              "the file cannot be read again (" + os_error_on_this_system("No such file or directory (os error 2)", 2) +
                  "): choose the file again"); // ERROR_FILE_NOT_FOUND
    EXPECT_EQ(names(), "");
}

// Either the whole file goes in or none of it.
TEST_F(Import, AFailureDuringTheCommitWritesNothing) {
    // The trigger lets Ann and Bob through and stops at the third record, so there are rows to
    // take back when the error comes. Its text is what the command reports.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON customers WHEN NEW.name = 'Boom' BEGIN SELECT RAISE(ABORT, 'boom'); "
         "END");
    const json p = preview(write("p.csv", "Name\nAnn\nBob\nBoom\nCy\n"));
    EXPECT_EQ(err("import_commit", json{{"token", p["token"]}, {"duplicates", "skip"}}.dump()), "boom");
    EXPECT_EQ(names(), "");
    // The failed commit has left no batch behind that could be undone.
    EXPECT_EQ(err("undo_import", R"({"batch":1})"), "import 1 cannot be undone: it was undone already or is unknown");
}

// Contacts are added by hand before and between two imports, so an undo that went by time or by a
// range of ids would take too much or too little.
TEST_F(Import, UndoRemovesExactlyTheBatchWithItsNotes) {
    const auto before = add_contact("Before");
    ok("add_interaction", json{{"id", before}, {"note", "kept"}, {"clear", false}}.dump());
    const json first = commit(preview(write("a.csv", "Name\nA1\nA2\nA3\n")));
    add_contact("Between");
    const json second = commit(preview(write("b.vcf", "BEGIN:VCARD\nFN:B1\nEND:VCARD\n")));
    // The ids are looked up by name because the commit's reply holds counts and a batch number but
    // no ids. It has to happen before the undo removes the rows.
    const auto a2 = std::stoll(scalar("SELECT id FROM customers WHERE name='A2'"));
    const auto a3 = std::stoll(scalar("SELECT id FROM customers WHERE name='A3'"));
    ok("add_interaction", json{{"id", a2}, {"note", "goes"}, {"clear", false}}.dump());
    ok("delete_contact", json{{"id", a3}}.dump());

    // The batch had three contacts, but A3 was deleted by hand in the meantime, so two are
    // removed. The note added to A2 after the import goes with it.
    EXPECT_EQ(ok("undo_import", json{{"batch", first["batch"]}}.dump())["removed"], 2);
    EXPECT_EQ(names(), "Before|Between|B1");
    EXPECT_EQ(scalar("SELECT group_concat(note) FROM customer_interactions"), "kept");
    // Undoing the first batch again fails, yet the second, which came later, can still be undone
    // on its own.
    EXPECT_EQ(err("undo_import", json{{"batch", first["batch"]}}.dump()),
              "import " + first["batch"].dump() + " cannot be undone: it was undone already or is unknown");
    EXPECT_EQ(ok("undo_import", json{{"batch", second["batch"]}}.dump())["removed"], 1);
    EXPECT_EQ(names(), "Before|Between");
}

// Each refusal happens at the preview, before there is a token to commit.
TEST_F(Import, UnreadableAndForeignFilesAreRefused) {
    open_dialog.answer = dir.path() / "missing.csv";
    EXPECT_EQ(err("import_preview"),
              os_error_on_this_system("No such file or directory (os error 2)", 2)); // ERROR_FILE_NOT_FOUND
    open_dialog.answer = dir.path();
    EXPECT_EQ(err("import_preview"), os_error_on_this_system("Is a directory (os error 21)", 5)); // ERROR_ACCESS_DENIED
    // A well-formed table whose headers name no contact field. The message repeats the headers
    // found, so the user can see why it was not accepted.
    open_dialog.answer = write("sizes.csv", "Width,Height\n1,2\n");
    EXPECT_EQ(err("import_preview"), "the file is neither vCard nor CSV with a column for a name, e-mail or phone; "
                                     "the headers found: \"Width\", \"Height\"");
    open_dialog.answer = write("empty.csv", "");
    EXPECT_EQ(err("import_preview"), "the file is empty: it holds no contacts");
}

// What this program exports reads back field for field into an empty store.
// Imported contacts have nothing logged: unless the commit says otherwise
// they are not reminded of, so a rhythm later Today is not full of them.
TEST_F(Import, ImportedContactsAreNotRemindedOfUnlessTheCommitSaysSo) {
    const fs::path file = write("c.csv", "Name,Email,Tags\nAnn,ann@x.org,vip\nBob,bob@x.org,\n");
    const json previewed = preview(file);
    // The preview offers 0, meaning no reminder, and the commit that follows leaves the value out
    // and gets the same result.
    EXPECT_EQ(previewed["keep_in_touch"], 0);
    commit(previewed);
    const auto chosen = preview(write("d.csv", "Name\nCid\n"));
    ok("import_commit", json{{"token", chosen["token"]}, {"duplicates", "skip"}, {"keep_in_touch", 14}}.dump());
    // Makes all three contacts 35 days old, well past the 14 days chosen for Cid. Ann and Bob are
    // just as old, so their absence from the list comes from having no rhythm and not from being
    // recent.
    exec("UPDATE customers SET created_at=datetime('now','-35 days')");
    const json cold = ok("get_today")["cold"];
    ASSERT_EQ(cold.size(), 1u);
    EXPECT_EQ(cold[0]["name"], "Cid");
    EXPECT_EQ(cold[0]["never_contacted"], true);
    // The file's first token is spent, so a new one is needed to get as far as the check of
    // keep_in_touch.
    const auto refused = preview(file);
    EXPECT_EQ(
        err("import_commit", json{{"token", refused["token"]}, {"duplicates", "skip"}, {"keep_in_touch", -2}}.dump()),
        "keep_in_touch must be 0 (don't remind) or 1 to 3650 days, not -2");
}

// A round trip through the exported file, with values that are hard on CSV: commas, quotes, line
// breaks of both kinds, spaces at the edges, a field of spaces alone, other scripts, and text that
// starts with an equals sign.
TEST_F(Import, ExportThenImportGivesTheSameContacts) {
    const std::vector<std::string> contacts = {
        R"({"name":"Smith, John","company":"a \"b\"","email":" j@x.org ","phone":"+1 555","address":"1 Road\r\nTown",)"
        R"("tags":" spaced, more ","notes":"line1\nline2\n","next_action":"2030-01-02","next_action_note":"say \"hi\", then go"})",
        R"({"name":"Zoë Ærø 日本","company":"  ","notes":"\"quoted\"\r\n,;\t"})",
        R"({"name":"=cell","email":"a@b","phone":"a@b"})",
    };
    for (const auto& c : contacts) ok("save_contact", R"({"contact":)" + c + "}");
    const fs::path exported = dir.path() / "out.csv";
    // The export asks through the save dialog, which is separate from the open dialog used by the
    // previews.
    dialog.answer = exported;
    ok("export_csv");
    // Read in full before the table is emptied, because afterwards there is nothing left to
    // compare with. The contacts are fetched one by one through get_contact rather than taken from
    // the list.
    std::vector<json> before;
    for (const auto& item : ok("list_contacts")) before.push_back(ok("get_contact", json{{"id", item["id"]}}.dump()));

    exec("DELETE FROM customers");
    // Duplicates are imported too, so the comparison rule cannot drop a record and the count must
    // be three.
    const json result = commit(preview(exported), "import");
    EXPECT_EQ(result["added"], 3);
    const json after_list = ok("list_contacts");
    ASSERT_EQ(after_list.size(), before.size());
    // Pairs the contacts by position, which relies on both lists coming in the same order.
    for (std::size_t i = 0; i < before.size(); ++i) {
        json after = ok("get_contact", json{{"id", after_list[i]["id"]}}.dump());
        // The fields; the rhythm is not one, and imported contacts are not reminded of.
        for (json* c : {&after, &before[i]}) c->erase("id");
        // Checked before it is erased: the imported side must be 0, whatever rhythm the saved
        // contact had.
        EXPECT_EQ(after["keep_in_touch"], 0);
        after.erase("keep_in_touch");
        before[i].erase("keep_in_touch");
        EXPECT_EQ(after, before[i]);
    }
}

} // namespace
} // namespace crm::testing
