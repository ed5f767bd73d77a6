#include "core/dispatch.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "core/commands/backup.hpp"
#include "core/commands/commands.hpp"
#include "core/commands/duplicates.hpp"
#include "core/commands/mail_commands.hpp"
#include "core/commands/desktop_notice.hpp"
#include "core/commands/merge.hpp"
#include "core/commands/sync.hpp"
#include "core/secret_memory.hpp"

namespace crm {

namespace {

struct Context {
    AppState& db;
    Platform& platform;
    const Args& args;
    std::size_t& list_size; // the length of the last contact list's JSON
    commands::ImportLedger& imports;
    std::optional<commands::PendingRestore>& restore;
    commands::ContactIndex& index;
    commands::SyncService& sync;
    commands::MailService& mail;
};

using Handler = std::string (*)(const Context&);

// Used for every result type except std::int64_t, for which the plain overload below is the better
// match. Another integer type, such as int, would still come here and need a to_json of its own.
template <class T>
std::string encode(const T& value) {
    return to_json(value);
}
std::string encode(std::int64_t value) { return std::to_string(value); }
// The JSON answer of commands that have nothing to return, and of those whose optional result is
// empty.
const std::string k_null = "null";

// Serves both the general choice and the choices for single lines of import_commit; key only tells
// the error message which of the two arguments was wrong.
commands::Duplicates duplicates_choice(const char* key, const std::string& choice) {
    if (choice == "skip") return commands::Duplicates::skip;
    if (choice == "import") return commands::Duplicates::import;
    if (choice == "update") return commands::Duplicates::update;
    throw CommandError("invalid args `" + std::string(key) + "` for command `import_commit`: unknown variant `" +
                       choice + "`, expected `skip`, `import` or `update`");
}

// The morning notification's setting: {"on", "time"}.
std::string notice_json(const NoticeSetting& setting) {
    JsonWriter out;
    out.begin_object().key("on").boolean(setting.on).field("time", setting.time).end_object();
    return out.take();
}

// on_start and every_minutes: both required, or each left out to keep it as it is.
commands::SyncSchedule sync_schedule(const Args& args, bool required) {
    commands::SyncSchedule schedule;
    if (required || args.has("on_start")) schedule.on_start = args.boolean("on_start");
    if (required || args.has("every_minutes")) schedule.every_minutes = args.integer("every_minutes");
    return schedule;
}

// The cards a sync left out: "left_out": [{"name", "reason"}…] and, when more than those, "left_out_more".
void write_left_out(JsonWriter& out, const std::vector<sync::LeftOutCard>& cards, std::int64_t total) {
    out.key("left_out").begin_array();
    for (const auto& card : cards)
        out.begin_object().field("name", card.name).field("reason", card.reason).end_object();
    out.end_array();
    if (total > static_cast<std::int64_t>(cards.size()))
        out.field("left_out_more", total - static_cast<std::int64_t>(cards.size()));
}

// Both flags default to the careful side for the index: an entry that sets neither runs on the
// shell's own thread and counts as a write. Setting reads_only on a command that does write would
// leave list_window answering from an old index.
struct Entry {
    std::string_view name;
    Handler run;
    // Reads a whole file, may make the list's index, or waits on a server or the
    // desktop's keyring: the shell runs it on a thread of its own, so the
    // window is not held up meanwhile.
    bool long_running = false;
    // Changes nothing in the store, so the list's index stays as it is.
    bool reads_only = false;
};

// Arguments are decoded in the order listed for each command.
const Entry k_commands[] = {
    // The list is written row by row as it is read, into room for the last
    // list and a little more: at 100,000 contacts a vector of records and a
    // string grown by doubling cost more than the query itself.
    {"list_contacts",
     [](const Context& c) {
         JsonWriter out;
         // A sixteenth more than last time: after a list of 1,600,000 bytes, room for 1,700,000 is
         // reserved. Before the first list the size is 0, so nothing is reserved ahead.
         out.reserve(c.list_size + c.list_size / 16);
         commands::write_contact_list(c.db, out);
         // Goes through the reference into the dispatcher, where the next call finds it; read
         // before take() hands the text over.
         c.list_size = out.text().size();
         return out.take();
     },
     false, true},
    // Every argument may be left out: the first rows of the whole list by name. Run off the
    // window's thread: making the list's index at 100,000 contacts takes a while.
    {"list_window",
     [](const Context& c) {
         JsonWriter out;
         // With no arguments at all there is nothing to decode, and the index has its own way of
         // writing the first window.
         if (c.args.none()) {
             c.index.write_first_window(c.db, out);
             return out.take();
         }
         commands::WindowQuery query;
         query.search = c.args.string_or("search", "");
         query.filter = commands::list_filter_from(c.args.string_or("filter", "all"));
         query.sort = commands::list_sort_from(c.args.string_or("sort", "name"));
         query.offset = c.args.integer_or("offset", 0);
         // Without a limit the query keeps the one WindowQuery starts with, so that default is
         // written in one place only.
         query.limit = c.args.integer_or("limit", query.limit);
         // Set only when sent, so that the query can tell no contact to reveal from any id.
         if (c.args.has("reveal")) query.reveal = c.args.integer("reveal");
         c.index.write_window(c.db, query, out);
         return out.take();
     },
     true, true},
    {"get_contact", [](const Context& c) { return encode(commands::get_contact(c.db, c.args.integer("id"))); }, false,
     true},
    // base may be left out: every field is then written as sent.
    {"save_contact",
     [](const Context& c) {
         const auto contact = c.args.contact("contact");
         const auto base = c.args.has("base") ? std::optional<Contact>(c.args.contact("base")) : std::nullopt;
         return encode(commands::save_contact(c.db, contact, base));
     }},
    // Changes with every commit another program makes to the store; the page asks it to learn of them.
    // null while a long command holds the store.
    {"store_version",
     [](const Context& c) {
         const auto version = commands::store_version(c.db);
         return version ? encode(*version) : k_null;
     },
     false, true},
    {"delete_contact",
     [](const Context& c) {
         commands::delete_contact(c.db, c.args.integer("id"));
         return k_null;
     }},
    {"undo_delete_contact",
     [](const Context& c) {
         commands::undo_delete_contact(c.db, c.args.integer("id"));
         return k_null;
     }},
    // choices: an object naming keep or other for each field of commands::k_chosen_fields it holds; one
    // left out takes the contact edited last. Answers the kept contact's id and the merge undo_merge takes.
    {"merge_contacts",
     [](const Context& c) {
         const auto keep = c.args.integer("keep");
         const auto other = c.args.integer("other");
         commands::MergeChoices choices;
         for (const auto& [key, side] : c.args.strings_by_key("choices")) {
             if (side != "keep" && side != "other") {
                 throw CommandError("invalid args `choices` for command `merge_contacts`: unknown variant `" + side +
                                    "`, expected `keep` or `other`");
             }
             choices[key] = side == "keep" ? commands::Side::keep : commands::Side::other;
         }
         const auto done = commands::merge_contacts(c.db, keep, other, choices);
         JsonWriter out;
         out.begin_object().field("id", done.id).field("merge", done.merge).end_object();
         return out.take();
     }},
    // The merged contact as get_contact answers it, with no choices made, and which side each
    // choice takes when left out (newer: keep or other); nothing is written.
    {"merge_preview",
     [](const Context& c) {
         const auto keep = c.args.integer("keep");
         const auto preview = commands::preview_merge(c.db, keep, c.args.integer("other"));
         JsonWriter out;
         out.begin_object().field("newer", std::string_view(preview.other_newer ? "other" : "keep")).key("contact");
         write_json(out, preview.contact);
         out.end_object();
         return out.take();
     },
     false, true},
    {"undo_merge",
     [](const Context& c) {
         commands::undo_merge(c.db, c.args.integer("merge"));
         return k_null;
     }},
    // The merges undo_merge can still take back, newest first: each its merge, id, other, name and other_name.
    {"list_merges",
     [](const Context& c) {
         JsonWriter out;
         out.begin_array();
         for (const auto& m : commands::list_merges(c.db)) {
             out.begin_object()
                 .field("merge", m.merge)
                 .field("id", m.id)
                 .field("other", m.other)
                 .field("name", m.name)
                 .field("other_name", m.other_name)
                 .end_object();
         }
         out.end_array();
         return out.take();
     },
     false, true},
    {"add_interaction",
     [](const Context& c) {
         const auto id = c.args.integer("id");
         const auto note = c.args.string("note");
         const auto clear = c.args.boolean("clear");
         return encode(commands::add_interaction(c.db, id, note, clear));
     }},
    {"undo_interaction",
     [](const Context& c) {
         commands::undo_interaction(c.db, c.args.integer("id"));
         return k_null;
     }},
    // offset and limit may be left out: the newest 30, as before they existed.
    {"get_interactions",
     [](const Context& c) {
         const auto id = c.args.integer("id");
         const auto offset = c.args.integer_or("offset", 0);
         const auto limit = c.args.integer_or("limit", commands::k_log_first_page);
         return encode(commands::get_interactions(c.db, id, offset, limit));
     },
     false, true},
    {"count_interactions",
     [](const Context& c) { return encode(commands::count_interactions(c.db, c.args.integer("id"))); }, false, true},
    {"edit_interaction",
     [](const Context& c) {
         const auto id = c.args.integer("id");
         const auto note = c.args.string("note");
         const auto created_at = c.args.string("created_at");
         commands::edit_interaction(c.db, id, note, created_at);
         return k_null;
     }},
    {"delete_interaction",
     [](const Context& c) {
         commands::delete_interaction(c.db, c.args.integer("id"));
         return k_null;
     }},
    {"get_today", [](const Context& c) { return encode(commands::get_today(c.db)); }, false, true},
    {"reschedule_followup",
     [](const Context& c) {
         const auto id = c.args.integer("id");
         const auto previous = commands::reschedule_followup(c.db, id, c.args.string("date"));
         JsonWriter out;
         out.begin_object().field("previous", previous).end_object();
         return out.take();
     }},
    {"set_followup_repeat",
     [](const Context& c) {
         const auto id = c.args.integer("id");
         commands::set_followup_repeat(c.db, id, c.args.string("repeat"));
         return k_null;
     }},
    // For the contacts listed in `ids`, or for every contact carrying `tag`.
    {"set_keep_in_touch",
     [](const Context& c) {
         if (c.args.has("tag") && c.args.has("ids"))
             throw CommandError("set_keep_in_touch takes `ids` or `tag`, not both");
         if (c.args.has("tag")) {
             const auto tag = c.args.string("tag");
             return encode(commands::set_keep_in_touch_for_tag(c.db, tag, c.args.integer("days")));
         }
         const auto ids = c.args.integers("ids");
         return encode(commands::set_keep_in_touch(c.db, ids, c.args.integer("days")));
     }},
    {"set_not_now",
     [](const Context& c) {
         const auto id = c.args.integer("id");
         commands::set_not_now(c.db, id, c.args.boolean("hidden"));
         return k_null;
     }},
    {"get_desktop_notice",
     [](const Context& c) { return notice_json(commands::get_desktop_notice(c.platform.notices)); }},
    {"set_desktop_notice",
     [](const Context& c) {
         return notice_json(
             commands::set_desktop_notice(c.platform.notices, c.args.boolean("on"), c.args.string("time")));
     }},
    {"get_business", [](const Context& c) { return encode(commands::get_business(c.db)); }, false, true},
    // base may be left out: the answer is then null, else the stored values given way to.
    {"save_business",
     [](const Context& c) {
         const auto business = c.args.business("business");
         if (!c.args.has("base")) {
             commands::save_business(c.db, business);
             return k_null;
         }
         return json_quote(commands::save_business(c.db, business, c.args.business("base")));
     }},
    {"export_csv",
     [](const Context& c) {
         const auto path = commands::export_csv(c.db, c.platform.save_dialog);
         return path ? json_quote(*path) : k_null;
     }},
    {"export_google_csv",
     [](const Context& c) {
         const auto path = commands::export_google_csv(c.db, c.platform.save_dialog);
         return path ? json_quote(*path) : k_null;
     }},
    // ids may be left out: every contact.
    {"export_vcard",
     [](const Context& c) {
         const auto path = commands::export_vcard(c.db, c.platform.save_dialog, c.args.integers_or_nothing("ids"));
         return path ? json_quote(*path) : k_null;
     }},
    {"backup_database",
     [](const Context& c) {
         const auto path = commands::backup_database(c.db, c.platform.save_dialog);
         return path ? json_quote(*path) : k_null;
     }},
    {"restore_preview",
     [](const Context& c) {
         return commands::restore_preview(c.db, c.platform.open_dialog, c.restore).value_or(k_null);
     }},
    {"restore_commit",
     [](const Context& c) {
         // The file is copied in under the connection, past the triggers that keep the list's index.
         struct Replaced {
             commands::ContactIndex& index;
             ~Replaced() { index.store_replaced(); }
         } replaced{c.index};
         return encode(commands::restore_commit(c.db, c.restore, c.args.string("token"), c.imports));
     }},
    {"import_preview",
     [](const Context& c) {
         return commands::import_preview(c.db, c.platform.open_dialog, c.imports).value_or(k_null);
     },
     true},
    {"import_commit",
     [](const Context& c) {
         const auto token = c.args.string("token");
         const auto duplicates = duplicates_choice("duplicates", c.args.string("duplicates"));
         commands::DuplicateChoices choices;
         for (const auto& [line, choice] : c.args.line_choices("choices")) {
             choices[line] = duplicates_choice("choices", choice);
         }
         const auto rhythm = c.args.integer_or("keep_in_touch", commands::k_import_rhythm_days);
         return commands::import_commit(c.db, c.imports, token, duplicates, choices, rhythm);
     },
     true},
    {"undo_import", [](const Context& c) { return commands::undo_import(c.db, c.imports, c.args.integer("batch")); }},
    {"find_duplicates", [](const Context& c) { return commands::find_duplicates(c.db); }, false, true},
    {"held_by",
     [](const Context& c) { return commands::held_by(c.db, c.args.string("email"), c.args.string("phone")); }, false,
     true},
    {"not_duplicates",
     [](const Context& c) {
         commands::not_duplicates(c.db, c.args.integer("a"), c.args.integer("b"));
         return k_null;
     }},
    {"list_imports", [](const Context& c) { return commands::list_imports(c.imports); }, false, true},
    {"import_progress", [](const Context& c) { return commands::import_progress(c.imports); }, false, true},
    {"import_cancel",
     [](const Context& c) {
         commands::import_cancel(c.imports);
         return k_null;
     }},
    // The network is spoken to off the window's thread; the store is written in short transactions.
    {"sync_discover",
     [](const Context& c) {
         const auto url = c.args.string("url");
         const auto user = c.args.string("user");
         const WipedString password(c.args.string("password"));
         const auto found = c.sync.discover(url, user, password.get());
         JsonWriter out;
         out.begin_array();
         for (const auto& book : found) {
             out.begin_object()
                 .field("url", book.url)
                 .field("name", book.name)
                 .key("elsewhere")
                 .boolean(book.elsewhere)
                 .end_object();
         }
         out.end_array();
         return out.take();
     },
     true},
    {"sync_setup",
     [](const Context& c) {
         const auto url = c.args.string("url");
         const auto user = c.args.string("user");
         const WipedString password(c.args.string("password"));
         const auto addressbook = c.args.string("addressbook");
         // Asked for once the desktop's keyring did not take the password.
         const bool session_only = c.args.has("session_only") && c.args.boolean("session_only");
         const auto schedule = sync_schedule(c.args, false);
         commands::check_schedule(schedule);
         const auto outcome =
             c.sync.setup(c.db, c.platform.secrets, url, user, password.get(), addressbook, session_only);
         JsonWriter out;
         if (outcome.keyring) {
             out.begin_object().field("keyring", *outcome.keyring).end_object();
             return out.take();
         }
         c.sync.schedule(c.db, schedule);
         if (!outcome.note) return k_null;
         out.begin_object().field("note", *outcome.note).end_object();
         return out.take();
     },
     true},
    {"sync_now",
     [](const Context& c) {
         // keep_in_touch: the rhythm of the contacts it adds here, as a first sync's preview chose it.
         std::optional<std::int64_t> rhythm;
         if (c.args.has("keep_in_touch")) {
             rhythm = c.args.integer("keep_in_touch");
             commands::check_rhythm(*rhythm);
         }
         JsonWriter out;
         const auto r = c.sync.sync_now(c.db, c.platform.secrets, rhythm);
         out.begin_object();
         commands::write_counts(out, r);
         write_left_out(out, r.left_out, r.left_out_total);
         out.end_object();
         return out.take();
     },
     true},
    // Ends the running sync within about a second, keeping what it had applied; false when none ran.
    {"sync_cancel",
     [](const Context& c) {
         const bool running = c.sync.cancel();
         // A sync that waits for its password on the desktop's keyring stops waiting too.
         if (running && c.platform.secrets != nullptr) c.platform.secrets->cancel();
         JsonWriter out;
         out.boolean(running);
         return out.take();
     },
     false, true},
    // What a first sync would tie together: reads the server and the store, writes nothing.
    {"sync_preview",
     [](const Context& c) {
         const auto p = c.sync.preview(c.db, c.platform.secrets);
         JsonWriter out;
         out.begin_object()
             .field("server_cards", p.server_cards)
             .field("local_contacts", p.local_contacts)
             .field("matched", p.by_uid + p.by_email + p.by_phone);
         out.key("matched_by")
             .begin_object()
             .field("uid", p.by_uid)
             .field("email", p.by_email)
             .field("phone", p.by_phone)
             .end_object();
         out.key("pairs").begin_array();
         for (const auto& pair : p.pairs) {
             out.begin_object()
                 .field("id", pair.id)
                 .field("name", pair.name)
                 .field("server_name", pair.server_name)
                 .field("by", pair.by);
             out.key("replaced").begin_array();
             for (const auto& [field, value] : pair.replaced)
                 out.begin_object().field("field", field).field("value", value).end_object();
             out.end_array().end_object();
         }
         out.end_array();
         out.field("to_add_here", p.to_add_here)
             .field("to_send", p.to_send)
             .field("ambiguous", p.ambiguous)
             .end_object();
         return out.take();
     },
     true, true},
    {"sync_status",
     [](const Context& c) {
         const auto s = c.sync.status(c.db);
         JsonWriter out;
         out.begin_object().field("account", s.account).field("last_sync", s.last_sync).field("error", s.error);
         out.key("on_start").boolean(s.on_start);
         out.field("every_minutes", s.every_minutes);
         out.key("running").boolean(s.running);
         write_left_out(out, s.left_out, s.left_out_total);
         out.key("last_counts");
         if (s.last_counts) {
             out.begin_object();
             commands::write_counts(out, *s.last_counts);
             out.end_object();
         } else {
             out.null();
         }
         out.end_object();
         return out.take();
     },
     false, true},
    {"sync_schedule",
     [](const Context& c) {
         c.sync.schedule(c.db, sync_schedule(c.args, true));
         return k_null;
     }},
    // Waits for a running sync to stop, and may wait for the desktop's keyring to be unlocked:
    // off the window's thread.
    {"sync_remove",
     [](const Context& c) {
         const auto stays = c.sync.remove(c.db, c.platform.secrets);
         if (!stays) return k_null;
         JsonWriter out;
         out.begin_object().field("note", *stays).end_object();
         return out.take();
     },
     true},
    // Whether a sync command waits on the desktop's keyring (its prompt is open, or it is slow).
    {"sync_keyring",
     [](const Context& c) {
         JsonWriter out;
         out.begin_object().key("waiting").boolean(c.platform.secrets != nullptr && c.platform.secrets->waiting());
         out.end_object();
         return out.take();
     },
     false, true},
    // Ends the waits on the desktop's keyring: the commands that waited answer that they were cancelled.
    {"sync_keyring_cancel",
     [](const Context& c) {
         if (c.platform.secrets != nullptr) c.platform.secrets->cancel();
         return k_null;
     },
     false, true},
    // The mailbox the log keeps itself from (commands/mail_commands.hpp gives each answer):
    // set-up and the check speak to the server, off the window's thread.
    {"mail_setup", [](const Context& c) { return commands::mail_setup(c.db, c.platform.secrets, c.mail, c.args); },
     true},
    {"mail_settings", [](const Context& c) { return commands::mail_settings(c.db, c.mail, c.args); }},
    {"mail_check", [](const Context& c) { return commands::mail_check(c.db, c.platform.secrets, c.mail); }, true},
    {"mail_status", [](const Context& c) { return commands::mail_status(c.db, c.mail); }, false, true},
    // Ends the running check within a fraction of a second, keeping the rounds it had written; false when none ran.
    {"mail_cancel", [](const Context& c) { return std::string(c.mail.cancel() ? "true" : "false"); }, false, true},
    {"mail_remove", [](const Context& c) { return commands::mail_remove(c.db, c.platform.secrets, c.mail); }, true},
    {"open_url",
     [](const Context& c) {
         commands::open_url(c.platform.opener, c.args.string("url"));
         return k_null;
     },
     false, true},
};

} // namespace

Reply Dispatcher::invoke(std::string_view command, const nlohmann::json* args) {
    for (const Entry& entry : k_commands) {
        if (entry.name != command) continue;
        // After the command, whatever its outcome: the list's index is made again when next asked for.
        struct AfterWrite {
            commands::ContactIndex* index;
            ~AfterWrite() {
                if (index != nullptr) index->store_may_have_changed();
            }
        } after_write{entry.reads_only ? nullptr : &m_index};
        try {
            const Args decoded(command, args);
            return Reply::value(entry.run(
                Context{m_state, m_platform, decoded, m_list_size, m_imports, m_restore, m_index, m_sync, m_mail}));
        } catch (const CommandError& e) {
            return Reply::error(e.what());
        } catch (const std::exception& e) {
            return Reply::error(std::string("command ") + std::string(command) + " failed: " + e.what());
        } catch (...) {
            return Reply::error(std::string("command ") + std::string(command) + " failed");
        }
    }
    return Reply::error("command " + std::string(command) + " not found");
}

// An unknown name gives false, so the shell can pass it to invoke on its own thread and get the
// "not found" answer there.
bool Dispatcher::is_long_running(std::string_view command) {
    for (const Entry& entry : k_commands) {
        if (entry.name == command) return entry.long_running;
    }
    return false;
}

// The views point at the table's string literals and stay good for as long as the program runs.
std::vector<std::string_view> Dispatcher::command_names() {
    std::vector<std::string_view> names;
    for (const Entry& entry : k_commands) names.push_back(entry.name);
    return names;
}

Reply Dispatcher::invoke_text(std::string_view command, std::string_view args_json) {
    if (args_json.empty()) return invoke(command, nullptr);
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded()) return Reply::error("invalid args for command " + std::string(command) + ": not JSON");
    Reply reply = invoke(command, &args);
    wipe_password_arg(args);
    return reply;
}

void wipe_password_arg(nlohmann::json& args) {
    if (!args.is_object()) return;
    if (const auto password = args.find("password"); password != args.end() && password->is_string()) {
        wipe(password->get_ref<std::string&>());
    }
}

} // namespace crm
