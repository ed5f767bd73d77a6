#pragma once

#include <filesystem>
#include <string_view>

namespace crm::gtk {

// The per-user data folder for the program: GLib's user data directory
// (XDG_DATA_HOME, by default ~/.local/share) joined with the identifier.
// Throws std::runtime_error when GLib knows no such directory.
std::filesystem::path app_data_dir(std::string_view identifier);

} // namespace crm::gtk
