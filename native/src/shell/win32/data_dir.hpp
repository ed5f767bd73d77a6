#pragma once

#include <filesystem>
#include <string_view>

namespace crm::win32 {

// The per-user data folder for the program: the roaming application data
// folder (SHGetKnownFolderPath, FOLDERID_RoamingAppData, no flags, no token)
// joined with the identifier. Throws std::runtime_error with the system's
// text when the folder is unknown.
std::filesystem::path app_data_dir(std::string_view identifier);

} // namespace crm::win32
