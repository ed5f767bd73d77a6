#pragma once

// What a sync did, as the engine counts it and the sync commands answer and
// keep it: needs no network, so a build without one still has the type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crm::sync {

// A card of the server's this program does not hold, and why.
struct LeftOutCard {
    std::string name, reason; // name: the card's, or its href where the card was not read
};

// The most cards left out that a sync names (each of the others is counted).
inline constexpr std::size_t k_left_out_named = 50;

// What a sync did: added, updated and deleted here; conflicts; and
// server_added, server_updated and server_deleted on the server; and the
// server's cards it left out, each with why (the rest went on).
struct SyncCounts {
    std::int64_t added = 0, updated = 0, deleted = 0, conflicts = 0;
    std::int64_t server_added = 0, server_updated = 0, server_deleted = 0;
    std::vector<LeftOutCard> left_out; // at most k_left_out_named
    std::int64_t left_out_total = 0;
    // The contacts deleted here as deleted on the server: undo_delete_contact
    // brings each back (and the next sync sends it) until the program closes.
    struct Deleted {
        std::int64_t id = 0;
        std::string name;
    };
    std::vector<Deleted> deleted_here;
    // The contacts kept here that the server deleted, and why the sync could
    // not complete ("" when it did).
    std::vector<std::string> kept;
    std::string incomplete;
};

} // namespace crm::sync
