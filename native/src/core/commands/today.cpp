#include "commands.hpp"

#include "today_sql.hpp"

namespace crm::commands {

TodayReport get_today(AppState& db) {
    return db.with_connection([](sql::Connection& conn) {
        TodayReport report;
        auto due = conn.prepare(today_sql::k_followups);
        while (due.step()) {
            report.followups.push_back({due.read_int(0), due.read_text(1), due.read_text(2), due.read_text(3),
                                        due.read_text(4), due.read_text(5), due.read_text(6)});
        }
        auto quiet = conn.prepare(today_sql::k_gone_quiet);
        while (quiet.step()) {
            report.cold.push_back({quiet.read_int(0), quiet.read_text(1), quiet.read_text(2), quiet.read_text(3),
                                   quiet.read_text(4), quiet.read_text(5)});
        }
        return report;
    });
}

} // namespace crm::commands
