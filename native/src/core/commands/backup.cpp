#include "core/commands/backup.hpp"
#include "core/store/undo_records.hpp"

#include <filesystem>
#include <system_error>

#include "core/commands/backup_file.hpp"
#include "core/error.hpp"
#include "core/file_write.hpp"
#include "core/os/os.hpp"
#include "core/store_files.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace fs = std::filesystem;

namespace {

// Local date and time through SQLite, as the export's file name is made.
std::string local_time(sql::Connection& conn, const char* format) {
    auto stmt = conn.prepare("SELECT strftime(?1,'now','localtime')");
    stmt.bind(1, std::string_view(format));
    if (!stmt.step()) throw sql::DbError("no local time");
    return stmt.read_text(0);
}

// A copy of the store's current state written to target, replacing it as a whole.
void write_copy(sql::Connection& live, const fs::path& target) {
    write_file_replacing(target, [&live](const fs::path& temporary) {
        // Made here first so that a folder that cannot be written is reported with the system's message.
        create_new_file(temporary);
        try {
            // `copy` lives inside the try, so its connection is closed before the handler removes
            // the journal.
            auto copy = open_database(temporary);
            sql::copy_database(live, copy);
        } catch (...) {
            std::error_code ec;
            fs::path journal = temporary;
            fs::remove(journal += "-journal", ec);
            throw;
        }
    });
}

// A name in the data folder that no earlier safety copy has taken.
fs::path free_name(const fs::path& dir, const std::string& stem) {
    fs::path candidate = dir / (stem + ".db");
    std::error_code ec;
    // A taken name gets a number from 2 up: x.db, then x-2.db, x-3.db. With `ec` an error counts
    // as not existing, so the loop ends instead of throwing.
    for (int n = 2; fs::exists(candidate, ec); ++n) candidate = dir / (stem + "-" + std::to_string(n) + ".db");
    return candidate;
}

void write_summary(JsonWriter& out, const StoreSummary& s) {
    out.begin_object()
        .field("contacts", s.contacts)
        .field("notes", s.notes)
        .field("newest_note", s.newest_note)
        .end_object();
}

void refuse_the_store_itself(const fs::path& chosen, const fs::path& live) {
    if (store_file_named_by(chosen, live)) throw CommandError("cannot restore from this file: it is the store itself");
}

} // namespace

void write_json(JsonWriter& out, const RestoreResult& r) {
    out.begin_object().field("contacts", r.contacts).field("safety_copy", r.safety_copy).end_object();
}

std::optional<std::string> backup_database(AppState& db, SaveDialog& dialog) {
    const std::string name = db.with_connection(
        [](sql::Connection& conn) { return "brindlecove-backup-" + local_time(conn, "%Y-%m-%d") + ".db"; });
    const auto path = dialog.choose_save_path(name, FileFilter{"Backup", {"db"}});
    if (!path) return std::nullopt;
    db.with_connection([&](sql::Connection& conn) { write_copy(conn, *path); });
    return to_valid_utf8(path_to_utf8(*path));
}

std::optional<std::string> restore_preview(AppState& db, OpenDialog& dialog, std::optional<PendingRestore>& pending) {
    const auto path = dialog.choose_open_path({FileFilter{"Backup", {"db"}}, FileFilter{"All files", {}}});
    if (!path) return std::nullopt;
    refuse_the_store_itself(*path, db.with_connection(store_file));
    BackupFile file(*path);
    // Building the whole store here means a row that cannot be restored is refused now, before
    // `pending` is touched.
    auto built = file.build_store();
    const StoreSummary backup = summarize(built);
    const StoreSummary current = db.with_connection(summarize);

    // Replaces any earlier pending restore, whose token then no longer matches. A cancel or a
    // refused file leaves the earlier one in place.
    pending = PendingRestore{new_token(), PreviewedFile{*path, file.size(), file.hash()}};
    JsonWriter out;
    out.begin_object().field("file", to_valid_utf8(path_to_utf8(*path)));
    out.key("backup");
    write_summary(out, backup);
    out.key("current");
    write_summary(out, current);
    out.field("token", pending->token).end_object();
    return out.take();
}

RestoreResult restore_commit(AppState& db, std::optional<PendingRestore>& pending, const std::string& token,
                             ImportLedger& imports) {
    // Asked first, so that a poisoned lock is reported before anything else.
    const fs::path live = db.with_connection(store_file);
    if (!pending || pending->token != token) {
        throw CommandError("this restore is no longer waiting: choose the backup again");
    }
    const PreviewedFile previewed = pending->file;
    pending.reset();
    refuse_the_store_itself(previewed.path, live);
    BackupFile file(previewed.path);
    if (file.size() != previewed.size || file.hash() != previewed.hash) {
        throw CommandError("cannot restore from this file: it changed after it was looked at; choose it again");
    }
    auto built = file.build_store();
    // The backup's sync state describes the address book as it was then: the
    // next sync lists every card, and sends what the backup brought back
    // instead of deleting it as deleted since.
    built.execute("UPDATE sync_account SET restored=1, sync_token=''");

    RestoreResult result;
    result.contacts = summarize(built).contacts;
    db.with_connection([&](sql::Connection& conn) {
        const fs::path safety =
            free_name(live.parent_path(), "crm-before-restore-" + local_time(conn, "%Y%m%d-%H%M%S"));
        write_copy(conn, safety);
        result.safety_copy = to_valid_utf8(path_to_utf8(safety));
        // One step of SQLite's backup API: the store changes as a whole or not at all.
        try {
            sql::copy_database(built, conn);
            store::forget_undo(conn);
        } catch (const CommandError& e) {
            throw CommandError(std::string("the restore failed and nothing was changed (") + e.what() +
                               "); a safety copy of your data is in " + result.safety_copy);
        }
    });
    imports.forget_all();
    return result;
}

} // namespace crm::commands
