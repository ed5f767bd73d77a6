#include "core/commands/commands.hpp"

#include "core/csv.hpp"
#include "core/fields.hpp"
#include "core/file_write.hpp"
#include "core/os/os.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace {

std::string default_file_name(sql::Connection& conn) {
    try {
        auto stmt = conn.prepare("SELECT 'contacts_' || date('now','localtime') || '.csv'");
        if (stmt.step()) {
            if (auto name = stmt.try_text(0)) return std::string(*name);
        }
    } catch (const CommandError&) {
        // Any failure here falls back to the plain name below.
    }
    return "contacts.csv";
}

// The file's text is kept in pieces of about 1 MiB: one string grown by
// doubling would copy the text and touch fresh memory twice over.
constexpr std::size_t k_piece = std::size_t{1} << 20;

struct ExportText {
    std::string default_name;
    std::vector<std::string> pieces;

    std::string& room() {
        if (pieces.empty() || pieces.back().size() >= k_piece) {
            pieces.emplace_back().reserve(k_piece + k_piece / 8);
        }
        return pieces.back();
    }
};

ExportText build_export(sql::Connection& conn) {
    ExportText out{default_file_name(conn), {}};
    static const std::string header = csv::header_line();
    out.room() += header;
    auto stmt = conn.prepare(contact_sql::export_rows());
    while (stmt.step()) {
        std::string& line = out.room();
        for (int column = 0; column < static_cast<int>(k_contact_field_count); ++column) {
            if (column > 0) line += ',';
            // NULL, and a value that is not valid text, export as an empty field.
            csv::append_field(line, stmt.try_text(column).value_or(std::string_view{}));
        }
        line += csv::k_line_end;
    }
    return out;
}

} // namespace

const std::string& contact_sql::export_rows() {
    static const std::string sql = "SELECT " + csv::contact_columns() + " FROM customers ORDER BY name ASC";
    return sql;
}

std::optional<std::string> export_csv(AppState& db, SaveDialog& dialog) {
    // The lock is released before the dialog opens, so nothing waits for the user.
    const ExportText text = db.with_connection(build_export);
    const auto path = dialog.choose_save_path(text.default_name, FileFilter{"CSV", {"csv"}});
    if (!path) return std::nullopt;
    write_file_replacing(*path, text.pieces);
    return to_valid_utf8(path_to_utf8(*path));
}

} // namespace crm::commands
