#pragma once

// The program's fixed start-up data: identity, the one window, the embedded
// page and the window icon. Built at compile time; nothing here is read from
// the environment, the command line or a settings file.

#include <cstddef>
#include <span>
#include <string_view>

#include "page/embedded.hpp"

namespace crm::gtk {

struct WindowSettings {
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    int version_major;
    int version_minor;
    int version_micro;
    // Reverse-domain identifier; names the data folder under the user's data directory.
    std::string_view identifier;
    WindowSettings window;
    // Custom URI scheme and host that make up the page's own origin.
    std::string_view scheme;
    std::string_view host;
    std::string_view start_path;
    std::span<const page::EmbeddedFile> page_files;
    std::span<const unsigned char> window_icon_png;
};

} // namespace crm::gtk
