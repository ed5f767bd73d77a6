#pragma once

// Whole files and folders, for fixtures and checks.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace crm::testing {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// The system's text for an errno value, as export errors carry it.
std::string os_error(int code);

} // namespace crm::testing
