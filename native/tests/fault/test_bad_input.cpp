// Bad input through the real bridge: wrong JSON types for every argument,
// huge and strange strings, absurd nesting, and values in text columns that
// only another tool could have written. Each call gets its error string or
// its correct result, and a call that fails leaves crm.db byte for byte as it
// was.

#include <gtest/gtest.h>

#include <iostream>
#include <ctime>
#include <map>

#include "core/fields.hpp"
#include "fault_support.hpp"

namespace crm::fault {
namespace {

class BadInput : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    void start() {
        bridge = std::make_unique<Bridge>(data);
        ASSERT_EQ(bridge->call("save_contact", json{{"contact", {{"name", "Ann"}, {"next_action", "2020-01-01"}}}}),
                  (json{{"ok", 1}}));
        ASSERT_EQ(bridge->call("add_interaction", json{{"id", 1}, {"note", "first"}, {"clear", false}}),
                  (json{{"ok", 1}}));
    }

    // Sends one line; when the answer is an error, crm.db must be unchanged.
    json send(const std::string& line) {
        const std::string before = read_file(data / "crm.db");
        const json answer = bridge->call_raw(line);
        ++inputs;
        if (!answer.contains("ok")) {
            EXPECT_EQ(read_file(data / "crm.db"), before) << "a failed call wrote: " << line.substr(0, 300);
        }
        return answer;
    }
    json call(const std::string& cmd, const std::optional<json>& args = std::nullopt) {
        return send(request_line(cmd, args));
    }

    void TearDown() override {
        // The process is still there and answering.
        EXPECT_TRUE(bridge->call("get_business").contains("ok")) << bridge->stderr_text();
        // And it ends cleanly at the end of its input (under the sanitizers: no leak).
        bridge->process().close_input();
        EXPECT_EQ(bridge->process().wait_for(std::chrono::seconds(60)), 0) << bridge->stderr_text();
        std::cout << "[ figures  ] inputs tried: " << inputs << "\n";
        ::testing::Test::RecordProperty("inputs", inputs);
    }

    TempDir tmp;
    std::filesystem::path data = tmp / "data";
    std::unique_ptr<Bridge> bridge;
    int inputs = 0;
};

::testing::AssertionResult starts_with(const json& answer, const std::string& prefix) {
    if (answer.contains("err") && answer["err"].is_string() && answer["err"].get<std::string>().rfind(prefix, 0) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << answer.dump().substr(0, 300) << " does not start with {\"err\":\""
                                         << prefix;
}

enum class Type { integer, string, boolean, record };

// Every kind of JSON value, with the argument types that accept it.
struct Candidate {
    const char* text;
    std::vector<Type> accepted_by;
};
const Candidate k_values[] = {
    {"null", {}},
    {"true", {Type::boolean}},
    {"false", {Type::boolean}},
    {"0", {Type::integer}},
    {"-3", {Type::integer}},
    {"1.5", {}},
    {"7.0", {}},
    {"1e2", {}},
    {"9223372036854775808", {}}, // one past the signed 64-bit range
    {"-9223372036854775809", {}},
    {"18446744073709551616", {}},
    {"\"7\"", {Type::string}},
    {"\"\"", {Type::string}},
    {"\"true\"", {Type::string}},
    {"[]", {}},
    {"[1]", {}},
    {"{}", {Type::record}},
    {"{\"id\":1}", {Type::record}},
};

// One argument of one command: where it sits in a valid argument object.
struct Slot {
    const char* cmd;
    const char* valid_args; // a valid argument object
    const char* top;        // the argument key
    const char* inner;      // the key inside a record, or null
    Type type;
};
const Slot k_slots[] = {
    {"get_contact", R"({"id":1})", "id", nullptr, Type::integer},
    {"delete_contact", R"({"id":99})", "id", nullptr, Type::integer},
    {"get_interactions", R"({"id":1})", "id", nullptr, Type::integer},
    {"get_interactions", R"({"id":1,"offset":0,"limit":15})", "offset", nullptr, Type::integer},
    {"get_interactions", R"({"id":1,"offset":0,"limit":15})", "limit", nullptr, Type::integer},
    {"count_interactions", R"({"id":1})", "id", nullptr, Type::integer},
    {"edit_interaction", R"({"id":1,"note":"n","created_at":"2026-01-01 10:00:00"})", "id", nullptr, Type::integer},
    {"edit_interaction", R"({"id":1,"note":"n","created_at":"2026-01-01 10:00:00"})", "note", nullptr, Type::string},
    {"edit_interaction", R"({"id":1,"note":"n","created_at":"2026-01-01 10:00:00"})", "created_at", nullptr,
     Type::string},
    {"delete_interaction", R"({"id":1})", "id", nullptr, Type::integer},
    {"undo_interaction", R"({"id":1})", "id", nullptr, Type::integer},
    {"undo_delete_contact", R"({"id":1})", "id", nullptr, Type::integer},
    {"add_interaction", R"({"id":1,"note":"n","clear":false})", "id", nullptr, Type::integer},
    {"add_interaction", R"({"id":1,"note":"n","clear":false})", "note", nullptr, Type::string},
    {"add_interaction", R"({"id":1,"note":"n","clear":false})", "clear", nullptr, Type::boolean},
    {"open_url", R"({"url":"mailto:a@b"})", "url", nullptr, Type::string},
    {"save_contact", R"({"contact":{"name":"Bea"}})", "contact", nullptr, Type::record},
    {"save_business", R"({"business":{"name":"Biz"}})", "business", nullptr, Type::record},
    {"save_business", R"({"business":{"name":"Biz"}})", "business", "name", Type::string},
    {"save_business", R"({"business":{"name":"Biz"}})", "business", "email", Type::string},
    {"save_business", R"({"business":{"name":"Biz"}})", "business", "phone", Type::string},
    {"save_contact", R"({"contact":{"name":"Bea"}})", "contact", "id", Type::integer},
};

// The slots above and each field of a contact, a string.
std::vector<Slot> every_slot() {
    std::vector<Slot> out(std::begin(k_slots), std::end(k_slots));
    for (const ContactField& field : k_contact_fields) {
        // The table's keys are literals, so their text ends where a C string does.
        out.push_back({"save_contact", R"({"contact":{"name":"Bea"}})", "contact", field.key.data(), Type::string});
    }
    return out;
}

TEST_F(BadInput, EveryWrongJsonTypeForEveryArgument) {
    int wrong = 0;
    for (const Slot& slot : every_slot()) {
        for (const Candidate& value : k_values) {
            if (std::find(value.accepted_by.begin(), value.accepted_by.end(), slot.type) != value.accepted_by.end())
                continue;
            json args = json::parse(slot.valid_args);
            json& place = slot.inner ? args[slot.top][slot.inner] : args[slot.top];
            place = json::parse(value.text);
            const std::string prefix = std::string("invalid args `") + slot.top + "` for command `" + slot.cmd + "`: ";
            EXPECT_TRUE(starts_with(call(slot.cmd, args), prefix))
                << slot.cmd << " " << slot.top << (slot.inner ? std::string(".") + slot.inner : "") << " = "
                << value.text;
            ++wrong;
        }
    }
    std::cout << "[ figures  ] wrong-typed arguments tried: " << wrong << "\n";
}

TEST_F(BadInput, MissingArgumentsAndArgumentsThatAreNotAnObject) {
    const std::pair<const char*, const char*> first_key[] = {
        {"get_contact", "id"},        {"delete_contact", "id"},     {"get_interactions", "id"},
        {"add_interaction", "id"},    {"count_interactions", "id"}, {"edit_interaction", "id"},
        {"delete_interaction", "id"}, {"save_contact", "contact"},  {"save_business", "business"},
        {"open_url", "url"},          {"undo_interaction", "id"},   {"undo_delete_contact", "id"},
    };
    for (const auto& [cmd, key] : first_key) {
        const std::string message = std::string("invalid args `") + key + "` for command `" + cmd + "`: command " +
                                    cmd + " missing required key " + key;
        EXPECT_EQ(call(cmd), (json{{"err", message}})) << cmd << " with no argument object";
        EXPECT_EQ(call(cmd, json::object()), (json{{"err", message}})) << cmd << " with {}";
        for (const char* not_object : {"null", "[]", "[1]", "\"id\"", "5"}) {
            EXPECT_TRUE(starts_with(call(cmd, json::parse(not_object)), std::string("invalid args `") + key + "`"))
                << cmd << " " << not_object;
        }
    }
    // Arguments are decoded in order; the first missing one is named.
    EXPECT_EQ(
        call("add_interaction", json{{"id", 1}}),
        (json{
            {"err",
             "invalid args `note` for command `add_interaction`: command add_interaction missing required key note"}}));
    EXPECT_EQ(call("add_interaction", json{{"id", 1}, {"note", "x"}}),
              (json{{"err", "invalid args `clear` for command `add_interaction`: command add_interaction missing "
                            "required key clear"}}));
}

TEST_F(BadInput, TenMegabyteTexts) {
    std::string big;
    const std::string piece = "Zoë, \"quoted\"\r\nline \xF0\x9F\x93\x9E\t";
    while (big.size() < 10 * 1024 * 1024) big += piece;

    EXPECT_EQ(call("add_interaction", json{{"id", 1}, {"note", big}, {"clear", false}}), (json{{"ok", 2}}));
    const json log = call("get_interactions", json{{"id", 1}});
    ASSERT_TRUE(log.contains("ok"));
    EXPECT_TRUE(log["ok"][0]["note"] == big) << "the note came back changed";

    const json saved = call("save_contact", json{{"contact", {{"name", "Big"}, {"notes", big}, {"address", big}}}});
    ASSERT_TRUE(saved.contains("ok"));
    const json got = call("get_contact", json{{"id", saved["ok"]}});
    ASSERT_TRUE(got.contains("ok"));
    EXPECT_TRUE(got["ok"]["notes"] == big && got["ok"]["address"] == big);

    const auto target = tmp / "big.csv";
    EXPECT_EQ(send(request_line("export_csv", std::nullopt, target.string())), (json{{"ok", target.string()}}));
    EXPECT_GT(std::filesystem::file_size(target), 2 * big.size());
}

// Every character with the Unicode White_Space property.
const char* const k_white_space[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

TEST_F(BadInput, NamesOfWhiteSpaceAreRefusedAndNulIsKept) {
    std::string all;
    for (const char* ws : k_white_space) {
        all += ws;
        EXPECT_EQ(call("save_contact", json{{"contact", {{"name", std::string(ws) + ws}}}}),
                  (json{{"err", "name or company required"}}))
            << json(ws).dump();
        EXPECT_EQ(call("add_interaction", json{{"id", 1}, {"note", ws}, {"clear", true}}), (json{{"err", "empty"}}))
            << json(ws).dump();
    }
    EXPECT_EQ(call("save_contact", json{{"contact", {{"name", all}, {"notes", "x"}}}}),
              (json{{"err", "name or company required"}}));
    EXPECT_EQ(call("add_interaction", json{{"id", 1}, {"note", all}, {"clear", false}}), (json{{"err", "empty"}}));

    // Not white space: NUL, and characters that only look empty. Stored exactly, untrimmed.
    const std::string kept[] = {
        std::string("\0", 1), std::string("a\0b", 3), std::string("\0 \0", 3), "\u200B", "\uFEFF", "\u180E", "\u2060",
        all + "Ann" + all,
    };
    for (const auto& name : kept) {
        const json saved = call("save_contact", json{{"contact", {{"name", name}, {"notes", name}}}});
        ASSERT_TRUE(saved.contains("ok")) << json(name).dump() << " " << saved.dump();
        const json got = call("get_contact", json{{"id", saved["ok"]}});
        EXPECT_EQ(got["ok"]["name"], name);
        EXPECT_EQ(got["ok"]["notes"], name);
        EXPECT_TRUE(call("add_interaction", json{{"id", saved["ok"]}, {"note", name}, {"clear", false}})["ok"]
                        .is_number_integer());
        EXPECT_EQ(call("get_interactions", json{{"id", saved["ok"]}})["ok"][0]["note"], name);
    }
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nested_objects(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "{\"a\":";
    out += "{}";
    out += std::string(depth, '}');
    return out;
}

TEST_F(BadInput, ArgumentsNestedOneHundredThousandLevels) {
    constexpr int k_depth = 100000;
    EXPECT_TRUE(starts_with(send(R"({"cmd":"get_contact","args":{"id":)" + nested_arrays(k_depth) + "}}"),
                            "invalid args `id` for command `get_contact`: "));
    EXPECT_EQ(
        send(R"({"cmd":"get_contact","args":)" + nested_objects(k_depth) + "}"),
        (json{{"err", "invalid args `id` for command `get_contact`: command get_contact missing required key id"}}));
    EXPECT_TRUE(starts_with(send(R"({"cmd":"save_contact","args":{"contact":)" + nested_objects(k_depth) + "}}"),
                            "name or company required"));
    // Keys the command does not take are ignored, however deep.
    const json saved =
        send(R"({"cmd":"save_contact","args":{"contact":{"name":"Deep","extra":)" + nested_arrays(k_depth) + "}}}");
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(call("get_contact", json{{"id", saved["ok"]}})["ok"]["name"], "Deep");
    EXPECT_TRUE(send(R"({"cmd":"list_contacts","args":{"x":)" + nested_objects(k_depth) + "}}").contains("ok"));
    EXPECT_TRUE(send(R"({"cmd":"open_url","args":{"url":"https://example.com/","y":)" + nested_arrays(k_depth) + "}}")
                    .contains("ok"));
}

// Text columns holding what only another tool can put there. SQLite's TEXT
// affinity turns numbers into text, so that tool made the tables with untyped
// columns; the program keeps an existing table as it is.
constexpr const char* k_untyped_schema = R"sql(
CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, name, company, email, phone, address, tags, notes,
  next_action, next_action_note, created_at DEFAULT (datetime('now')), updated_at DEFAULT (datetime('now')));
CREATE TABLE customer_interactions (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_id INTEGER, note,
  created_at DEFAULT (datetime('now')));
CREATE TABLE business (id INTEGER PRIMARY KEY, name, email, phone);
)sql";

// One contact that is both due and gone quiet, with one logged note, written
// in one transaction.
constexpr const char* k_fixture = R"sql(
BEGIN IMMEDIATE;
DELETE FROM customers; DELETE FROM customer_interactions; DELETE FROM business;
INSERT INTO customers (id,name,company,email,phone,address,tags,notes,next_action,next_action_note,created_at)
  VALUES (1,'Target','Co','e@x','1','Addr','t','N','2000-01-01','call','2000-01-01 00:00:00');
INSERT INTO customer_interactions (id,customer_id,note,created_at) VALUES (1,1,'hello','2000-01-02 00:00:00');
INSERT INTO business (id,name,email,phone) VALUES (1,'Biz','b@x','2');
COMMIT;
)sql";

struct Foreign {
    const char* kind; // storage class name in the error, or "Text" for bad UTF-8, "" for NULL
    const char* sql;  // the value as an SQL expression
};
const Foreign k_foreign[] = {
    {"Text", "CAST(X'41FF42' AS TEXT)"}, // not valid UTF-8; sorts after any date
    {"Integer", "42"},
    {"Real", "1.5"},
    {"Blob", "X'00FF'"},
    {"", "NULL"},
};

// Where a column is read: the command and the column's index in its SELECT
// list (and the name SQLite gives it there).
struct Read {
    const char* cmd;
    int index;
    const char* name;
};
struct Column {
    const char* table;
    const char* column;
    std::vector<Read> reads;
    int export_field; // position in the CSV line, or -1
};
const Column k_columns[] = {
    {"customers", "name", {{"list_contacts", 1, "name"}, {"get_contact", 1, "name"}, {"get_today", 1, "name"}}, 0},
    {"customers",
     "company",
     {{"list_contacts", 2, "company"}, {"get_contact", 2, "company"}, {"get_today", 2, "company"}},
     1},
    {"customers", "email", {{"list_contacts", 3, "email"}, {"get_contact", 3, "email"}, {"get_today", 3, "email"}}, 2},
    {"customers", "phone", {{"list_contacts", 4, "phone"}, {"get_contact", 4, "phone"}, {"get_today", 4, "phone"}}, 3},
    {"customers", "address", {{"get_contact", 5, "address"}}, 4},
    {"customers", "tags", {{"list_contacts", 5, "tags"}, {"get_contact", 6, "tags"}}, 5},
    {"customers", "notes", {{"get_contact", 7, "notes"}}, 8},
    // Only a number sorts before today's date text, so only then is it due and read.
    {"customers",
     "next_action",
     {{"list_contacts", 6, "next_action"}, {"get_contact", 8, "next_action"}, {"get_today", 5, "next_action"}},
     6},
    {"customers",
     "next_action_note",
     {{"get_contact", 9, "next_action_note"}, {"get_today", 6, "next_action_note"}},
     7},
    // The logged note is newer, so the contact's own created_at is not read.
    {"customers", "created_at", {}, -1},
    {"customer_interactions", "note", {{"get_interactions", 0, "note"}}, -1},
    // Only a number keeps the contact quiet, so only then is last_contact read.
    {"customer_interactions",
     "created_at",
     {{"get_interactions", 1, "created_at"}, {"get_today", 5, "last_contact"}},
     -1},
    {"business", "name", {{"get_business", 0, "name"}}, -1},
    {"business", "email", {{"get_business", 1, "email"}}, -1},
    {"business", "phone", {{"get_business", 2, "phone"}}, -1},
};

// A NULL text reads as "": every field of that name in an answer.
void blank(json& answer, const std::string& field) {
    if (answer.is_object() && answer.contains(field)) answer[field] = "";
    // A contact's details show its e-mail, phone and address fields as their preferred values.
    const std::map<std::string, std::string> lists = {
        {"email", "emails"}, {"phone", "phones"}, {"address", "addresses"}};
    if (answer.is_object() && answer.contains("details") && lists.contains(field)) {
        answer["details"][lists.at(field)] = json::array();
    }
    if (answer.is_structured())
        for (json& item : answer) blank(item, field);
}

// What a value the answer does not show still changes in get_today: a next
// action that is no number is never due (text and blobs sort after every
// date); a note's time that is text or a blob is later than every date, so
// the contact is not quiet; a note without a time leaves the contact's own
// creation time as its last contact.
json today_with(json today, const Column& col, const Foreign& value) {
    const std::string column = std::string(col.table) + "." + col.column;
    const std::string kind = value.kind;
    if (column == "customers.next_action" && kind != "Integer" && kind != "Real") {
        today["ok"]["followups"] = json::array();
        today["ok"]["followups_total"] = 0;
    }
    if (column == "customer_interactions.created_at" && (kind == "Text" || kind == "Blob")) {
        today["ok"]["cold"] = json::array();
        today["ok"]["cold_total"] = 0;
    }
    if (column == "customer_interactions.created_at" && kind.empty()) {
        json& quiet = today["ok"]["cold"][0];
        quiet["last_contact"] = "2000-01-01 00:00:00";
        quiet["days_quiet"] = (static_cast<std::int64_t>(std::time(nullptr)) - 946684800) / 86400;
        quiet["never_contacted"] = true; // nothing logged with a time
    }
    return today;
}

class ForeignValues : public BadInput {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data);
        Db(data / "crm.db").exec(k_untyped_schema);
        bridge = std::make_unique<Bridge>(data);
        // The console migrates the store and makes its business row before it
        // answers: the fixture's rows are written only after that.
        ASSERT_TRUE(bridge->call("get_business").contains("ok")) << bridge->stderr_text();
    }
};

TEST_F(ForeignValues, EveryReadingCommandGivesItsErrorOrItsCorrectResult) {
    const std::vector<std::pair<const char*, std::optional<json>>> readers = {
        {"list_contacts", std::nullopt}, {"get_contact", json{{"id", 1}}}, {"get_interactions", json{{"id", 1}}},
        {"get_today", std::nullopt},     {"get_business", std::nullopt},
    };
    const std::vector<std::string> base_line = {"Target", "Co", "e@x", "1", "Addr", "t", "2000-01-01", "call", "N"};
    const auto csv = tmp / "export.csv";
    // Each command's answer on the fixture as it is.
    std::map<std::string, json> plain;
    Db(data / "crm.db").exec(k_fixture);
    for (const auto& [cmd, args] : readers) plain[cmd] = call(cmd, args);
    ASSERT_EQ(plain["get_today"]["ok"]["followups"].size(), 1u) << plain["get_today"];
    ASSERT_EQ(plain["get_today"]["ok"]["cold"].size(), 1u) << plain["get_today"];
    int checked = 0;
    for (const Column& col : k_columns) {
        for (const Foreign& value : k_foreign) {
            SCOPED_TRACE(std::string(col.table) + "." + col.column + " = " + value.sql);
            {
                Db db(data / "crm.db");
                db.exec(k_fixture);
                db.exec(std::string("UPDATE ") + col.table + " SET " + col.column + "=" + value.sql);
            }
            const bool number = value.kind == std::string("Integer") || value.kind == std::string("Real");
            for (const auto& [cmd, args] : readers) {
                std::optional<Read> read;
                for (const Read& r : col.reads) {
                    if (r.cmd != std::string(cmd)) continue;
                    const bool only_numbers_reach =
                        std::string(cmd) == "get_today" &&
                        (std::string(col.column) == "next_action" || std::string(col.column) == "created_at");
                    if (!only_numbers_reach || number) read = r;
                }
                const json answer = call(cmd, args);
                ++checked;
                if (!read || value.kind[0] == '\0') {
                    json expected = plain[cmd];
                    if (read) blank(expected, read->name);
                    if (std::string(cmd) == "get_today") expected = today_with(expected, col, value);
                    EXPECT_EQ(answer, expected) << cmd;
                } else if (value.kind == std::string("Text")) {
                    EXPECT_TRUE(starts_with(
                        answer, "Conversion error from type Text at index: " + std::to_string(read->index) + ", "))
                        << cmd;
                } else {
                    EXPECT_EQ(answer, (json{{"err", std::string("Invalid column type ") + value.kind + " at index: " +
                                                        std::to_string(read->index) + ", name: " + read->name}}))
                        << cmd;
                }
            }
            // The export never fails on a value: it writes an empty field instead.
            EXPECT_EQ(send(request_line("export_csv", std::nullopt, csv.string())), (json{{"ok", csv.string()}}));
            ++checked;
            std::vector<std::string> fields = base_line;
            if (col.export_field >= 0) fields[static_cast<std::size_t>(col.export_field)] = "";
            std::string line;
            for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
            EXPECT_EQ(read_file(csv),
                      "Name,Company,Email,Phone,Address,Tags,Next Action,Next Action Note,Notes\r\n" + line + "\r\n");
        }
    }
    std::cout << "[ figures  ] foreign column values: " << checked << " calls checked\n";
}

} // namespace
} // namespace crm::fault
