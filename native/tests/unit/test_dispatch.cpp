// The bridge contract: command names, argument decoding, result encoding,
// and the poisoned lock.

#include "core/fields.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

using Dispatch = StoreTest;

// One call with a bad argument and the error it must give.
struct DecodeCase {
    const char* command;
    const char* args;     // JSON text; "" sends no argument object
    const char* expected; // the whole error string
};

// Each case runs as a test of its own with a new store, so the row counts checked in the body can
// only come from that one call.
class DecodeTest : public StoreTest, public ::testing::WithParamInterface<DecodeCase> {};

// The message is compared whole, since its wording is part of the contract. The two counts make
// sure that a rejected command has written nothing, which matters for the cases that save.
TEST_P(DecodeTest, RejectsWithTheDecodingMessage) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(err(c.command, c.args), c.expected);
    EXPECT_EQ(scalar("SELECT count(*) FROM customers"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DecodeTest,
    ::testing::Values(
        DecodeCase{"get_contact", "{}",
                   "invalid args `id` for command `get_contact`: command get_contact missing required key id"},
        DecodeCase{"get_contact", "",
                   "invalid args `id` for command `get_contact`: command get_contact missing required key id"},
        DecodeCase{"get_contact", R"({"id":"5"})",
                   "invalid args `id` for command `get_contact`: invalid type: string \"5\", expected i64"},
        DecodeCase{"get_contact", R"({"id":5.5})",
                   "invalid args `id` for command `get_contact`: invalid type: floating point `5.5`, expected i64"},
        DecodeCase{"get_contact", R"({"id":7.0})",
                   "invalid args `id` for command `get_contact`: invalid type: floating point `7.0`, expected i64"},
        DecodeCase{"get_contact", R"({"id":7e0})",
                   "invalid args `id` for command `get_contact`: invalid type: floating point `7.0`, expected i64"},
        DecodeCase{"get_contact", R"({"id":null})",
                   "invalid args `id` for command `get_contact`: invalid type: null, expected i64"},
        DecodeCase{"delete_contact", R"({"id":9223372036854775808})",
                   "invalid args `id` for command `delete_contact`: invalid value: integer "
                   "`9223372036854775808`, expected i64"},
        DecodeCase{"get_interactions", R"({"ID":1})",
                   "invalid args `id` for command `get_interactions`: command get_interactions missing "
                   "required key id"},
        DecodeCase{"add_interaction", R"({"id":1,"note":"hi","clear":1})",
                   "invalid args `clear` for command `add_interaction`: invalid type: integer `1`, expected a "
                   "boolean"},
        DecodeCase{"add_interaction", R"({"id":1,"clear":"true"})",
                   "invalid args `note` for command `add_interaction`: command add_interaction missing required "
                   "key note"},
        DecodeCase{"add_interaction", R"({"id":true,"note":5,"clear":null})",
                   "invalid args `id` for command `add_interaction`: invalid type: boolean `true`, expected i64"},
        DecodeCase{"open_url", R"({"url":["x"]})",
                   "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
        DecodeCase{"save_contact", R"({"contact":{"id":null,"name":"A"}})",
                   "invalid args `contact` for command `save_contact`: invalid type: null, expected i64 for key "
                   "`id`"},
        DecodeCase{"save_contact", R"({"contact":{"name":"A","notes":null}})",
                   "invalid args `contact` for command `save_contact`: invalid type: null, expected a string for "
                   "key `notes`"},
        DecodeCase{"save_contact", R"({"contact":"A"})",
                   "invalid args `contact` for command `save_contact`: invalid type: string \"A\", expected "
                   "struct ContactInput"},
        DecodeCase{"save_contact", R"([1])",
                   "invalid args `contact` for command `save_contact`: command save_contact missing required key "
                   "contact"},
        DecodeCase{"save_business", R"({"business":{"phone":{}}})",
                   "invalid args `business` for command `save_business`: invalid type: map, expected a string for "
                   "key `phone`"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
        // The index is needed because test names must be unique and several cases share a command,
        // so the first case becomes get_contact_0.
        return std::string(info.param.command) + "_" + std::to_string(info.index);
    });

TEST_F(Dispatch, RecordKeysAreOptionalAndExtraKeysIgnored) {
    // The record has a name and nothing else that counts: created_at is not for the caller to set,
    // so the store's own time must win, and the missing notes are saved as empty text.
    const auto id = ok("save_contact", R"({"contact":{"name":"Ann","created_at":"1999-01-01 00:00:00"}})");
    EXPECT_EQ(id, 1);
    EXPECT_NE(scalar("SELECT created_at FROM customers WHERE id=1"), "1999-01-01 00:00:00");
    EXPECT_EQ(scalar("SELECT notes FROM customers WHERE id=1"), "");
    // A key in other letter case is not the key: the name counts as empty.
    EXPECT_EQ(err("save_contact", R"({"contact":{"Name":"Ann"}})"), "name or company required");
}

TEST_F(Dispatch, CommandsWithoutArgumentsAcceptAnEmptyOrAbsentObject) {
    // An absent argument object, an empty one and one with unused keys are all accepted by
    // commands that take no arguments.
    EXPECT_TRUE(call("list_contacts", "").ok);
    EXPECT_TRUE(call("list_contacts", "{}").ok);
    EXPECT_TRUE(call("get_today", R"({"unused":1})").ok);
}

TEST_F(Dispatch, UnknownNamesAreRejectedByName) {
    // Names must match exactly, letter case included, and the error repeats the name as it was
    // sent.
    EXPECT_EQ(err("list_contact"), "command list_contact not found");
    EXPECT_EQ(err("List_Contacts"), "command List_Contacts not found");
}

TEST_F(Dispatch, ResultsAreCompactJsonWithKeysInOrder) {
    // The values need every kind of escaping: quotes, a backslash, a tab, a line break and a
    // control character. The letter "ë" and the angle brackets must pass through unescaped.
    add_contact("Zoë \"Z\" \\ <b>",
                R"({"company":"tab\there","next_action":"2000-01-01","notes":"line\nbreak\u0001"})");
    // The raw text is compared and not the parsed value, because parsing would hide the order of
    // the keys and any extra spaces.
    EXPECT_EQ(
        call("list_contacts").text,
        R"([{"id":1,"name":"Zoë \"Z\" \\ <b>","company":"tab\there","email":"","phone":"","tags":"","next_action":"2000-01-01"}])");
    // A single contact returns more keys than a row of the list. The keep_in_touch of 30 was not
    // given when saving, so it is the default.
    EXPECT_EQ(
        call("get_contact", R"({"id":1})").text,
        R"({"id":1,"name":"Zoë \"Z\" \\ <b>","company":"tab\there","email":"","phone":"","address":"","tags":"","notes":"line\nbreak\u0001","next_action":"2000-01-01","next_action_note":"","next_action_repeat":"","keep_in_touch":30,)"
        R"("details":{"emails":[],"phones":[],"addresses":[],"birthday":""}})");
    // The expected number grows by one each day, so it is computed. Both dates are midnights,
    // which makes the difference a whole number: on 2000-01-11 it would be 10.
    const std::string late =
        scalar("SELECT CAST(julianday(date('now','localtime')) - julianday('2000-01-01') AS INTEGER)");
    EXPECT_EQ(
        call("get_today").text,
        R"({"followups":[{"id":1,"name":"Zoë \"Z\" \\ <b>","company":"tab\there","email":"","phone":"","next_action":"2000-01-01","next_action_note":"","next_action_repeat":"","days_late":)" +
            late + "}],\"cold\":[],\"birthdays\":[],\"followups_total\":1,\"cold_total\":0}");
    // Nothing was saved, so these are the defaults. A command without a result, such as the delete
    // below, answers with the text "null".
    EXPECT_EQ(call("get_business").text, R"({"name":"My Business","email":"","phone":""})");
    EXPECT_EQ(call("delete_contact", R"({"id":1})").text, "null");
}

// Another tool may have made the table without declared types, so that
// numbers stay numbers; blobs stay blobs in any table.
TEST_F(Dispatch, StrictColumnReadsFailTheWholeCommand) {
    // The columns without their types, as another tool may make them.
    exec("DROP TABLE customers;"
         "CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, " +
         field_columns() +
         ", created_at DEFAULT (datetime('now')), updated_at DEFAULT (datetime('now')), next_action_repeat, "
         "keep_in_touch_days, quiet_hidden_at)");
    // A sound row comes first, to show that the list fails as a whole and does not return the rows
    // it could read.
    add_contact("Good");
    // Written past the commands, which would only store text. With no declared type the column
    // does not turn 42 into '42'.
    exec("INSERT INTO customers (name, phone) VALUES ('Bad', 42)");
    // The index counts from 0 in the query's columns: id, name, company, email, phone.
    EXPECT_EQ(err("list_contacts"), "Invalid column type Integer at index: 4, name: phone");
    exec("UPDATE customers SET phone=X'00ff' WHERE name='Bad'");
    EXPECT_EQ(err("get_contact", R"({"id":2})"), "Invalid column type Blob at index: 4, name: phone");
    // Clearing phone leaves name as the only bad column. The byte ff can never occur in UTF-8, so
    // the error covers one byte, at index 1 after the "A".
    exec("UPDATE customers SET phone=NULL, name=CAST(X'41ff42' AS TEXT) WHERE name='Bad'");
    EXPECT_EQ(err("get_contact", R"({"id":2})"),
              "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 1");
    // The byte e2 opens a sequence of three bytes and only two are there, so the text is reported
    // as cut short and not as invalid.
    exec("UPDATE customers SET name=CAST(X'41e282' AS TEXT) WHERE id=2");
    EXPECT_EQ(err("list_contacts"),
              "Conversion error from type Text at index: 1, incomplete utf-8 byte sequence from index 1");
    // The old created_at matters: a contact made just now is not yet due in get_today.
    exec("UPDATE customers SET name=1.5, created_at='2000-01-01 00:00:00' WHERE id=2");
    EXPECT_EQ(err("get_today"), "Invalid column type Real at index: 1, name: name");
    // A contact without interactions has its created_at read as last_contact, which is why the
    // error gives that name and not the column's own.
    exec("UPDATE customers SET name='ok', created_at=20000101 WHERE id=2");
    EXPECT_EQ(err("get_today"), "Invalid column type Integer at index: 5, name: last_contact");
    // This table still has its own column types, but SQLite does not convert a blob to text for
    // any of them.
    exec("INSERT INTO customer_interactions (customer_id, note) VALUES (1, X'07')");
    EXPECT_EQ(err("get_interactions", R"({"id":1})"), "Invalid column type Blob at index: 0, name: note");
}

TEST_F(Dispatch, NullTextColumnsArriveAsEmptyStrings) {
    // NULL is the one exception to the strict reads above: it counts as empty text and not as a
    // wrong type.
    exec("INSERT INTO customers (name) VALUES (NULL)");
    EXPECT_EQ(call("list_contacts").text,
              R"([{"id":1,"name":"","company":"","email":"","phone":"","tags":"","next_action":""}])");
}

TEST_F(Dispatch, APoisonedLockFailsEveryDatabaseCommandButNotOpenUrl) {
    add_contact("Kept");
    // One import committed and one previewed, so that undoing and committing reach the store.
    const auto csv = dir.path() / "people.csv";
    write_file(csv, "Name\nAnn\n");
    open_dialog.answer = csv;
    const auto first = ok("import_preview");
    // The batch number is needed for undo_import below, so this import has to be committed while
    // the lock still works.
    const auto batch = ok("import_commit", nlohmann::json{{"token", first["token"]}, {"duplicates", "import"}}.dump());
    // The first token has been used by the commit, so a second preview supplies one that
    // import_commit can still accept.
    const auto second = ok("import_preview");

    // An exception that leaves the callback poisons the lock for good, and it still reaches the
    // caller unchanged.
    EXPECT_THROW(state->with_connection([](sql::Connection&) -> int { throw std::logic_error("boom"); }),
                 std::logic_error);
    // The arguments have to be valid: a command that rejected them would give its own error and
    // never reach the lock. That is why the token and the batch are real ones. A new command that
    // uses the database belongs in this list.
    const std::pair<const char*, std::string> every_database_command[] = {
        {"list_contacts", ""},
        {"get_contact", R"({"id":1})"},
        {"save_contact", R"({"contact":{"name":"New"}})"},
        {"delete_contact", R"({"id":1})"},
        {"undo_delete_contact", R"({"id":1})"},
        {"add_interaction", R"({"id":1,"note":"n","clear":true})"},
        {"undo_interaction", R"({"id":1})"},
        {"get_interactions", R"({"id":1})"},
        {"count_interactions", R"({"id":1})"},
        {"edit_interaction", R"({"id":1,"note":"n","created_at":"2026-01-01 10:00:00"})"},
        {"delete_interaction", R"({"id":1})"},
        {"get_today", ""},
        {"get_business", ""},
        {"save_business", R"({"business":{"name":"B","email":"","phone":""}})"},
        {"export_csv", ""},
        {"backup_database", ""},
        {"restore_preview", ""}, // the open dialog answers with the CSV file
        {"restore_commit", R"({"token":"x"})"},
        {"import_preview", ""},
        {"import_commit", nlohmann::json{{"token", second["token"]}, {"duplicates", "import"}}.dump()},
        {"undo_import", nlohmann::json{{"batch", batch["batch"]}}.dump()},
    };
    for (const auto& [command, args] : every_database_command) {
        EXPECT_EQ(err(command, args), "poisoned lock: another task failed inside") << command;
    }
    // Argument checks that need no database still come first.
    EXPECT_EQ(err("add_interaction", R"({"id":1,"note":" ","clear":true})"), "empty");
    EXPECT_EQ(ok("open_url", R"({"url":"https://example.com"})"), nullptr);
    // Neither the export nor the backup asked for a file it could not write.
    EXPECT_TRUE(dialog.default_names.empty());
}

TEST_F(Dispatch, AnOrdinaryErrorDoesNotPoisonTheLock) {
    // A failed query is returned as an error and does not leave the lock as an unexpected
    // exception does, so the next command has to work as usual.
    EXPECT_EQ(err("get_contact", R"({"id":99})"), "Query returned no rows");
    EXPECT_TRUE(call("list_contacts").ok);
    EXPECT_FALSE(state->poisoned());
}

} // namespace
} // namespace crm::testing
