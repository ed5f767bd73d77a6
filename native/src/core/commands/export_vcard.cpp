#include "core/commands/commands.hpp"

#include <unordered_set>

#include "core/store/detail_rows.hpp"
#include "core/file_write.hpp"
#include "core/import/vcard_write.hpp"
#include "core/os/os.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace {

// The file's text in pieces of about 1 MiB, as the CSV export keeps its own.
constexpr std::size_t k_piece = std::size_t{1} << 20;

std::vector<std::string> build_cards(sql::Connection& conn, const std::optional<std::vector<std::int64_t>>& ids) {
    // A contact written by another program gets its UID now, and keeps it.
    store::give_cards_to_all(conn);
    std::unordered_set<std::int64_t> wanted;
    if (ids) wanted.insert(ids->begin(), ids->end());
    std::vector<std::string> pieces;
    store::DetailsReader details(conn);
    auto stmt = conn.prepare(contact_sql::export_cards());
    Contact c;
    while (stmt.step()) {
        read_contact(stmt, ContactView::full, c);
        if (ids && !wanted.contains(c.id)) continue;
        c.details = details.read(c);
        if (pieces.empty() || pieces.back().size() >= k_piece) pieces.emplace_back().reserve(k_piece + k_piece / 8);
        vcard::append_card(pieces.back(), c);
    }
    return pieces;
}

} // namespace

const std::string& contact_sql::export_cards() {
    static const std::string sql =
        "SELECT " + column_list(ContactView::full) + " FROM customers ORDER BY name ASC, id ASC";
    return sql;
}

std::optional<std::string> export_vcard(AppState& db, SaveDialog& dialog,
                                        const std::optional<std::vector<std::int64_t>>& ids) {
    // The lock is released before the dialog opens, so nothing waits for the user.
    const std::vector<std::string> pieces =
        db.with_connection([&ids](sql::Connection& conn) { return build_cards(conn, ids); });
    const auto path = dialog.choose_save_path("contacts.vcf", FileFilter{"vCard", {"vcf"}});
    if (!path) return std::nullopt;
    write_file_replacing(*path, pieces);
    return to_valid_utf8(path_to_utf8(*path));
}

} // namespace crm::commands
