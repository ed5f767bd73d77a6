/*
 * Turns a round of counted messages into contact notes and moves the folder's mark in the same
 * transaction, so that neither is stored without the other. A ContactsByEmail built beforehand
 * maps folded addresses to customer ids; keep_round looks up each message's addresses there,
 * claims the message's digest in mail_logged and then writes one note per contact. read_marks
 * hands the stored marks back for a later check to start from.
 */
#include "core/mail/mail_log.hpp"

#include <algorithm>
#include <ctime>

#include "core/import/duplicates.hpp"
#include "core/records.hpp"

namespace crm::mail {

ContactsByEmail::ContactsByEmail(sql::Connection& conn) {
    auto rows = conn.prepare("SELECT customer_id, value FROM contact_details WHERE kind='email' "
                             "UNION SELECT id, email FROM customers WHERE coalesce(email, '') <> ''");
    while (rows.step()) {
        const std::string key = import::email_key(rows.text_view(1));
        if (key.empty()) continue;
        auto& ids = m_ids[key];
        const std::int64_t id = rows.read_int(0);
        // UNION drops equal rows, but two spellings of one address can fold to the same key, so
        // the id is looked for before it is added.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
}

// The pointer leads into the map and is null for an unknown address; it must not outlive this
// object.
const std::vector<std::int64_t>* ContactsByEmail::find(const std::string& key) const {
    const auto found = m_ids.find(key);
    return found == m_ids.end() ? nullptr : &found->second;
}

std::string note_text(const Correspondence& message, bool subjects) {
    std::string out = message.sent ? "E-mail sent" : "E-mail received";
    if (subjects && !message.subject.empty()) out += ": " + message.subject;
    return out;
}

std::string log_time(std::int64_t unix_time) {
    const auto time = static_cast<std::time_t>(unix_time);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

KeptRound keep_round(sql::Connection& conn, const ContactsByEmail& contacts, const CheckRound& round, bool subjects) {
    KeptRound kept;
    sql::Transaction tx(conn);
    auto logged = conn.prepare("INSERT OR IGNORE INTO mail_logged (message) VALUES (?1)");
    auto note = conn.prepare("INSERT INTO customer_interactions (customer_id, note, created_at, kind) "
                             "VALUES (?1, ?2, ?3, ?4)");
    for (const Correspondence& message : round.counted) {
        std::vector<std::int64_t> ids;
        for (const std::string& address : message.addresses) {
            if (const auto* found = contacts.find(address)) {
                for (const std::int64_t id : *found) {
                    // A message sent to two addresses of one contact gives that contact one note,
                    // not two.
                    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
                }
            }
        }
        // No digest is written for a message without a contact, so it can still be logged if it is
        // read again once the contact exists.
        if (ids.empty()) continue;
        // Counted before the duplicate test: a message logged earlier adds to contacts but not to
        // notes.
        ++kept.contacts;
        logged.reset();
        logged.bind(1, key_digest(message.key)).run(); // the store holds no Message-ID
        if (conn.changes() == 0) continue;             // logged before, from another folder or an earlier check
        const std::string text = note_text(message, subjects), when = log_time(message.time);
        for (const std::int64_t id : ids) {
            note.reset();
            note.bind(1, id).bind(2, text).bind(3, when).bind(4, k_note_by_mail).run();
            ++kept.notes;
        }
    }
    conn.prepare("INSERT INTO mail_folders (folder, uidvalidity, last_uid) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT (folder) DO UPDATE SET uidvalidity=excluded.uidvalidity, last_uid=excluded.last_uid")
        .bind(1, round.mark.folder)
        .bind(2, static_cast<std::int64_t>(round.mark.uidvalidity))
        .bind(3, static_cast<std::int64_t>(round.mark.last_uid))
        .run();
    tx.commit();
    return kept;
}

std::vector<FolderMark> read_marks(sql::Connection& conn) {
    std::vector<FolderMark> out;
    auto rows = conn.prepare("SELECT folder, uidvalidity, last_uid FROM mail_folders");
    while (rows.step()) {
        out.push_back({rows.read_text(0), static_cast<std::uint32_t>(rows.read_int(1)),
                       static_cast<std::uint32_t>(rows.read_int(2))});
    }
    return out;
}

} // namespace crm::mail
