// The sync tests' CardDAV server for tests in other languages (the page's
// end-to-end test): `crm_dav_server radicale|xandikos DIR` starts it on a free
// loopback port, prints one line {"root":URL,"book":URL,"user":NAME,
// "password":TEXT}, and stops it when its standard input closes.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "dav_server.hpp"

int main(int argc, char** argv) {
    using crm::testing::ServerKind;
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "radicale" && kind != "xandikos") {
        std::cerr << "usage: crm_dav_server radicale|xandikos DIR\n";
        return 2;
    }
    try {
        const crm::testing::DavServer server(kind == "radicale" ? ServerKind::radicale : ServerKind::xandikos, argv[2]);
        const auto credentials = server.credentials();
        std::cout << nlohmann::json{{"root", server.root()},
                                    {"book", server.book()},
                                    {"user", credentials.user},
                                    {"password", credentials.password}}
                         .dump()
                  << std::endl;
        for (std::string line; std::getline(std::cin, line);) {}
    } catch (const std::exception& e) {
        std::cerr << "crm_dav_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
