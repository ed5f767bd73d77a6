#pragma once

// The floors: the least work that gives the same answer, on the bare SQLite
// C API. Nothing here allocates per row or encodes anything.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crm::bench {

// A plain connection opened with the store's flags and busy timeout.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& file);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Prepares sql, binds ?1 to `id` when given, steps every row and reads every
// column in its storage class (integer, or text with its length). Returns the
// number of text bytes seen, so the reads cannot be optimised away.
std::size_t step_all(sqlite3* db, std::string_view sql, std::optional<std::int64_t> id = std::nullopt);

// The same with ?1 bound to a text.
std::size_t step_all_text(sqlite3* db, std::string_view sql, std::string_view text);

// Prepares sql, binds ?1.. to `texts` in order and then `id` (when given) to
// the next number, steps once to completion and finalizes.
void write_once(sqlite3* db, std::string_view sql, const std::vector<std::string>& texts,
                std::optional<std::int64_t> id = std::nullopt);

// Runs a statement without parameters (BEGIN, COMMIT).
void exec(sqlite3* db, const char* sql);

// Creates or truncates path and writes bytes in one call; with `durable`,
// then flushes the file and its folder to the disk, as the export does.
void write_file(const std::filesystem::path& path, std::string_view bytes, bool durable = false);

} // namespace crm::bench
