#pragma once

// One check of the user's mailbox: the Sent folder (RFC 6154's \Sent, else
// by its usual names) and the Inbox, each opened with EXAMINE (read-only),
// searched from the last UID seen (on a first check or a new UIDVALIDITY,
// from the chosen span's start) and their new messages' header fields
// fetched with BODY.PEEK in rounds. Each round is handed to the caller with
// where the folder then stands, so a check ended by Cancel or its time limit
// keeps every round before.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/mail/counts.hpp"
#include "core/mail/imap_reply.hpp"
#include "core/mail/imap_session.hpp"

namespace crm::mail {

// How far a folder has been read: its UIDVALIDITY and the last UID handled.
struct FolderMark {
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t last_uid = 0;
};

struct CheckRound {
    FolderMark mark; // where the folder stands once this round is kept
    std::vector<Correspondence> counted;
    std::vector<LeftOut> left_out;
};

struct CheckProgress {
    std::string folder;
    std::size_t done = 0, total = 0; // messages of the folder
};

struct CheckPlan {
    std::vector<FolderMark> marks; // from the checks before
    std::int64_t since = 0;        // where a folder's first check starts (Unix time)
};

struct CheckSummary {
    std::vector<std::string> folders;
    std::size_t fetched = 0, counted = 0, left_out = 0;
    std::size_t received = 0; // bytes of every reply
};

using KeepRound = std::function<void(const CheckRound&)>;
using ShowProgress = std::function<void(const CheckProgress&)>;

// The folders a check reads, from a LIST's answer: the Sent folder, if any, then the Inbox.
std::vector<std::string> folders_to_read(const std::vector<ListedMailbox>& listed);

// Lists the server's folders and answers those a check reads: what set-up shows, having logged in.
std::vector<std::string> find_folders(ImapSession& session);

// "1:5,7,10:12": the UIDs (sorted) as an IMAP set.
std::string uid_set(const std::vector<std::uint32_t>& uids);

// Throws CommandError when the server cannot be read (the rounds kept stay kept).
CheckSummary check_mailbox(ImapSession& session, const CheckPlan& plan, const OwnAddresses& own, const KeepRound& keep,
                           const ShowProgress& progress);

} // namespace crm::mail
