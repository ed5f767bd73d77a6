#pragma once

// Hands an address to the desktop's default handler through GIO (the OpenURI
// portal where there is one); never through a shell.

#include <string>
#include <vector>

#include "core/platform.hpp"

namespace crm::gtk {

class GioOpener : public UrlOpener {
public:
    // not_inherited: environment variables this program set for itself, which
    // the programs it starts do not get.
    explicit GioOpener(std::vector<std::string> not_inherited = {}) : m_not_inherited(std::move(not_inherited)) {}

    std::optional<std::string> open(const std::string& url) override;

private:
    std::vector<std::string> m_not_inherited;
};

} // namespace crm::gtk
