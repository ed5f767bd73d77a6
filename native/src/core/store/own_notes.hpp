#pragma once

// The notes the program writes about itself in a contact's log (what a sync
// could not keep, and why): of their own kind, so that they never count as
// reaching out, and naming each value plainly.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/sqlite.hpp"

namespace crm::store {

// One value a note names: its field ("phone") and the value.
struct NotedValue {
    std::string field, value;
};

// "phone on the server: +1 555 2002; notes on the server: empty": each value
// after its field and where it is (here "on the server"); no value is "empty".
std::string noted_values(const std::vector<NotedValue>& values, std::string_view where);

// Logs text on the contact as the program's own note of kind (records.hpp),
// now, inside the caller's transaction.
void add_own_note(sql::Connection& conn, std::int64_t contact, std::string_view text,
                  std::string_view kind = k_note_by_sync);

} // namespace crm::store
