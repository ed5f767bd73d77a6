#pragma once

// A backup file as a restore reads it: its bytes copied into memory and
// checked there, so the file and whatever lies beside it are never opened by
// SQLite, never changed and never played back. What a restore takes from it
// is the rows of this program's tables as they were at the file's schema
// version, read into a new store made by this program's own migration steps
// up to that version and then on to this one; the file's triggers, views,
// indexes, other tables and settings stay behind.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/sqlite.hpp"

namespace crm::commands {

// The largest backup read: far beyond any store of real contacts, and what
// the file costs in memory while it is read.
inline constexpr std::uint64_t k_backup_limit = std::uint64_t{1} << 30;

// What a store holds, as the page shows it before a restore.
struct StoreSummary {
    std::int64_t contacts = 0;
    std::int64_t notes = 0;
    std::string newest_note; // the newest note's created_at, or empty
};

StoreSummary summarize(sql::Connection& conn);

class BackupFile {
public:
    // Reads and checks the file; throws CommandError "cannot restore from
    // this file: <what is wrong>".
    explicit BackupFile(const std::filesystem::path& path);

    // A store in memory with this program's schema and the file's rows;
    // throws as above for a row this program cannot read or a file made by a
    // newer version.
    sql::Connection build_store();

    std::uint64_t size() const { return m_size; }
    std::uint64_t hash() const { return m_hash; }

private:
    sql::Connection model_store() const;

    // Set while m_image is made, so declared before it.
    std::uint64_t m_size = 0;
    std::uint64_t m_hash = 0;
    sql::Connection m_image;
    int m_version = 1;
};

} // namespace crm::commands
