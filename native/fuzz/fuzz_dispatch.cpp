// Arbitrary bytes as one invocation of the real dispatcher over a real store.
//
// The bytes before the first line feed name the command; the bytes after it
// are the argument value as JSON text. Without a line feed no argument object
// is sent. The store lives for the whole process, so invocations build on one
// another; every few hundred runs it is emptied and reseeded so the file does
// not grow without bound.
//
// Beyond "no crash, no leak, no undefined behaviour" each answer is checked:
// - no command ever fails unexpectedly (an exception that is not a command's
//   own error, which would also poison the lock);
// - a success is valid JSON of the command's result shape;
// - a failure is one non-empty string and writes nothing;
// - what save_contact, add_interaction and save_business acknowledge reads
//   back byte for byte;
// - only mailto:, tel:, http: and https: addresses reach the opener; a mailto:
//   one carries no query, fragment, separator, white space or (encoded)
//   control character, a tel: one only digits, plus signs, dashes, dots and brackets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/commands/commands.hpp"
#include "core/commands/today.hpp"
#include "core/fields.hpp"
#include "fuzz_support.hpp"

namespace {

using nlohmann::json;
using crm::fuzz::check;

constexpr int k_runs_between_wipes = 500;

// A few rows so that reads have something to find: one contact due today,
// one gone quiet long ago with a logged note, one plain.
constexpr const char* k_reseed = R"sql(
DELETE FROM customers;
DELETE FROM customer_interactions;
DELETE FROM sqlite_sequence;
INSERT OR REPLACE INTO business (id,name,email,phone) VALUES (1,'My Business','','');
INSERT INTO customers (name,company,email,phone,address,tags,notes,next_action,next_action_note)
  VALUES ('Ann','Acme','ann@example.com','+1 555','1 Road','a,b','n',date('now','localtime'),'call');
INSERT INTO customers (name,created_at) VALUES ('Quiet',datetime('now','-40 days'));
INSERT INTO customer_interactions (customer_id,note,created_at) VALUES (2,'old',datetime('now','-35 days'));
INSERT INTO customers (name,company) VALUES ('Zed',NULL);
)sql";

crm::fuzz::World& world() {
    static crm::fuzz::World w;
    return w;
}

// The keys: "id" a whole number, the rest text; then the keys in `others`, of any type.
bool is_object_with(const json& v, const std::vector<std::string_view>& keys,
                    std::initializer_list<std::string_view> others = {}) {
    if (!v.is_object() || v.size() != keys.size() + others.size()) return false;
    for (const std::string_view key : others) {
        if (!v.contains(key)) return false;
    }
    for (const std::string_view key : keys) {
        const auto it = v.find(key);
        if (it == v.end()) return false;
        if (key == "id" ? !it->is_number_integer() : !it->is_string()) return false;
    }
    return true;
}

// "id" and the keys of the view's fields, then any others.
std::vector<std::string_view> contact_keys(crm::ContactView view, std::initializer_list<std::string_view> more = {}) {
    std::vector<std::string_view> keys = {crm::k_contact_id};
    for (const auto& field : crm::k_contact_fields) {
        if (crm::in_view(field, view)) keys.push_back(field.key);
    }
    keys.insert(keys.end(), more);
    return keys;
}

bool is_array_of(const json& v, const std::vector<std::string_view>& keys,
                 std::initializer_list<std::string_view> others = {}) {
    if (!v.is_array()) return false;
    for (const auto& item : v) {
        if (!is_object_with(item, keys, others)) return false;
    }
    return true;
}

// The result shape of each command, as the page relies on it.
bool has_result_shape(std::string_view command, const json& v) {
    using crm::ContactView;
    if (command == "list_contacts") return is_array_of(v, contact_keys(ContactView::list));
    if (command == "get_contact")
        return is_object_with(v, contact_keys(ContactView::full), {"next_action_repeat", "keep_in_touch", "details"});
    if (command == "save_contact") return v.is_number_integer() && v.get<std::int64_t>() > 0;
    if (command == "get_interactions")
        return is_array_of(v, {"note", "created_at", "id", "kind"}) &&
               v.size() <= static_cast<std::size_t>(crm::commands::k_log_max_page);
    if (command == "count_interactions") return v.is_number_integer() && v.get<std::int64_t>() >= 0;
    if (command == "get_today") {
        return v.is_object() && v.size() == 5 && v.contains("followups") && v.contains("cold") &&
               v.contains("birthdays") && v.value("followups_total", json()).is_number_integer() &&
               v.value("cold_total", json()).is_number_integer() &&
               v["followups_total"].get<std::int64_t>() >= static_cast<std::int64_t>(v["followups"].size()) &&
               v["cold_total"].get<std::int64_t>() >= static_cast<std::int64_t>(v["cold"].size()) &&
               is_array_of(v["birthdays"], contact_keys(ContactView::quiet, {"birthday", "on", "days_until"})) &&
               v["birthdays"].size() <= crm::today::k_max_birthdays &&
               is_array_of(v["followups"], contact_keys(ContactView::due), {"next_action_repeat", "days_late"}) &&
               is_array_of(v["cold"], contact_keys(ContactView::quiet, {"last_contact"}),
                           {"keep_in_touch", "days_quiet", "never_contacted"}) &&
               v["followups"].size() <= crm::today::k_max_followups && v["cold"].size() <= crm::today::k_max_quiet;
    }
    if (command == "list_window") {
        const std::size_t fixed = v.contains("place") ? 6 : 5;
        return v.is_object() && v.size() == fixed && v.value("all", json()).is_number_integer() &&
               v.value("due", json()).is_number_integer() && v.value("matched", json()).is_number_integer() &&
               v.value("offset", json()).is_number_integer() &&
               (!v.contains("place") || v["place"].is_number_integer()) &&
               v["rows"].size() <= crm::commands::k_window_max_rows &&
               is_array_of(v["rows"], contact_keys(ContactView::list), {"found_in"});
    }
    if (command == "reschedule_followup")
        return v.is_object() && v.size() == 1 && v.value("previous", json()).is_string();
    if (command == "set_keep_in_touch") return v.is_number_integer() && v.get<std::int64_t>() >= 0;
    if (command == "get_business") return is_object_with(v, {"name", "email", "phone"});
    if (command == "export_csv" || command == "export_google_csv" || command == "export_vcard" ||
        command == "backup_database")
        return v.is_string();
    if (command == "import_preview") return v.is_object() && v.value("token", json()).is_string();
    if (command == "import_commit")
        return v.is_object() && v.size() == 4 && v.value("batch", json()).is_number_integer();
    if (command == "undo_import")
        return v.is_object() && v.size() == 2 && v.value("removed", json()).is_number_integer() &&
               v.value("restored", json()).is_number_integer();
    if (command == "list_imports") return v.is_array();
    if (command == "find_duplicates") {
        if (!is_object_with(v, {}, {"pairs", "groups", "total"}) || !v["pairs"].is_array() || !v["groups"].is_array() ||
            !v["total"].is_number_integer() || v["total"].get<std::size_t>() < v["pairs"].size())
            return false;
        for (const json& p : v["pairs"]) {
            if (!is_object_with(p, {"a_name", "b_name"}, {"a", "b", "reasons"}) || !p["a"].is_number_integer() ||
                !p["b"].is_number_integer() || p["a"].get<std::int64_t>() >= p["b"].get<std::int64_t>() ||
                !p["reasons"].is_array() || p["reasons"].empty())
                return false;
        }
        for (const json& g : v["groups"]) {
            if (!g.is_array() || g.size() < 2) return false;
        }
        return true;
    }
    if (command == "not_duplicates") return v.is_null();
    if (command == "held_by")
        return v.is_null() || (is_object_with(v, {"id", "name", "by"}) && (v["by"] == "email" || v["by"] == "phone"));
    if (command == "import_progress") return v.is_null() || v.is_object();
    if (command == "restore_preview")
        return v.is_object() && v.size() == 4 && v.value("token", json()).is_string() && v.contains("backup") &&
               v.contains("current");
    if (command == "restore_commit")
        return v.is_object() && v.size() == 2 && v.value("contacts", json()).is_number_integer() &&
               v.value("safety_copy", json()).is_string();
    if (command == "add_interaction") return v.is_number_integer();
    if (command == "sync_status")
        return is_object_with(v, {"account", "last_sync", "error"},
                              {"on_start", "every_minutes", "running", "left_out", "last_counts"}) &&
               v["on_start"].is_boolean() && v["every_minutes"].is_number_integer() && v["left_out"].is_array();
    if (command == "sync_discover") return is_array_of(v, {"url", "name"}, {"elsewhere"});
    if (command == "sync_setup") return v.is_null() || is_object_with(v, {"note"}) || is_object_with(v, {"keyring"});
    if (command == "sync_remove") return v.is_null() || is_object_with(v, {"note"});
    if (command == "mail_status")
        return is_object_with(v, {"account", "user", "own_addresses", "last_check", "error", "folder"},
                              {"subjects", "span_days", "on_start", "every_minutes", "running", "done", "total"});
    if (command == "mail_remove") return v.is_null() || is_object_with(v, {"note"});
    if (command == "mail_cancel") return v.is_boolean();
    if (command == "sync_keyring") return v.is_object() && v.size() == 1 && v.value("waiting", json()).is_boolean();
    if (command == "sync_now") {
        if (!v.is_object() || v.size() != 11 || !v.value("left_out", json()).is_array()) return false;
        for (const char* key :
             {"added", "updated", "deleted", "conflicts", "server_added", "server_updated", "server_deleted"}) {
            if (!v.value(key, json()).is_number_integer()) return false;
        }
        return true;
    }
    if (command == "store_version") return v.is_null() || v.is_number_integer();
    if (command == "merge_contacts") {
        return v.is_object() && v.size() == 2 && v.value("id", json()).is_number_integer() &&
               v.value("merge", json()).is_number_integer() && v["merge"].get<std::int64_t>() > 0;
    }
    if (command == "merge_preview") {
        return v.is_object() && v.size() == 2 &&
               (v.value("newer", json()) == "keep" || v.value("newer", json()) == "other") &&
               is_object_with(v["contact"], contact_keys(ContactView::full),
                              {"next_action_repeat", "keep_in_touch", "details"});
    }
    if (command == "list_merges") return is_array_of(v, {"merge", "id", "other", "name", "other_name"});
    if (command == "get_desktop_notice" || command == "set_desktop_notice")
        return v.is_object() && v.size() == 2 && v.value("on", json()).is_boolean() &&
               v.value("time", json()).is_string();
    // Given the form's base, save_business answers what it wrote over.
    if (command == "save_business") return v.is_null() || v.is_string();
    if (command == "delete_contact" || command == "undo_delete_contact" || command == "undo_interaction" ||
        command == "undo_merge" || command == "open_url" || command == "import_cancel" ||
        command == "edit_interaction" || command == "delete_interaction" || command == "set_followup_repeat" ||
        command == "set_not_now" || command == "sync_keyring_cancel" || command == "sync_schedule" ||
        command == "mail_settings")
        return v.is_null();
    return false; // an unknown command never succeeds
}

bool allowed_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    for (char& ch : scheme) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return scheme == "mailto" || scheme == "tel" || scheme == "http" || scheme == "https";
}

// What may follow the scheme: judged on the address's own characters, not through the policy's code.
bool address_alone(std::string_view url) {
    const auto colon = url.find(':');
    std::string scheme(url.substr(0, colon));
    for (char& ch : scheme) ch = static_cast<char>(ch | 0x20);
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "tel") return rest.find_first_not_of("0123456789+-.()") == std::string_view::npos;
    if (scheme != "mailto") return true;
    if (rest.empty() || rest.find_first_of("?&#=,;:/ \t\r\n<>\"") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        if (byte < 0x21 || byte >= 0x7f) return false;
        if (rest[i] == '%' && (i + 2 >= rest.size() || rest[i + 1] == '0' || rest[i + 1] == '1' ||
                               ((rest[i + 1] == '7') && (rest[i + 2] == 'f' || rest[i + 2] == 'F')))) {
            return false;
        }
    }
    return true;
}

json call_ok(std::string_view command, const json& args) {
    const crm::Reply reply = world().dispatcher->invoke(command, &args);
    check(reply.ok, "read-back failed", reply.text);
    return json::parse(reply.text);
}

std::string text_field(const json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : it->get<std::string>();
}

// What a successful write acknowledged must read back exactly.
void check_read_back(std::string_view command, const json& args, const json& result) {
    if (command == "save_contact") {
        const json& sent = args.at("contact");
        const json got = call_ok("get_contact", json{{"id", result}});
        for (const auto& field : crm::k_contact_fields) {
            const std::string key(field.key);
            check(got.at(key).get<std::string>() == text_field(sent, key.c_str()), "save_contact read-back", key);
        }
    } else if (command == "add_interaction") {
        const json got = call_ok("get_interactions", json{{"id", args.at("id")}});
        check(!got.empty() && got[0].at("note") == args.at("note"), "add_interaction read-back");
        if (args.at("clear").get<bool>()) {
            const auto contact = world().dispatcher->invoke("get_contact", &args);
            if (contact.ok) {
                const json c = json::parse(contact.text);
                // A repeating follow-up moves on to its next date instead (the unit tests hold those dates).
                if (c.at("next_action_repeat") == "") {
                    check(c.at("next_action") == "" && c.at("next_action_note") == "", "clear left the follow-up");
                }
            }
        }
    } else if (command == "save_business") {
        const json& sent = args.at("business");
        const json got = call_ok("get_business", json::object());
        for (const char* key : {"name", "email", "phone"}) {
            check(got.at(key).get<std::string>() == text_field(sent, key), "save_business read-back", key);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int runs = 0;
    auto& w = world();
    if (runs++ % k_runs_between_wipes == 0) {
        w.exec(k_reseed);
        w.platform.save_dialog.answer = w.platform.open_dialog.answer = w.dir / "export.csv";
    }

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view command = input.substr(0, newline);
    const std::string_view args_text =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    // The commands that talk to an address book's or a mailbox's server are driven
    // by the sync and mail tests against real servers on loopback; here they would
    // reach the network.
    if (command == "sync_discover" || command == "sync_setup" || command == "sync_now" || command == "sync_preview" ||
        command == "mail_setup" || command == "mail_check") {
        return 0;
    }

    w.platform.forget();
    const int changes_before = w.total_changes();
    // An empty argument text after the line feed still means "no argument
    // object"; invoke_text treats it so.
    const crm::Reply reply = w.dispatcher->invoke_text(command, args_text);

    check(!w.state->poisoned(), "lock poisoned", reply.text);
    const std::string unexpected = "command " + std::string(command) + " failed";
    check(reply.text.rfind(unexpected, 0) != 0, "unexpected failure inside a command", reply.text);
    for (const std::string& url : w.platform.opener.opened) {
        check(allowed_scheme(url), "opener got a refused scheme", url);
        check(address_alone(url), "opener got more than an address", url);
    }

    if (!reply.ok) {
        check(!reply.text.empty(), "empty error string");
        if (crm::fuzz::valid_utf8(input))
            check(crm::fuzz::valid_utf8(reply.text), "error string not UTF-8", reply.text);
        check(w.total_changes() == changes_before, "a failed call wrote", reply.text);
        return 0;
    }

    const json result = json::parse(reply.text, nullptr, false);
    check(!result.is_discarded(), "result is not JSON", reply.text);
    check(has_result_shape(command, result), "result has the wrong shape", reply.text);
    if (!args_text.empty()) check_read_back(command, json::parse(args_text), result);
    return 0;
}
