// The search's folding and list_window: the rows in view for a search, tab and sort, with the counts.

#include <functional>

#include "core/fold.hpp"
#include "files.hpp"
#include "core/sqlite.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

// Covers the text folding behind the search and the list_window command built on it. The folding
// tests compare fixed pairs of text and key; the ListWindow tests fill a small store through the
// fixture and check rows, order, counts and match hints. Several of them set the long-lived
// dispatcher, whose index and kept answers follow each edit, against a fresh Dispatcher on the
// same state that has to build its own, and the two answers must be the same text. Order counts
// there: the first dispatcher must have answered before the edit, or it has nothing to keep up to
// date.
TEST(Fold, LettersAsTheSearchComparesThem) {
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // without the break, the C of Connor would become part of the last byte.
    const std::pair<std::string, std::string> cases[] = {
        {"Zoë", "zoe"},
        {"NÚÑEZ", "nunez"},
        {"Straße", "strasse"},
        {"STRAẞE", "strasse"},
        {"Østergaard", "ostergaard"},
        {"Łódź", "lodz"},
        {"Æther Cœur", "aether coeur"},
        {"Þór Đặng", "thor dang"},
        {"Ștefan Țurcanu", "stefan turcanu"}, // Latin Extended-B
        {"O'Connor", "oconnor"},
        {"O\xE2\x80\x99"
         "Connor",
         "oconnor"}, // a typographic apostrophe
        {"Smith-Jones, Ltd.", "smithjones ltd"},
        {"e\xCC\x81mile", "emile"}, // the accent as a combining mark
        {"  Ann \t\n Lee  ", "ann lee"},
        {"a\xC2\xA0"
         "b\xE2\x80\x83"
         "c",
         "a b c"}, // no-break and em spaces
        {"Иван Ёлкин", "иван елкин"},
        {"Άννα", "αννα"},
        {"李 小龍", "李 小龍"},       // no case, no accents: as written
        {"x\xFFy", "x\xEF\xBF\xBDy"}, // an invalid byte reads as U+FFFD
        {"", ""},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(fold_for_search(text), folded) << text;
}

// Sorting needs a key closer to the written name than searching does. "O'Connor" becomes
// "o'connor" here but "oconnor" for the search, and leading or doubled spaces stay.
TEST(Fold, SortKeysKeepPunctuationAndSpaces) {
    const std::pair<std::string, std::string> cases[] = {
        {"Émile", "emile"}, {" Zoe", " zoe"}, {"O'Connor", "o'connor"}, {"Ann  Lee", "ann  lee"}, {"Øst", "ost"},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(fold_for_sort(text), key) << text;
}

TEST(Fold, SearchWordsAndPhoneNumbers) {
    EXPECT_EQ(search_words("  Zoë  O'Connor "), (std::vector<std::string>{"zoe", "oconnor"}));
    // Marks alone fold away to nothing, so they give no words at all rather than empty ones.
    EXPECT_EQ(search_words(" ' - "), std::vector<std::string>{});
    // A search counts as a phone number when it has at least one digit and no letter: "5a5" fails
    // on the letter, "() -" for want of a digit.
    const std::pair<std::string, bool> phone[] = {
        {"555", true}, {"+1 (555) 01-02.03", true}, {"5a5", false}, {"() -", false}, {"", false},
    };
    for (const auto& [typed, like] : phone) EXPECT_EQ(is_phone_like(typed), like) << typed;
    // Plus sign, spaces and brackets go, leaving 1, 555 and 01 run together.
    EXPECT_EQ(digits_of("+1 (555) 01"), "155501");
}

// Five contacts to search: ids 0 to 4 are Zoë, adam, Émile, Sean and one without a name, in the
// order they were added. Zoë, Émile and Sean have a next action, so three of the five are in the
// "due" tab. The expected lists and counts in the tests rest on this.
class ListWindow : public StoreTest {
protected:
    ListWindow() {
        const std::pair<const char*, const char*> people[] = {
            {"Zoë Østergaard", R"({"company":"Nordlys","next_action":"2026-03-01"})"},
            {"adam Brown", R"({"notes":"met at the Straße fair","phone":"+1 (555) 010-2000"})"},
            {"Émile Zola",
             R"({"address":"12 Rue Łukasza","next_action":"2026-01-15","next_action_note":"send the quote"})"},
            {"Sean O'Connor", R"({"tags":"vip, lead","email":"sean@example.com","next_action":"2026-02-01"})"},
        };
        // The tests address contacts by their place in this list, so the order of people above
        // must not change.
        for (const auto& [name, fields] : people) ids.push_back(add_contact(name, fields));
        // A nameless contact, as another tool may store one.
        exec("INSERT INTO customers (name) VALUES (NULL)");
        // The row was inserted by plain SQL, which returns no id, so the largest one is read back.
        // scalar gives text, hence the conversion.
        ids.push_back(std::stoll(scalar("SELECT max(id) FROM customers")));
    }

    nlohmann::json window(const nlohmann::json& args) { return ok("list_window", args.dump()); }

    std::vector<std::string> names(const nlohmann::json& args) {
        std::vector<std::string> out;
        // Kept in a variable because, before C++23, a loop over a member of the returned temporary
        // would read it after its end.
        const auto answer = window(args);
        for (const auto& row : answer["rows"]) out.push_back(row["name"]);
        return out;
    }

    std::vector<std::int64_t> ids;
};

TEST_F(ListWindow, SearchesWordsInAnyOrderAcrossTheFoldedFields) {
    // Each word may be found in a different field: "quote emile" takes one from the follow-up's
    // note and one from the name. A phone-like search is matched by digits alone: "555 0102"
    // becomes 5550102, which lies within 15550102000. A search of blanks has no words and shows
    // everyone, sorted by name.
    const std::pair<nlohmann::json, std::vector<std::string>> cases[] = {
        {{{"search", "zoe ost"}}, {"Zoë Østergaard"}},
        {{{"search", "OSTERGAARD zoë"}}, {"Zoë Østergaard"}},
        {{{"search", "oconnor"}}, {"Sean O'Connor"}},
        {{{"search", "o'connor"}}, {"Sean O'Connor"}},
        {{{"search", "strasse"}}, {"adam Brown"}},
        {{{"search", "lukasza"}}, {"Émile Zola"}},
        {{{"search", "quote emile"}}, {"Émile Zola"}},
        {{{"search", "nordlys"}}, {"Zoë Østergaard"}},
        {{{"search", "vip"}}, {"Sean O'Connor"}},
        {{{"search", "example.com"}}, {"Sean O'Connor"}},
        {{{"search", "555 0102"}}, {"adam Brown"}}, // a phone number by its digits
        {{{"search", "zoe brown"}}, {}},            // every word must be found
        {{{"search", "   "}}, {"", "adam Brown", "Émile Zola", "Sean O'Connor", "Zoë Østergaard"}},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(names(args), expected) << args.dump();
}

// Searches as they are typed and erased, one after another on the same index: an answer kept
// from an earlier search, or narrowed from it, is the answer a fresh search gives.
TEST_F(ListWindow, TypingAndErasingAnswerAsAFreshSearch) {
    // The nameless contact is missing here because it has no text in which an "o" could be found.
    const std::vector<std::string> all = {"adam Brown", "Émile Zola", "Sean O'Connor", "Zoë Østergaard"};
    // The order of the steps is the point. Going from "zoe" back to "zo" must bring Émile Zola
    // back, so an answer cannot be narrowed from one for a longer search. "zo" is asked with
    // another tab and another sort, so a kept answer must not ignore those. "55" is matched by
    // digits, while "bro 5" contains letters and is matched by words only.
    const std::pair<nlohmann::json, std::vector<std::string>> steps[] = {
        {{{"search", "o"}}, all},
        {{{"search", "zo"}}, {"Émile Zola", "Zoë Østergaard"}},
        {{{"search", "zoe"}}, {"Zoë Østergaard"}},
        {{{"search", "zoe ost"}}, {"Zoë Østergaard"}},
        {{{"search", "zoe"}}, {"Zoë Østergaard"}},
        {{{"search", "zo"}}, {"Émile Zola", "Zoë Østergaard"}},
        {{{"search", "zol"}}, {"Émile Zola"}},
        {{{"search", "zo"}, {"filter", "due"}}, {"Émile Zola", "Zoë Østergaard"}},
        {{{"search", "zo"}, {"sort", "recent"}}, {"Émile Zola", "Zoë Østergaard"}},
        {{{"search", "z o"}}, {"Émile Zola", "Zoë Østergaard"}},
        {{{"search", "z on"}}, {}},
        {{{"search", "5"}}, {"adam Brown"}}, // digits: the phone number too
        {{{"search", "55"}}, {"adam Brown"}},
        {{{"search", "b"}}, {"adam Brown"}},
        {{{"search", "bro 5"}}, {}}, // words are not digits: the 5 is in no field
        {{{"search", ""}}, {"", "adam Brown", "Émile Zola", "Sean O'Connor", "Zoë Østergaard"}},
    };
    for (const auto& [args, expected] : steps) EXPECT_EQ(names(args), expected) << args.dump();
    // A store changed since: nothing kept from before it is answered.
    add_contact("Zoltan", "{}");
    // Zoltan comes last, as "zoe" sorts before "zol".
    EXPECT_EQ(names({{"search", "zo"}}), (std::vector<std::string>{"Émile Zola", "Zoë Østergaard", "Zoltan"}));
}

TEST_F(ListWindow, SaysWhichHiddenFieldHoldsTheMatch) {
    // Only words the row does not already show name a field, so "quote emile" gives the note and
    // says nothing of the name. The empty case is written as array() because plain braces would
    // make a JSON null.
    const std::pair<std::string, nlohmann::json> cases[] = {
        {"strasse", {"notes"}},
        {"lukasza", {"address"}},
        {"quote", {"next_action_note"}},
        {"quote emile", {"next_action_note"}},
        {"zola", nlohmann::json::array()}, // shown in the row already
        {"rue zola", {"address"}},
    };
    for (const auto& [search, found_in] : cases) {
        const auto rows = window({{"search", search}})["rows"];
        // Stops the test before rows[0] would be read from an empty answer.
        ASSERT_EQ(rows.size(), 1u) << search;
        EXPECT_EQ(rows[0]["found_in"], found_in) << search;
    }
    const auto all = window({});
    for (const auto& row : all["rows"]) {
        EXPECT_EQ(row["found_in"], nlohmann::json::array());
        // The hidden fields take part in the search, but their text is not sent with the row; only
        // their names are, in found_in.
        EXPECT_EQ(row.size(), 8u) << "id, the list's six fields and found_in";
    }
}

TEST_F(ListWindow, FindsEveryEmailPhoneAndAddressOfAContact) {
    // The preferred entry of each kind repeats the plain field, and the others exist only in the
    // details.
    add_contact("Ann Other", R"({"email":"ann@work.example","phone":"020 7946 0000","details":{
        "emails":[{"label":"work","value":"ann@work.example","preferred":true},
                  {"label":"home","value":"ann.home@example.org"}],
        "phones":[{"label":"work","value":"020 7946 0000","preferred":true},{"label":"mobile","value":"07700 900123"}],
        "addresses":[{"label":"work","value":"1 Mill Lane","preferred":true},
                     {"label":"home","value":"4 Kirkgate\nLeeds"}]}})");
    // A match in the preferred entry is credited to its plain field: "mill" gives address, while
    // "kirkgate", in the second address, gives details. "work" is in the e-mail the row shows, so
    // no hidden field is named.
    const std::pair<std::string, nlohmann::json> cases[] = {
        {"home", {"details"}},
        {"kirkgate", {"details"}},
        {"mill", {"address"}},
        {"900123", {"details"}},           // another phone's digits
        {"7946", nlohmann::json::array()}, // the preferred phone
        {"work", nlohmann::json::array()}, // the preferred e-mail, shown in the row
    };
    for (const auto& [search, found_in] : cases) {
        const auto rows = window({{"search", search}})["rows"];
        ASSERT_EQ(rows.size(), 1u) << search;
        EXPECT_EQ(rows[0]["name"], "Ann Other") << search;
        EXPECT_EQ(rows[0]["found_in"], found_in) << search;
    }
    // The first number ends in 0000 and the second begins with 077, so the digits joined without a
    // break would contain 0000077.
    EXPECT_EQ(window({{"search", "0000077"}})["matched"], 0) << "no number is found across two of them";
}

TEST_F(ListWindow, SortsAndTheFollowUpsTab) {
    // Last names compare as brown, o'connor, ostergaard, zola. The follow-up order puts the
    // earliest date first and those without one at the end, by name. The recent order is the
    // reverse of the order of adding. Tab and search only take rows out of these orders.
    const std::pair<nlohmann::json, std::vector<std::string>> cases[] = {
        {{{"sort", "name"}}, {"", "adam Brown", "Émile Zola", "Sean O'Connor", "Zoë Østergaard"}},
        {{{"sort", "last_name"}}, {"", "adam Brown", "Sean O'Connor", "Zoë Østergaard", "Émile Zola"}},
        {{{"sort", "follow_up"}}, {"Émile Zola", "Sean O'Connor", "Zoë Østergaard", "", "adam Brown"}},
        {{{"sort", "recent"}}, {"", "Sean O'Connor", "Émile Zola", "adam Brown", "Zoë Østergaard"}},
        {{{"filter", "due"}, {"sort", "name"}}, {"Émile Zola", "Sean O'Connor", "Zoë Østergaard"}},
        {{{"filter", "due"}, {"sort", "recent"}, {"search", "o"}}, {"Sean O'Connor", "Émile Zola", "Zoë Østergaard"}},
        {{{"filter", "due"}, {"search", "zo"}}, {"Émile Zola", "Zoë Østergaard"}},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(names(args), expected) << args.dump();

    // Zoë is given two entries so that the later one has to count: her last contact is 2 February,
    // after Sean's 20 January. Going by her first, 2 January, would put her ahead of him.
    exec("INSERT INTO customer_interactions (customer_id, note, created_at) VALUES "
         "(" +
         std::to_string(ids[0]) + ", 'a', '2026-01-02 10:00:00'), (" + std::to_string(ids[0]) +
         ", 'b', '2026-02-02 10:00:00'), (" + std::to_string(ids[3]) + ", 'c', '2026-01-20 10:00:00')");
    // A sync's own note is no contact, whether there when the order is made or noted after.
    const auto own_note = [&](std::int64_t id, const char* at) {
        exec("INSERT INTO customer_interactions (customer_id, note, created_at, kind) VALUES (" + std::to_string(id) +
             ", 'Changed on the server while edited here: phone on the server: 555', '" + at + "', 'sync')");
    };
    // If this counted as contact, Sean would move behind Zoë, and adam would leave the group of
    // those never contacted.
    own_note(ids[3], "2026-03-01 10:00:00");
    own_note(ids[1], "2026-03-01 10:00:00");
    // The longest without contact first: never contacted (by name), then the oldest last contact.
    const std::vector<std::string> by_last_contact = {"", "adam Brown", "Émile Zola", "Sean O'Connor",
                                                      "Zoë Østergaard"};
    EXPECT_EQ(names({{"sort", "last_contact"}}), by_last_contact);
    // The same again now that the order exists, to catch an update in place that lets such a note
    // through.
    own_note(ids[3], "2026-04-01 10:00:00");
    own_note(ids[2], "2026-04-01 10:00:00");
    EXPECT_EQ(names({{"sort", "last_contact"}}), by_last_contact);
}

TEST_F(ListWindow, RangesCountsAndPlaces) {
    // Every fourth of the twenty gets a next action: 100, 104, 108, 112 and 116. With the
    // fixture's contacts that makes 25 in all and 5 + 3 = 8 due.
    for (int i = 0; i < 20; ++i)
        add_contact("Person " + std::to_string(100 + i), i % 4 == 0 ? R"({"next_action":"2027-01-01"})" : "{}");
    struct Case {
        nlohmann::json args;
        std::int64_t matched;
        // Compared only when the arguments give an offset, so the empty list of the last case does
        // not claim that no rows came.
        std::vector<std::string> rows;
    };
    // matched counts what the search and tab let through, whatever the range, so it stays 20 even
    // when the offset is at or past the end or the limit is 0. Offset 4 among the five due ones is
    // the last of them, Person 116.
    const Case cases[] = {
        {{{"search", "person"}, {"offset", 0}, {"limit", 2}}, 20, {"Person 100", "Person 101"}},
        {{{"search", "person"}, {"offset", 18}, {"limit", 5}}, 20, {"Person 118", "Person 119"}}, // End
        {{{"search", "person"}, {"offset", 9}, {"limit", 1}}, 20, {"Person 109"}},                // a far jump
        {{{"search", "person"}, {"offset", 20}, {"limit", 5}}, 20, {}},
        {{{"search", "person"}, {"offset", 500}, {"limit", 5}}, 20, {}},
        {{{"search", "person"}, {"limit", 0}}, 20, {}},
        {{{"search", "person"}, {"filter", "due"}, {"offset", 4}}, 5, {"Person 116"}},
        {nlohmann::json::object(), 25, {}},
    };
    for (const auto& c : cases) {
        const auto answer = window(c.args);
        // all and due describe the whole store and do not shrink with the search.
        EXPECT_EQ(answer["all"], 25) << c.args.dump();
        EXPECT_EQ(answer["due"], 8) << c.args.dump();
        EXPECT_EQ(answer["matched"], c.matched) << c.args.dump();
        if (c.args.contains("offset")) {
            std::vector<std::string> got;
            for (const auto& row : answer["rows"]) got.push_back(row["name"]);
            EXPECT_EQ(got, c.rows) << c.args.dump();
        }
    }
    // The fixture's five ids come first, so ids[0] + 20 is the sixteenth person added, Person 115,
    // at place 15 counted from 0. The place is given even though the limit asks for no rows.
    EXPECT_EQ(window({{"search", "person 1"}, {"reveal", ids[0] + 20}, {"limit", 0}})["place"], 15);
    // A contact outside the search has the place -1, and without reveal there is no place at all.
    EXPECT_EQ(window({{"search", "person"}, {"reveal", ids[0]}, {"limit", 0}})["place"], -1);
    EXPECT_FALSE(window({{"limit", 0}}).contains("place"));
}

TEST_F(ListWindow, FollowsEveryChangeToTheStore) {
    EXPECT_EQ(names({{"search", "zola"}}), std::vector<std::string>{"Émile Zola"});
    // The new name still contains "zola", within "zolan", so a stale index would show here as the
    // old name and not as a missing row.
    ok("save_contact", nlohmann::json{{"contact", {{"id", ids[2]}, {"name", "Emil Zolan"}}}}.dump());
    EXPECT_EQ(names({{"search", "zola"}}), std::vector<std::string>{"Emil Zolan"});
    ok("delete_contact", nlohmann::json{{"id", ids[2]}}.dump());
    EXPECT_EQ(names({{"search", "zola"}}), std::vector<std::string>{});
    EXPECT_EQ(window({})["all"], 4);
    // Written straight to the table and not through a command, so the index has to notice the
    // change by itself.
    exec("UPDATE customers SET name='Zola Again' WHERE id=" + std::to_string(ids[1]));
    EXPECT_EQ(names({{"search", "zola"}}), std::vector<std::string>{"Zola Again"});
    // The contact comes back under its old id with the edited name, and takes its place in the
    // order ahead of Zola Again.
    ok("undo_delete_contact", nlohmann::json{{"id", ids[2]}}.dump());
    EXPECT_EQ(names({{"search", "zola"}}), (std::vector<std::string>{"Emil Zolan", "Zola Again"}));
}

// A search narrowed to a few rows looks in each row's own text rather than through every text:
// its answers are those of a search through every text, after an edit has moved a contact's text.
TEST_F(ListWindow, NarrowedToAFewRowsAnswersAsThroughEveryText) {
    // Enough other contacts that a search such as "zoo" narrows to a small share of the rows.
    for (int i = 0; i < 40; ++i) add_contact("Filler " + std::to_string(i), "{}");
    // Asks for no rows and serves only to have the index made before the edit, so that the edit
    // has to change it in place.
    ok("list_window", R"({"limit":0})");
    ok("save_contact",
       R"({"contact":{"id":)" + std::to_string(ids[3]) + R"(,"name":"Sean O'Connor","notes":"zoo keeper"}})");
    // In typing order, so most searches narrow an earlier one. "zoo ke" is found only in the notes
    // that the edit has just added.
    for (const std::string search : {"o", "oc", "zo", "zoo", "zoo ke", "zoe", "zoe ost"}) {
        const std::string args = nlohmann::json{{"search", search}}.dump();
        const std::string kept = dispatcher->invoke_text("list_window", args).text; // first: it reads the edit's notes
        // Made anew for each search, so it has no index or kept answer to lean on.
        Dispatcher fresh(*state, platform.platform());
        EXPECT_EQ(kept, fresh.invoke_text("list_window", args).text) << search;
    }
}

// After each edit the index, kept up to date in place, answers every query as one made from scratch does.
TEST_F(ListWindow, KeptUpToDateInPlaceAsIfMadeAgain) {
    const std::string sorts[] = {"name", "last_name", "follow_up", "last_contact", "recent"};
    // Chosen to meet the edits below: "home" is in an added e-mail and in two names, "555" in
    // phone numbers, and "brown lee" in a contact added on the way.
    const std::string searches[] = {"", "o", "zo", "home", "555", "brown lee"};
    std::vector<nlohmann::json> queries;
    for (const auto& sort : sorts)
        for (const char* filter : {"all", "due"})
            for (const auto& search : searches)
                queries.push_back({{"sort", sort}, {"filter", filter}, {"search", search}, {"limit", 500}});
    const auto answers = [&](Dispatcher& d) {
        std::vector<std::string> out;
        for (const auto& q : queries) out.push_back(d.invoke_text("list_window", q.dump()).text);
        out.push_back(d.invoke_text("list_window", "").text);
        return out;
    };
    // The dialog's answer has to be set before the preview, which reads the chosen file and gives
    // the token that the commit needs.
    const auto import_csv = [&](const std::string& csv) {
        write_file(dir.path() / "a.csv", csv);
        open_dialog.answer = dir.path() / "a.csv";
        return ok("import_commit",
                  nlohmann::json{{"token", ok("import_preview")["token"]}, {"duplicates", "import"}}.dump());
    };
    const auto id = [&](int i) { return std::to_string(ids[static_cast<std::size_t>(i)]); };
    // Set by the import and used by the undo after it, so it lives outside both.
    std::int64_t batch = 0;
    // The edits build on one another and run in this order: each undo needs the step it takes
    // back, and later ones find the store as the earlier ones left it.
    const std::pair<std::string, std::function<void()>> edits[] = {
        {"rename", [&] { ok("save_contact", R"({"contact":{"id":)" + id(1) + R"(,"name":"Lee Aaronson"}})"); }},
        {"new e-mail detail",
         [&] {
             ok("save_contact", R"({"contact":{"id":)" + id(0) +
                                    R"(,"name":"Zoë Østergaard","details":{"emails":[)"
                                    R"({"label":"work","value":"zoe@nordlys.example","preferred":true},)"
                                    R"({"label":"home","value":"zo@home.example"}]}}})");
         }},
        {"log note", [&] { ok("add_interaction", R"({"id":)" + id(3) + R"(,"note":"called","clear":true})"); }},
        {"delete", [&] { ok("delete_contact", R"({"id":)" + id(2) + "}"); }},
        {"undo of a delete", [&] { ok("undo_delete_contact", R"({"id":)" + id(2) + "}"); }},
        {"new contact", [&] { add_contact("Brown Lee", R"({"phone":"555 0199","next_action":"2026-01-01"})"); }},
        {"import", [&] { batch = import_csv("Name,Phone\nAnn Brown,5550101\nOla Home,\nZed Zo,\n")["batch"]; }},
        {"undo of an import",
         [&] {
             ok("undo_import", nlohmann::json{{"batch", batch}}.dump());
         }},
        {"another program's write",
         [&] {
             // The name returned by SQLite belongs to its connection, so it is copied before the
             // connection is given back.
             const std::string file = state->with_connection(
                 [](sql::Connection& conn) { return std::string(sqlite3_db_filename(conn.handle(), "main")); });
             auto other = sql::Connection::open(file, 1000);
             // Gives the nameless contact a name over a second connection, so no command of this
             // program announces the change.
             other.execute("UPDATE customers SET name='Zola Home' WHERE id=" + id(4));
         }},
    };
    answers(*dispatcher); // every order made, so that each is kept up to date
    for (const auto& [what, edit] : edits) {
        edit();
        const auto kept = answers(*dispatcher);
        // A new one after each edit, since one kept through the loop would itself be updating in
        // place.
        Dispatcher fresh(*state, platform.platform());
        const auto made = answers(fresh);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // The last answer belongs to the call without arguments and has no entry in queries,
            // hence the check before the query is named.
            EXPECT_EQ(kept[i], made[i]) << what << ": " << (i < queries.size() ? queries[i].dump() : "no arguments");
        }
    }
}

// The first rows asked for with no arguments, before the index is made, are those it gives once made.
TEST_F(ListWindow, FirstRowsWithoutTheIndexAsWithIt) {
    // Stepping by 7 within 500 gives each person a different number but not in rising order: 999,
    // 992, down to 502, then 995 again from above. The names must really be sorted, as the order
    // of adding would be wrong.
    for (int i = 0; i < 120; ++i)
        add_contact("Person " + std::to_string(999 - i * 7 % 500), i % 3 ? "{}" : R"({"next_action":"2027-01-01"})");
    // Must be the first list call of the test, as any earlier one might have made the index
    // already.
    const std::string before = dispatcher->invoke_text("list_window", "").text;
    ok("list_window", R"({"limit":0})"); // makes the index
    EXPECT_EQ(dispatcher->invoke_text("list_window", "").text, before);
    // Without a limit 100 of the 125 rows come. This also keeps two equal but empty answers from
    // passing.
    EXPECT_EQ(nlohmann::json::parse(before)["rows"].size(), 100u);
}

TEST_F(ListWindow, RefusesWhatItCannotAnswer) {
    // 501 and -1 lie just outside the limits that are accepted, 0 and 500. The offset is bounded
    // only from below, as one past the end gives no rows and is no error.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"filter", "soon"}},
         "invalid args `filter` for command `list_window`: unknown variant `soon`, expected `all`, `due` or `quiet`"},
        {{{"sort", "zip"}},
         "invalid args `sort` for command `list_window`: unknown variant `zip`, expected `name`, "
         "`last_name`, `follow_up`, `last_contact` or `recent`"},
        {{{"limit", 501}}, "invalid args `limit` for command `list_window`: not between 0 and 500"},
        {{{"limit", -1}}, "invalid args `limit` for command `list_window`: not between 0 and 500"},
        {{{"offset", -1}}, "invalid args `offset` for command `list_window`: below 0"},
        {{{"search", 5}},
         "invalid args `search` for command `list_window`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& [args, message] : cases) EXPECT_EQ(err("list_window", args.dump()), message) << args.dump();
}

} // namespace
} // namespace crm::testing
