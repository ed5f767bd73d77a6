#pragma once

// The morning notice: what the desktop notification says about the follow-ups
// due today and the contacts gone quiet, worked out from the Today report
// without writing the store.

#include <filesystem>
#include <optional>
#include <string>

#include "core/records.hpp"

namespace crm::reminders {

// The names a notice lists before it says "and N more".
inline constexpr std::size_t k_names_shown = 2;

// A notification's two lines: "3 follow-ups due today" over
// "Ann Lee, Bob Berg and 1 more · 2 gone quiet".
struct Notice {
    std::string title, body;
};

// The notice for a report; nothing when nothing is due and nobody has gone quiet.
std::optional<Notice> due_notice(const TodayReport& report);

// The notice for the store in the data folder dir, opened read-only: the file and its
// companions are left as they were. Throws CommandError when the store cannot
// be read or was made by another version (the window brings an older one up
// to date when it opens).
std::optional<Notice> read_due_notice(const std::filesystem::path& dir);

} // namespace crm::reminders
