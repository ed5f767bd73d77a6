#pragma once

// Fixture databases for the benchmarks: a real crm.db made by the store's
// own schema and filled by SQL alone, so two runs on the same day hold the
// same rows. Dates are spread around the day the file was made (its anchor):
// the Today report depends on the current date, so the cache is per day.

#include <filesystem>

namespace crm::bench {

inline constexpr int k_notes_per_contact = 10;

// The folder holding crm.db with `contacts` contacts (and ten notes each),
// made under `cache` if today's copy is missing. Older copies are removed.
std::filesystem::path fixture_dir(const std::filesystem::path& cache, int contacts);

// A fresh copy of that fixture for benchmarks that write, under `cache`/work-N.
std::filesystem::path writable_copy(const std::filesystem::path& cache, int contacts);

} // namespace crm::bench
