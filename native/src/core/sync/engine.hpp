#pragma once

// One two-way sync of the store with the account's address book. Runs off
// the window's thread: the network is spoken to without the connection lock,
// and the store is written in short transactions under it, each leaving it
// consistent, so that a sync cut off anywhere is completed by the next one
// without a contact twice.
//
// Nothing is lost: a card changed on both sides keeps the local version,
// writes it back, and logs the server's differing values on the contact as
// one note; a card deleted on one side and changed on the other survives.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store.hpp"
#include "core/store/own_notes.hpp"
#include "core/sync/counts.hpp"
#include "core/sync/dav_client.hpp"
#include "core/sync/first_match.hpp"

namespace crm::sync {

// The account as the store keeps it (its password is elsewhere).
struct Account {
    std::string url; // the address book's address
    std::string user;
    std::string sync_token;
    std::string auth; // the scheme the server asked for ("basic", "digest"; "" not known)
};

// Why a sync could not complete when the server named only part of the book.
inline constexpr std::string_view k_listing_incomplete =
    "the server listed only part of the address book: what it listed is synced, nothing here was deleted for not "
    "being listed; sync again later for the rest";

// The note a conflict logs, before the values the server changed since the last sync.
inline constexpr std::string_view k_conflict_note = "Changed on the server while edited here: ";
// The note on a contact whose card was deleted on the server while it was edited here.
inline constexpr std::string_view k_gone_note =
    "Deleted on the server (by another device) while edited here: it goes back there with the values here";
// The same for a contact a restore brought back whose card was deleted on the server since the backup.
inline constexpr std::string_view k_gone_since_backup_note =
    "Deleted on the server since the backup it was restored from: it goes back there";
// The note a conflict logs on a contact a restore brought back.
inline constexpr std::string_view k_changed_since_backup_note =
    "Changed on the server since the backup this was restored from: ";
// The note on a contact whose values another computer replaced with its own, made at the same time.
inline constexpr std::string_view k_replaced_there_note =
    "Edited at the same time on another computer, which kept its own values over these: ";
// The note on a merged contact when the card of a contact merged into it comes from the server again.
inline constexpr std::string_view k_merged_card_note =
    "The card of a contact merged into this one came from the server again, with: ";
// The note a first sync's match logs, before the values of the server's card that were not kept.
inline constexpr std::string_view k_first_match_note =
    "Matched with the server's card at the first sync, whose other values were not kept: ";

// new_rhythm: the keep-in-touch rhythm of the contacts the sync adds here (a
// first sync's, chosen in its preview, as an import's); unset, the default.
SyncCounts run_sync(AppState& db, DavClient& dav, const Account& account,
                    std::optional<std::int64_t> new_rhythm = std::nullopt);

// What a first sync would tie together, read from the server and the store
// with nothing written on either side. The sync that follows ties exactly
// these pairs (the same cards and contacts matched by the same code).
struct PreviewPair {
    std::int64_t id = 0;
    std::string name, server_name;
    MatchKey by = MatchKey::uid;
    // The values of the server's card the contact's replace (a field that holds one value, held on both).
    std::vector<store::NotedValue> replaced;
};

struct SyncPreview {
    std::int64_t server_cards = 0, local_contacts = 0;
    std::int64_t by_uid = 0, by_email = 0, by_phone = 0;
    std::int64_t to_add_here = 0, to_send = 0;
    // Cards and contacts left apart because a key they share is held by several on the other side.
    std::int64_t ambiguous = 0;
    std::vector<PreviewPair> pairs; // at most max_pairs of them
};

SyncPreview preview_sync(AppState& db, DavClient& dav, const Account& account, std::size_t max_pairs);

} // namespace crm::sync
