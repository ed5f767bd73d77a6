#pragma once

// Serves the embedded page from the program's own origin: a custom URI
// scheme registered as secure, answering each embedded path with its
// decompressed bytes and content type, and 404 for anything else.

#include <span>
#include <string>

#include <webkit2/webkit2.h>

#include "page/embedded.hpp"

namespace crm::gtk {

void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                          std::span<const page::EmbeddedFile> files);

} // namespace crm::gtk
