// The facts the build reads out of the native sources for the page and the
// Python tests (native/cmake/contract.cmake reads them as text) are the ones
// the program is compiled with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract_check.hpp"
#include "core/calendar.hpp"
#include "core/commands/commands.hpp"
#include "core/commands/contact_window.hpp"
#include "core/commands/today.hpp"
#include "core/dispatch.hpp"
#include "core/fields.hpp"

namespace crm {
namespace {

// Gives the spelling that the build's text reading yields for an enumerator. There is no default
// case, so compilers that check switches can warn about a kind added without a name here; "?" is a
// spelling that none of the cases uses.
std::string_view kind_name(FieldKind kind) {
    switch (kind) {
    case FieldKind::text: return "text";
    case FieldKind::email: return "email";
    case FieldKind::phone: return "phone";
    case FieldKind::lines: return "lines";
    case FieldKind::tags: return "tags";
    case FieldKind::date: return "date";
    }
    return "?";
}

TEST(Contract, FieldsAreTheFieldTablesRowsInOrder) {
    // An ASSERT, since the loop indexes both tables by this count and would run past the end of a
    // shorter k_fields.
    ASSERT_EQ(std::size(contract::k_fields), k_contact_field_count);
    for (std::size_t i = 0; i < k_contact_field_count; ++i) {
        const ContactField& field = k_contact_fields[i];
        const contract::FieldFacts& read = contract::k_fields[i];
        EXPECT_EQ(read.key, field.key) << i;
        EXPECT_EQ(read.label, field.label) << i;
        // One side holds the kind as text and the other as an enumerator, hence the detour through
        // kind_name.
        EXPECT_EQ(read.kind, kind_name(field.kind)) << i;
        EXPECT_EQ(read.csv_header, field.csv_header) << i;
    }
}

TEST(Contract, CommandsAreTheDispatchTablesNamesInOrder) {
    // Copied into a vector so that one comparison covers length, order and spelling.
    const std::vector<std::string_view> read(std::begin(contract::k_commands), std::end(contract::k_commands));
    EXPECT_EQ(read, Dispatcher::command_names());
}

TEST(Contract, LimitsAreTheCompiledValues) {
    // The names must be spelled as in contract::k_limits, where they are looked up. The values are
    // widened to long long to share one array.
    const std::pair<std::string_view, long long> compiled[] = {
        {"QUIET_DAYS", k_quiet_days},
        {"MAX_RHYTHM_DAYS", k_max_rhythm_days},
        {"MAX_REPEAT_DAYS", k_max_repeat_days},
        {"MAX_REPEAT_MONTHS", k_max_repeat_months},
        {"EARLIEST_YEAR", k_earliest_year},
        {"LATEST_YEAR", k_latest_year},
        {"WINDOW_ROWS", commands::k_window_rows},
        {"WINDOW_MAX_ROWS", commands::k_window_max_rows},
        {"MAX_FOLLOWUPS", static_cast<long long>(today::k_max_followups)},
        {"MAX_QUIET", static_cast<long long>(today::k_max_quiet)},
        {"LOG_FIRST_PAGE", commands::k_log_first_page},
        {"LOG_MAX_PAGE", commands::k_log_max_page},
    };
    // The search runs from this list to the one read, so a new limit is compared once it has a row
    // above.
    for (const auto& [name, value] : compiled) {
        bool found = false;
        for (const contract::Limit& limit : contract::k_limits) {
            if (limit.name != name) continue;
            // The loop goes on after a match, so a name listed twice has to carry the right value
            // both times.
            found = true;
            EXPECT_EQ(limit.value, value) << name;
        }
        EXPECT_TRUE(found) << name;
    }
}

} // namespace
} // namespace crm
