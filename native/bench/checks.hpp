#pragma once

// Before anything is timed: the dispatcher's answers on a fixture equal
// answers built straight from the commands' own SQL on a bare connection,
// so a faster path that changed a result, an order or a tie fails the run.

#include <filesystem>

#include "core/dispatch.hpp"
#include "floor.hpp"

namespace crm::bench {

// Throws std::runtime_error naming the first command whose answer differs.
void check_answers(Dispatcher& d, sqlite3* raw, std::int64_t id, const std::filesystem::path& export_path);

} // namespace crm::bench
