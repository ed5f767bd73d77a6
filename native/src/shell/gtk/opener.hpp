#pragma once

// Hands an address to the desktop's default handler through GIO (the OpenURI
// portal where there is one); never through a shell.

#include "platform.hpp"

namespace crm::gtk {

class GioOpener : public UrlOpener {
public:
    std::optional<std::string> open(const std::string& url) override;
};

} // namespace crm::gtk
