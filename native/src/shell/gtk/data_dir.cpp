/*
 * Joins GLib's user data directory and the identifier into a path, without creating the folder or
 * checking that it exists.
 */
#include "shell/gtk/data_dir.hpp"

#include <stdexcept>
#include <string>

#include <glib.h>

namespace crm::gtk {

std::filesystem::path app_data_dir(std::string_view identifier) {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') throw std::runtime_error("the user data directory is unknown");
    return std::filesystem::path(base) / std::string(identifier);
}

} // namespace crm::gtk
