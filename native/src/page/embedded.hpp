#pragma once

// Files compiled into the program by the build (see embed_files.cmake), for
// the shell to serve from the page's own origin.

#include <cstddef>
#include <span>
#include <string_view>

namespace crm::page {

struct EmbeddedFile {
    std::string_view path;                 // "/index.html"
    std::string_view content_type;         // "text/html; charset=utf-8"
    std::span<const unsigned char> brotli; // the file's bytes, Brotli-compressed
    std::size_t size;                      // the file's size before compression
};

// The page folder's files, generated at build time.
std::span<const EmbeddedFile> embedded_page_files();

// The 32 x 32 window icon (PNG), generated at build time.
std::span<const unsigned char> embedded_window_icon();

} // namespace crm::page
