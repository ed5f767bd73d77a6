/*
 * Reads the new messages of the Sent folder and the Inbox and hands them on in rounds.
 * find_folders picks the folders from the server's LIST; check_mailbox then opens each one,
 * searches for UIDs above its mark, fetches the headers in batches and lets count_one sort each
 * message into counted or left out. Every round carries the mark to store with it, so the keep
 * callback has to save both together. Each command needs a new ReplyReader made with next_tag just
 * before it is sent.
 */
#include "core/mail/mailbox_check.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/error.hpp"
#include "core/mail/headers.hpp"
#include "core/mail/limits.hpp"

namespace crm::mail {

namespace {

// The fields asked for: what decides whether a message counts, and its subject for the note.
constexpr const char* k_fetch_items =
    " (UID INTERNALDATE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC BCC SUBJECT MESSAGE-ID LIST-ID AUTO-SUBMITTED "
    "PRECEDENCE)])";

// What a Sent folder is called where the server does not mark it.
constexpr std::array<std::string_view, 6> k_sent_names = {"Sent",      "Sent Items", "Sent Messages",
                                                          "Sent Mail", "INBOX.Sent", "[Gmail]/Sent Mail"};

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool has_attribute(const ListedMailbox& mailbox, std::string_view attribute) {
    return std::any_of(mailbox.attributes.begin(), mailbox.attributes.end(),
                       [&](const std::string& a) { return same_word(a, attribute); });
}

// A name that cannot be quoted is refused here because check_mailbox dereferences quoted_mailbox's
// result without testing it.
bool selectable(const ListedMailbox& mailbox) {
    return !has_attribute(mailbox, "\\Noselect") && !has_attribute(mailbox, "\\NonExistent") &&
           quoted_mailbox(mailbox.name).has_value();
}

// The plain LIST is sent when the first form is refused or names nothing. Other errors, such as a
// lost connection or the check's stop, pass through to the caller.
std::vector<ListedMailbox> list_mailboxes(ImapSession& session) {
    // RFC 6154's own form first; a server without it is asked plainly (some mark \Sent there too).
    try {
        ReplyReader reader({}, session.next_tag());
        session.command("LIST \"\" \"*\" RETURN (SPECIAL-USE)", reader);
        if (!reader.listed().empty()) return reader.listed();
    } catch (const CommandRefused&) {}
    ReplyReader reader({}, session.next_tag());
    session.command("LIST \"\" \"*\"", reader);
    return reader.listed();
}

Counted count_one(const FetchedMessage& message, const OwnAddresses& own) {
    if (message.header_too_large) return LeftOut::headers_too_large;
    return what_counts(parse_headers(message.header), message.internal_date, own);
}

} // namespace

std::vector<std::string> folders_to_read(const std::vector<ListedMailbox>& listed) {
    std::vector<std::string> out;
    const ListedMailbox* sent = nullptr;
    for (const auto& mailbox : listed) {
        if (selectable(mailbox) && has_attribute(mailbox, "\\Sent")) {
            sent = &mailbox;
            break;
        }
    }
    // The names are the outer loop, so their order in the table decides, not the server's: with
    // both "Sent Items" and "Sent" listed, "Sent" is taken.
    for (std::size_t i = 0; sent == nullptr && i < k_sent_names.size(); ++i) {
        for (const auto& mailbox : listed) {
            if (selectable(mailbox) && same_word(mailbox.name, k_sent_names[i])) {
                sent = &mailbox;
                break;
            }
        }
    }
    if (sent != nullptr) out.push_back(sent->name);
    // The Inbox is always there, by RFC 3501, whatever the LIST said.
    if (sent == nullptr || !same_word(sent->name, "INBOX")) out.emplace_back("INBOX");
    return out;
}

std::vector<std::string> find_folders(ImapSession& session) { return folders_to_read(list_mailboxes(session)); }

// Joins runs of consecutive UIDs to keep the command short. For 7, 8, 9, 12 the inner loop stops
// at 9 and writes "7:9", then 12 stands alone, giving "7:9,12". Unsorted input would still be
// valid but less compact.
std::string uid_set(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(uids[i]);
        if (j > i) out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

CheckSummary check_mailbox(ImapSession& session, const CheckPlan& plan, const OwnAddresses& own, const KeepRound& keep,
                           const ShowProgress& progress) {
    CheckSummary summary;
    summary.folders = find_folders(session);
    for (const std::string& folder : summary.folders) {
        const std::string quoted = *quoted_mailbox(folder);
        ReplyReader examined({}, session.next_tag());
        // The UID SEARCH and UID FETCH below act on the folder opened last, so this must come
        // first for each folder.
        session.command("EXAMINE " + quoted, examined);
        summary.received += examined.received();
        const MailboxStatus status = examined.status();
        // 0 means the server named none. Without it a stored mark could not be told from one for
        // renumbered UIDs.
        if (status.uidvalidity == 0) {
            throw CommandError("the mail server did not say the UIDVALIDITY of " + folder + ": it cannot be read");
        }
        FolderMark mark{folder, status.uidvalidity, 0};
        for (const auto& known : plan.marks) {
            // Another UIDVALIDITY means the folder's UIDs were made anew: it is read again from the span's start.
            if (known.folder == folder && known.uidvalidity == status.uidvalidity) mark.last_uid = known.last_uid;
        }
        const bool first = mark.last_uid == 0;
        const bool told_next = status.uidnext != 0;
        // UIDNEXT is the UID the next new message will get, so 501 makes 500 the highest to look
        // for. Without it the end is unknown and a single search runs to "*".
        const std::uint32_t top = told_next ? status.uidnext - 1 : UINT32_MAX;

        // The new messages' UIDs, a window of UIDs at a time.
        std::vector<std::uint32_t> uids;
        std::uint32_t covered = mark.last_uid;
        while (covered < top && uids.size() < k_max_messages_per_check && status.exists > 0) {
            const std::uint32_t from = covered + 1;
            // With a mark of 0 and a top of 25000 the windows are 1:10000, 10001:20000 and
            // 20001:25000. The sum is made in 64 bits so that it cannot wrap near the highest UID.
            const std::uint32_t to =
                told_next ? std::min<std::uint64_t>(top, std::uint64_t{from} + k_search_window - 1) : UINT32_MAX;
            std::string search =
                "UID SEARCH UID " + std::to_string(from) + ":" + (told_next ? std::to_string(to) : "*");
            // Only a folder without a usable mark is limited by date; later checks go by UID
            // alone, so a newly arrived message with an old date is still found.
            if (first && plan.since > 0) search += " SINCE " + search_date(plan.since);
            ReplyReader found(Asked{{}, from, to}, session.next_tag());
            session.command(search, found);
            summary.received += found.received();
            uids.insert(uids.end(), found.searched().begin(), found.searched().end());
            covered = to;
        }
        // An empty folder skips the search, yet its mark may move up to the top. The max keeps it
        // from moving back.
        if (status.exists == 0 && told_next) covered = std::max(covered, top);
        // The open-ended search left covered at UINT32_MAX. Kept as the mark, that would hide all
        // later mail, so it goes back to the last UID found, or to the old mark when there was
        // none.
        if (!told_next && !uids.empty()) covered = uids.back();
        if (!told_next && uids.empty()) covered = mark.last_uid;
        // The last window can overshoot the limit: 15000 found and 10000 more make 25000, cut to
        // 20000. covered falls back to the last UID kept, so the next check finds the rest.
        if (uids.size() > k_max_messages_per_check) {
            uids.resize(k_max_messages_per_check);
            covered = uids.back();
        }

        if (progress) progress({folder, 0, uids.size()});
        // With no message to fetch, an empty round still stores the mark, so the next check does
        // not search the same windows again. It is left out when a known mark has not moved.
        if (uids.empty() && (covered != mark.last_uid || first)) {
            CheckRound round;
            round.mark = mark;
            round.mark.last_uid = covered;
            keep(round);
        }
        for (std::size_t start = 0; start < uids.size(); start += k_fetch_round) {
            const std::size_t end = std::min(uids.size(), start + k_fetch_round);
            std::vector<std::uint32_t> asked(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                             uids.begin() + static_cast<std::ptrdiff_t>(end));
            ReplyReader fetched(Asked{asked, 0, 0}, session.next_tag());
            session.command("UID FETCH " + uid_set(asked) + k_fetch_items, fetched);
            summary.received += fetched.received();
            CheckRound round;
            round.mark = mark;
            // The last round takes covered, which may lie beyond the last message: with a top of
            // 500 and a last UID of 480 the mark becomes 500. Earlier rounds stop at their own
            // last UID, since later ones are still to come. The mark follows the UIDs asked for,
            // so a message deleted before the FETCH does not hold it back.
            round.mark.last_uid = end == uids.size() ? covered : asked.back();
            for (const FetchedMessage& message : fetched.fetched()) {
                Counted counted = count_one(message, own);
                if (auto* kept = std::get_if<Correspondence>(&counted)) round.counted.push_back(std::move(*kept));
                else round.left_out.push_back(std::get<LeftOut>(counted));
            }
            // Kept before the totals and the progress move, so neither includes a round whose
            // keeping threw.
            keep(round);
            summary.fetched += fetched.fetched().size();
            summary.counted += round.counted.size();
            summary.left_out += round.left_out.size();
            if (progress) progress({folder, end, uids.size()});
        }
    }
    return summary;
}

} // namespace crm::mail
