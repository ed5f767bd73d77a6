// The morning routine's commands: a follow-up moved to another day or made
// to repeat, a contact's keep-in-touch rhythm, and "Not now".

#include "core/calendar.hpp"
#include "core/commands/commands.hpp"
#include "core/store/contacts.hpp"

namespace crm::commands {

namespace {

// Binds the contact's id as ?1 and the new value as ?2. The column name goes into the SQL text as
// it is, so it has to be a constant of the code.
std::string column_set(std::string_view column) {
    return "UPDATE customers SET " + std::string(column) + "=?2 WHERE id=?1";
}

// Looks at the statement run last on this connection, so it has to come directly after the write.
// SQLite counts a matched row even when its value stays the same, so zero means that no row
// matched.
void require_contact(sql::Connection& conn) {
    if (conn.changes() == 0) throw CommandError("contact not found");
}

// Tags are one free text the user separates with commas; a tag is matched
// whole, with white space around it and letter case (A-Z) not counted.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Compares byte by byte and folds only A-Z, so "VIP" equals "vip" while "É" and "é" differ.
bool same_tag(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

// Cuts one tag off the front per turn: in "vip, Lead" the piece "vip" fails for "lead", then "
// Lead" is trimmed and matches. Only the pieces of tags are trimmed, so tag has to come in trimmed
// already.
bool has_tag(std::string_view tags, std::string_view tag) {
    while (true) {
        const auto comma = tags.find(',');
        // Without a comma the length is npos and substr takes the whole rest, so the last tag
        // needs no case of its own.
        if (same_tag(trimmed(tags.substr(0, comma)), tag)) return true;
        if (comma == std::string_view::npos) return false;
        tags.remove_prefix(comma + 1);
    }
}

void check_repeat(const std::string& repeat) {
    if (!is_repeat_text(repeat)) {
        throw CommandError("not a repeat: \"" + repeat.substr(0, 20) + "\" (\"7d\" is every 7 days up to " +
                           std::to_string(k_max_repeat_days) + ", \"3m\" every 3 months up to " +
                           std::to_string(k_max_repeat_months) + ", \"\" none)");
    }
}

// The callers run this before they touch the store, so a wrong number changes nothing.
void check_rhythm(std::int64_t days) {
    if (days < 0 || days > k_max_rhythm_days) {
        throw CommandError("keep_in_touch must be 0 (don't remind) or 1 to " + std::to_string(k_max_rhythm_days) +
                           " days, not " + std::to_string(days));
    }
}

// Gives nothing for an empty due date, or for a repeat or today that does not parse.
std::optional<std::string> next_followup_date(std::string_view due, std::string_view repeat, std::string_view today) {
    const auto r = parse_repeat(repeat);
    const auto from = parse_date(due);
    const auto now = parse_date(today);
    if (due.empty() || !r || !now) return std::nullopt;
    // A repeating follow-up whose date is no date starts its series again from today.
    return format_date(next_due(from ? *from : *now, *r, *now));
}

// Returns the date that was replaced. Reading and writing share one transaction, so no other
// change can slip in between.
std::string reschedule_followup(AppState& db, std::int64_t id, const std::string& date) {
    if (!date.empty() && !parse_date(date)) {
        throw CommandError("not a date: \"" + date.substr(0, 20) + "\" (YYYY-MM-DD, or \"\" for none)");
    }
    return db.with_connection([&](sql::Connection& conn) {
        sql::Transaction tx(conn);
        auto before = conn.prepare("SELECT next_action FROM customers WHERE id=?1");
        before.bind(1, id);
        // The SELECT already proves that the contact exists, so the UPDATE below needs no count of
        // changed rows.
        if (!before.step()) throw CommandError("contact not found");
        std::string previous = before.read_text(0);
        conn.prepare(column_set("next_action")).bind(1, id).bind(2, date).run();
        tx.commit();
        return previous;
    });
}

void set_followup_repeat(AppState& db, std::int64_t id, const std::string& repeat) {
    check_repeat(repeat);
    db.with_connection([&](sql::Connection& conn) {
        store::write_repeat(conn, id, repeat);
        require_contact(conn);
    });
}

// Returns how many writes changed a row. An unknown id is no error here, unlike in the commands
// for one contact, and an id given twice counts twice.
std::int64_t set_keep_in_touch(AppState& db, const std::vector<std::int64_t>& ids, std::int64_t days) {
    check_rhythm(days);
    return db.with_connection([&](sql::Connection& conn) {
        sql::Transaction tx(conn);
        std::int64_t found = 0;
        for (const std::int64_t id : ids) {
            store::write_rhythm(conn, id, days);
            found += conn.changes();
        }
        tx.commit();
        return found;
    });
}

std::int64_t set_keep_in_touch_for_tag(AppState& db, const std::string& tag, std::int64_t days) {
    check_rhythm(days);
    const std::string_view wanted = trimmed(tag);
    // Tags are split at commas, so a text holding one could never match.
    if (wanted.empty() || wanted.find(',') != std::string_view::npos)
        throw CommandError("not a tag: \"" + tag.substr(0, 40) + "\"");
    return db.with_connection([&](sql::Connection& conn) {
        sql::Transaction tx(conn);
        std::vector<std::int64_t> ids;
        // The ids are gathered first and written afterwards, so the table is not changed while
        // this SELECT is still walking it.
        auto all = conn.prepare("SELECT id, tags FROM customers WHERE tags IS NOT NULL AND tags!=''");
        while (all.step()) {
            const auto tags = all.try_text(1);
            if (tags && has_tag(*tags, wanted)) ids.push_back(all.read_int(0));
        }
        for (const std::int64_t id : ids) store::write_rhythm(conn, id, days);
        tx.commit();
        return static_cast<std::int64_t>(ids.size());
    });
}

// Hiding stores the present moment, in UTC as SQLite's datetime('now') gives it; showing again
// stores NULL.
void set_not_now(AppState& db, std::int64_t id, bool hidden) {
    db.with_connection([&](sql::Connection& conn) {
        conn.prepare("UPDATE customers SET " + std::string(k_hidden_column) + (hidden ? "=datetime('now')" : "=NULL") +
                     " WHERE id=?1")
            .bind(1, id)
            .run();
        require_contact(conn);
    });
}

} // namespace crm::commands
