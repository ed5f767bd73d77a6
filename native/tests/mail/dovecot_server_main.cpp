// The mail tests' Dovecot for tests in other languages (the page's
// end-to-end test): `crm_dovecot_server` starts it on a free loopback port
// and prints one line {"url":URL,"user":NAME,"password":TEXT}; then each line
// {"folder":"INBOX"|"Sent","message":TEXT,"flags":"S","arrived":UNIX_TIME}
// on its standard input puts a message there and is answered "ok". It stops
// when its standard input closes.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "dovecot_server.hpp"

int main() {
    try {
        crm::testing::DovecotServer server;
        std::cout << nlohmann::json{{"url", server.url()},
                                    {"user", crm::testing::DovecotServer::user()},
                                    {"password", crm::testing::DovecotServer::password()}}
                         .dump()
                  << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            const auto put = nlohmann::json::parse(line);
            server.add(put.at("folder"), put.at("message"), put.value("flags", ""), put.at("arrived"));
            std::cout << "ok" << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "crm_dovecot_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
