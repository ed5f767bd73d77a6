// merge_contacts and undo_merge: two contacts made one by the merge's rules,
// and both brought back exactly.

#include "test_support.hpp"

namespace crm::testing {
namespace {

using nlohmann::json;

// Gives each test a text image of the stored contacts, so that "brought back exactly" is one
// string comparison before and after.
class MergeContacts : public StoreTest {
protected:
    // Every row of a table in a stable order, every value with its storage class.
    std::string dump(const std::string& table, const std::string& order, const std::string& leave_out = "") {
        // Builds the column list from the table's own description, so a new column is compared
        // without a change here. For columns id and name it gives quote(id)||'|'||quote(name).
        // quote() keeps NULL, '' , 1 and '1' apart, which plain joining would not. An empty
        // leave_out matches no column.
        const std::string columns = scalar(
            "SELECT group_concat('quote(' || name || ')', '||''|''||') FROM (SELECT name FROM pragma_table_info('" +
            table + "') WHERE name <> '" + leave_out + "' ORDER BY cid)");
        // The rows are sorted in an inner SELECT and then joined with line feeds, one row to a
        // line.
        return scalar("SELECT group_concat(" + columns + ", char(10)) FROM (SELECT * FROM " + table + " ORDER BY " +
                      order + ")");
    }
    // The whole of both contacts as stored (a detail's own id aside, which Undo gives anew).
    std::string store() {
        // Contacts and log entries are dumped with their ids, so Undo must restore those too.
        // Details are sorted by contact, kind and place, because their ids may differ after Undo.
        return dump("customers", "id") + "\n" + dump("customer_interactions", "id") + "\n" +
               dump("contact_details", "customer_id,kind,place", "id") + "\n" + dump("contact_cards", "customer_id") +
               "\n" + dump("contact_aliases", "uid");
    }
    // With no choices given, every field follows the merge's own rule. The answer holds the kept
    // contact's id under "id" and, under "merge", the number that undo_merge takes.
    json merge(std::int64_t keep, std::int64_t other, const json& choices = json::object()) {
        return ok("merge_contacts", json{{"keep", keep}, {"other", other}, {"choices", choices}}.dump());
    }
    json contact(std::int64_t id) { return ok("get_contact", json{{"id", id}}.dump()); }
};

// Builds the details member of a contact with e-mails only. The first address is the preferred
// one, because out is still empty when its entry is made.
json emails(std::initializer_list<const char*> values) {
    json out = json::array();
    for (const char* v : values) out.push_back({{"label", "work"}, {"value", v}, {"preferred", out.empty()}});
    return json{{"emails", out}};
}

TEST_F(MergeContacts, EachFieldFollowsItsRuleAndUndoBringsBothBackExactly) {
    const struct {
        const char* what;
        json keep, other, choices;
        // Decides whether the other contact's last edit is dated 2024 or 2022; the kept one's is
        // always 2023.
        bool other_newer;
        // Only the members listed here are compared, so each row names just the fields its rule is
        // about.
        json expected;      // members of the merged contact's get_contact answer
        const char* logged; // a note the merge logs ("" none)
    } cases[] = {
        {"a name that differs takes the newer edit",
         {{"name", "Ann Lee"}},
         {{"name", "Ann Lee-Smith"}},
         json::object(),
         true,
         {{"name", "Ann Lee-Smith"}},
         ""},
        {"the same when the kept one is newer",
         {{"name", "Ann Lee"}},
         {{"name", "Ann Lee-Smith"}},
         json::object(),
         false,
         {{"name", "Ann Lee"}},
         ""},
        {"a choice wins over the newer edit",
         {{"name", "Ann Lee"}, {"company", "Acme"}},
         {{"name", "Ann Lee-Smith"}, {"company", "Acme Ltd"}},
         {{"name", "keep"}},
         true,
         {{"name", "Ann Lee"}, {"company", "Acme Ltd"}},
         ""},
        {"an empty value never wins over one",
         {{"name", "Ann"}, {"company", ""}},
         {{"name", "Ann"}, {"company", "Acme"}},
         {{"company", "keep"}},
         false,
         {{"company", "Acme"}},
         ""},
        {"e-mails of both, each once, the chosen side's preferred",
         {{"name", "Ann"}, {"details", emails({"ann@a.example", "shared@b.example"})}},
         {{"name", "Ann"}, {"details", emails({"SHARED@b.example", "ann@c.example"})}},
         {{"email", "other"}},
         false,
         {{"email", "shared@b.example"},
          {"details",
           {{"emails",
             {{{"label", "work"}, {"value", "ann@a.example"}, {"preferred", false}},
              {{"label", "work"}, {"value", "shared@b.example"}, {"preferred", true}},
              {{"label", "work"}, {"value", "ann@c.example"}, {"preferred", false}}}}}}},
         ""},
        {"tags of both, each once",
         {{"name", "Ann"}, {"tags", "vip, golf"}},
         {{"name", "Ann"}, {"tags", "Golf, board"}},
         json::object(),
         true,
         {{"tags", "vip, golf, board"}},
         ""},
        {"notes joined",
         {{"name", "Ann"}, {"notes", "met at the fair"}},
         {{"name", "Ann"}, {"notes", "likes tea"}},
         json::object(),
         false,
         {{"notes", "met at the fair\n\nlikes tea"}},
         ""},
        {"the one follow-up there is",
         {{"name", "Ann"}},
         {{"name", "Ann"}, {"next_action", "2026-03-01"}, {"next_action_note", "send quote"}},
         json::object(),
         false,
         {{"next_action", "2026-03-01"}, {"next_action_note", "send quote"}},
         ""},
        {"the earlier of two follow-ups, the other's logged",
         {{"name", "Ann"}, {"next_action", "2026-05-01"}, {"next_action_note", "renewal"}},
         {{"name", "Bea"}, {"next_action", "2026-03-01"}, {"next_action_note", "send quote"}},
         json::object(),
         false,
         {{"next_action", "2026-03-01"}, {"next_action_note", "send quote"}},
         "Follow-up of Ann before the merge: 2026-05-01 — renewal"},
        {"the shorter rhythm",
         {{"name", "Ann"}, {"keep_in_touch", 60}},
         {{"name", "Ann"}, {"keep_in_touch", 14}},
         json::object(),
         false,
         {{"keep_in_touch", 14}},
         ""},
        {"a rhythm over \"Don't remind me\"",
         {{"name", "Ann"}, {"keep_in_touch", 0}},
         {{"name", "Ann"}, {"keep_in_touch", 90}},
         json::object(),
         false,
         {{"keep_in_touch", 90}},
         ""},
        {"a birthday from the side that has one",
         {{"name", "Ann"}},
         {{"name", "Ann"}, {"details", {{"birthday", "1980-02-29"}}}},
         {{"birthday", "keep"}},
         false,
         {{"details", {{"birthday", "1980-02-29"}}}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one store, so each starts by emptying the contact tables. The ids are
        // then taken from the answers and not assumed.
        exec("DELETE FROM customers; DELETE FROM customer_interactions; DELETE FROM contact_details;"
             "DELETE FROM contact_cards; DELETE FROM contact_aliases");
        const auto keep = ok("save_contact", json{{"contact", c.keep}}.dump()).get<std::int64_t>();
        const auto other = ok("save_contact", json{{"contact", c.other}}.dump()).get<std::int64_t>();
        // One note on each side, with clear false so that the follow-ups under test are left
        // alone.
        ok("add_interaction", json{{"id", keep}, {"note", "called"}, {"clear", false}}.dump());
        ok("add_interaction", json{{"id", other}, {"note", "met"}, {"clear", false}}.dump());
        // Fixed times, different for each note, so that a merge that stamped the moved notes anew
        // would be noticed.
        exec("UPDATE customer_interactions SET created_at = CASE note WHEN 'met' THEN '2020-01-02 10:00:00' "
             "ELSE '2020-01-01 10:00:00' END");
        // Lists id, time and text but not the contact, because the contact is what a merge changes
        // in the other's notes. The condition "1" takes every row.
        const auto log = [this](const std::string& where) {
            return scalar("SELECT group_concat(id || ' ' || created_at || ' ' || note, '; ') FROM (SELECT * FROM "
                          "customer_interactions WHERE " +
                          where + " ORDER BY id)");
        };
        const std::string both_logs = log("1");
        // The other contact is made the older one, created in 2019 against 2021, so the merged
        // contact must take over its creation time. The edit times follow other_newer.
        exec("UPDATE customers SET created_at = CASE id WHEN " + std::to_string(other) +
             " THEN '2019-05-05 09:00:00' ELSE '2021-01-01 00:00:00' END, updated_at = CASE id WHEN " +
             std::to_string(other) + " THEN '" + (c.other_newer ? "2024" : "2022") +
             "-01-01 00:00:00' ELSE '2023-01-01 00:00:00' END");
        // Taken after the times are set and right before the merge, so it is exactly the state
        // that Undo has to restore.
        const std::string before = store();

        const json done = merge(keep, other, c.choices);
        EXPECT_EQ(done["id"], keep);
        const json merged = contact(keep);
        for (const auto& [key, value] : c.expected.items()) {
            // Details are compared part by part, so parts that a row does not mention may be there
            // without failing it.
            if (key == "details") {
                for (const auto& [part, v] : value.items()) EXPECT_EQ(merged["details"][part], v) << part;
            } else {
                EXPECT_EQ(merged[key], value) << key;
            }
        }
        // The merged contact is gone as a contact of its own; reading its old id fails like any
        // unknown id.
        EXPECT_EQ(err("get_contact", json{{"id", other}}.dump()), "Query returned no rows");
        EXPECT_EQ(scalar("SELECT created_at FROM customers WHERE id=" + std::to_string(keep)), "2019-05-05 09:00:00");
        // Both logs in one, each note with its id and time.
        EXPECT_EQ(log("customer_id=" + std::to_string(keep) + " AND kind=''"), both_logs);
        // A note written by the merge itself has a kind, while notes logged by hand have an empty
        // one. The text is "" when none is expected, so its first character is the terminating
        // zero and the count must be 0.
        EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions WHERE kind<>''"), *c.logged ? "1" : "0");
        if (*c.logged) {
            EXPECT_EQ(scalar("SELECT note FROM customer_interactions WHERE kind<>''"), c.logged);
        }
        // The other's UID names the kept contact from now on.
        EXPECT_EQ(scalar("SELECT customer_id FROM contact_aliases"), std::to_string(keep));

        // Undo goes by the merge's number, not by a contact's id, and answers null.
        EXPECT_EQ(ok("undo_merge", json{{"merge", done["merge"]}}.dump()), json());
        EXPECT_EQ(store(), before);
        // A merge taken back leaves the list, so the next case starts without any.
        EXPECT_EQ(ok("list_merges"), json::array());
    }
}

TEST_F(MergeContacts, ANoteLoggedAfterTheMergeStaysThroughUndoAndAChainOfMergesComesApartInTurn) {
    const auto ann = add_contact("Ann");
    const auto bea = add_contact("Bea");
    const auto cat = add_contact("Cat");
    // Ann is kept here and is merged away herself in the next step, which makes the chain: Bea
    // into Ann, then Ann into Cat.
    const auto first = merge(ann, bea)["merge"];
    const auto second = merge(cat, ann)["merge"];
    // The first contact's own UID and the one merged into it both name the last one now.
    EXPECT_EQ(scalar("SELECT group_concat(customer_id) FROM contact_aliases"),
              std::to_string(cat) + "," + std::to_string(cat));
    const json listed = ok("list_merges");
    ASSERT_EQ(listed.size(), 2u);
    // The newest merge comes first, so entry 0 is Ann going into Cat.
    EXPECT_EQ(listed[0]["name"], "Cat");
    EXPECT_EQ(listed[0]["other_name"], "Ann");
    // Taking back the older merge first would bring back a contact whose id went into another.
    EXPECT_EQ(err("undo_merge", json{{"merge", first}}.dump()),
              "merge 1 cannot be taken back: the merged contact was deleted since");
    // Taking back the second merge makes Ann a contact again. Only then can a note be logged on
    // her and the first merge be taken back.
    ok("undo_merge", json{{"merge", second}}.dump());
    ok("add_interaction", json{{"id", ann}, {"note", "wrote"}, {"clear", false}}.dump());
    ok("undo_merge", json{{"merge", first}}.dump());
    // The note was written between the merge and its Undo and belongs to neither saved side. It
    // stays with Ann, the contact it was logged on.
    EXPECT_EQ(scalar("SELECT customer_id FROM customer_interactions WHERE note='wrote'"), std::to_string(ann));
    EXPECT_EQ(ok("get_contact", json{{"id", bea}}.dump())["name"], "Bea");
    // A merge can be taken back once; a repeat is refused and does not restore Bea a second time.
    EXPECT_EQ(err("undo_merge", json{{"merge", first}}.dump()),
              "merge 1 cannot be taken back: it was taken back already or is unknown");
}

TEST_F(MergeContacts, RefusesWhatIsNoMerge) {
    const auto ann = add_contact("Ann");
    const auto bea = add_contact("Bea");
    // In turn: the same contact twice, an id that does not exist, a field that has no choice
    // because notes are joined, a value other than keep or other, and choices given as a list
    // instead of a map.
    const struct {
        json args;
        const char* error;
    } cases[] = {
        {{{"keep", ann}, {"other", ann}}, "a contact cannot be merged with itself"},
        {{{"keep", ann}, {"other", 999}}, "contact not found"},
        {{{"keep", ann}, {"other", bea}, {"choices", {{"notes", "keep"}}}}, "no choice is made for `notes` in a merge"},
        {{{"keep", ann}, {"other", bea}, {"choices", {{"name", "both"}}}},
         "invalid args `choices` for command `merge_contacts`: unknown variant `both`, expected `keep` or `other`"},
        {{{"keep", ann}, {"other", bea}, {"choices", json::array()}},
         "invalid args `choices` for command `merge_contacts`: invalid type: sequence, expected a map"},
    };
    // Taken once for all rows, since no refusal may change anything.
    const std::string before = store();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(err("merge_contacts", c.args.dump()), c.error);
        // Checked after every row, so a refusal that wrote something is traced to its own
        // arguments.
        EXPECT_EQ(store(), before);
    }
}

} // namespace
} // namespace crm::testing
