#pragma once

// Hands an address to the default handler of Windows (ShellExecuteExW with
// the "open" verb). The core's open_url has already refused every scheme but
// mailto, tel, http and https.

#include "core/platform.hpp"

namespace crm::win32 {

class ShellOpener : public UrlOpener {
public:
    std::optional<std::string> open(const std::string& url) override;
};

} // namespace crm::win32
