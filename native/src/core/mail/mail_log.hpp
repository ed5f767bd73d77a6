#pragma once

// What a mail check keeps: for each counted message, one note in the log of
// each contact it was with ("E-mail sent: Lunch?"), dated by the message,
// of the kind 'mail' (it moves "last contact" as a note of the user's does);
// a digest of the message's key, so that it is logged once however many
// folders hold it and a note the user deleted never comes back; and where
// each folder has been read to (the tables of schema step 10). Nothing else
// of a message is kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/mail/mailbox_check.hpp"
#include "core/sqlite.hpp"

namespace crm::mail {

// The contacts each e-mail address is a contact's, folded as the import folds e-mails.
class ContactsByEmail {
public:
    explicit ContactsByEmail(sql::Connection& conn);
    const std::vector<std::int64_t>* find(const std::string& key) const;

private:
    std::unordered_map<std::string, std::vector<std::int64_t>> m_ids;
};

// "E-mail sent: Lunch?"; without the subject when the user keeps none.
std::string note_text(const Correspondence& message, bool subjects);
// The log's own form of a time: "2027-01-04 09:00:00" (UTC).
std::string log_time(std::int64_t unix_time);

struct KeptRound {
    std::size_t notes = 0;    // notes written
    std::size_t contacts = 0; // messages with a contact among them
};

// Writes the round's notes and the folder's mark in one transaction.
KeptRound keep_round(sql::Connection& conn, const ContactsByEmail& contacts, const CheckRound& round, bool subjects);

// The marks kept by the checks before.
std::vector<FolderMark> read_marks(sql::Connection& conn);

} // namespace crm::mail
