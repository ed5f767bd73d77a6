#pragma once

// Debian's Dovecot run by a test on a free loopback port, as an unprivileged
// configuration in a temporary folder of its own (open to the users its
// processes run as), with a Maildir the test fills
// (an Inbox and a Sent folder marked \Sent); stopped when the object goes.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pipe_process.hpp"
#include "temp_dir.hpp"

namespace crm::testing {

class DovecotServer {
public:
    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    std::string url() const { return "imap://127.0.0.1:" + std::to_string(m_port); }
    static std::string user() { return "ann@example.com"; }
    static std::string password() { return "m4il-Pa55"; }

    // A message in "INBOX" or "Sent", with Maildir's flag letters ("S" seen,
    // "F" flagged) and the time the server says it arrived.
    void add(const std::string& folder, const std::string& message, const std::string& flags, std::int64_t arrived);
    // Every message file of the folder, named with its flags: what a changed flag would rename.
    std::vector<std::string> files(const std::string& folder) const;
    // What the server wrote to its log: shown when a test fails.
    std::string log() const;
    // Stops the server, gives the folder a new UIDVALIDITY (its UIDs made anew), and starts it again.
    void renumber(const std::string& folder);

private:
    std::filesystem::path folder_dir(const std::string& folder) const;
    void start();
    void stop();

    TempDir m_temp{"crm-dovecot-"};
    std::filesystem::path m_dir;
    int m_port = 0;
    int m_count = 0;
    std::unique_ptr<Process> m_process;
};

} // namespace crm::testing
