#pragma once

// A CardDAV server of Debian's (Radicale or Xandikos) run by a test on a
// free loopback port with a throwaway storage folder, stopped when it ends;
// and another client's edits made straight on it.

#include <filesystem>
#include <memory>
#include <string>

#include "core/sync/http.hpp"
#include "pipe_process.hpp"

namespace crm::testing {

enum class ServerKind { radicale, xandikos };

class DavServer {
public:
    DavServer(ServerKind kind, const std::filesystem::path& dir);

    std::string root() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    const std::string& book() const { return m_book; }
    sync::Credentials credentials() const { return {"ann", "s3cret-Pa55"}; }

    // Another client's requests, with the account's credentials.
    sync::HttpReply request(const std::string& method, const std::string& href, const std::string& body = "",
                            const std::vector<std::string>& headers = {}) const;
    // Every card's href in the book.
    std::vector<std::string> hrefs() const;

private:
    int m_port = 0;
    std::string m_book;
    std::unique_ptr<Process> m_process;
};

// A free TCP port on 127.0.0.1 (bound, then let go).
int free_port();

} // namespace crm::testing
