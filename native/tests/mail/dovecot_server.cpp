/*
 * Builds a private Dovecot in a temporary folder and controls its life for a test. The constructor
 * writes the configuration and the password file, lays out the Maildir and hands it to the mail
 * user, and only then starts the process; start returns once the port sends a greeting. Messages
 * and their flags are plain files in the Maildir, so add and files work on the disk without
 * speaking IMAP. renumber edits the server's own UID list, which is why it runs between a stop and
 * a start.
 */
#include "dovecot_server.hpp"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>

namespace crm::testing {

namespace fs = std::filesystem;

namespace {

// Binding to port 0 makes the kernel pick an unused port, and getsockname reads back which one.
// The socket is closed before the number is returned, since Dovecot has to bind the same port
// itself.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// A completed connect is not enough, because the kernel accepts connections for a listening socket
// before a process handles them. An IMAP server speaks first, so one received byte shows that a
// login process is at work.
bool answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    char greeting[64];
    const bool greeted = up && recv(fd, greeting, sizeof greeting, 0) > 0;
    close(fd);
    return greeted;
}

// Dovecot runs nothing as root: a root test gives the mail to nobody and the
// server's own processes to the users Debian's package made for them.
struct Users {
    std::string internal, login, group;
    uid_t mail_uid;
    gid_t mail_gid;
};

// Only root can switch to other accounts, so for an ordinary user each role falls to the account
// that runs the test. getpwuid and getgrgid return null for an id without an entry, hence the
// check.
Users users() {
    if (geteuid() != 0) {
        const passwd* me = getpwuid(geteuid());
        const group* my_group = getgrgid(getegid());
        if (me == nullptr || my_group == nullptr) throw std::runtime_error("who runs the tests is unknown");
        return {me->pw_name, me->pw_name, my_group->gr_name, geteuid(), getegid()};
    }
    return {"dovecot", "dovenull", "dovecot", 65534, 65534};
}

// Without root there is nothing to hand over: the files already belong to the user the server runs
// as.
void give_to_mail_user(const fs::path& path) {
    const Users who = users();
    if (geteuid() != 0) return;
    if (chown(path.c_str(), who.mail_uid, who.mail_gid) != 0) throw std::runtime_error("chown " + path.string());
}

} // namespace

DovecotServer::DovecotServer() : m_dir(m_temp.path()), m_port(free_port()) {
    fs::create_directories(m_dir / "base");
    // The login processes run as another user: they must reach the sockets.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const Users who = users();
    // An entry of the password file is the user, the scheme in braces and the password. The
    // unnamed stream closes at the end of the statement, so the text is on disk before Dovecot
    // reads it.
    std::ofstream(m_dir / "users") << user() << ":{PLAIN}" << password() << "\n";
    // The empty chroot settings keep those services from changing their root, which needs
    // privileges, and port 0 switches the imaps listener off. The static userdb gives any login
    // the same uid, gid and home.
    std::ofstream(m_dir / "dovecot.conf")
        << "protocols = imap\nlisten = 127.0.0.1\n"
        << "base_dir = " << (m_dir / "base").string() << "\nstate_dir = " << (m_dir / "state").string() << "\n"
        << "instance_name = crm-test-" << m_port << "\n"
        << "default_internal_user = " << who.internal << "\ndefault_internal_group = " << who.group << "\n"
        << "default_login_user = " << who.login << "\n"
        << "first_valid_uid = 1\nfirst_valid_gid = 1\nssl = no\ndisable_plaintext_auth = no\n"
        << "auth_mechanisms = plain login\nauth_failure_delay = 0\nlog_path = " << (m_dir / "dovecot.log").string()
        << "\n"
        << "mail_location = maildir:" << (m_dir / "mail").string() << "\n"
        << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << (m_dir / "users").string()
        << "\n}\n"
        << "userdb {\n  driver = static\n  args = uid=" << who.mail_uid << " gid=" << who.mail_gid
        << " home=" << (m_dir / "home").string() << "\n}\n"
        << "service imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << m_port
        << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n"
        << "service anvil {\n  chroot =\n}\n"
        << "namespace inbox {\n  inbox = yes\n  separator = .\n  mailbox Sent {\n    special_use = \\Sent\n  }\n}\n";
    for (const char* folder : {"INBOX", "Sent"}) {
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(folder_dir(folder) / sub);
    }
    // The iterator visits what lies inside the mail folder but not the folder itself, which
    // therefore gets its own call.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "mail")) give_to_mail_user(entry.path());
    give_to_mail_user(m_dir / "mail");
    fs::create_directories(m_dir / "home");
    give_to_mail_user(m_dir / "home");
    start();
}

DovecotServer::~DovecotServer() { stop(); }

// Maildir++ layout: the Inbox is the mail root, and another folder is a subfolder with a leading
// dot, so "Sent" is mail/.Sent.
fs::path DovecotServer::folder_dir(const std::string& folder) const {
    return folder == "INBOX" ? m_dir / "mail" : m_dir / "mail" / ("." + folder);
}

void DovecotServer::start() {
    // -F keeps Dovecot in the foreground, so m_process is the master itself and the signal in stop
    // reaches it.
    m_process = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", (m_dir / "dovecot.conf").string()},
        m_dir / "dovecot.stderr");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answers(m_port)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("Dovecot did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void DovecotServer::stop() {
    // renumber can throw after it has stopped the server, and the destructor then calls stop once
    // more with no process left.
    if (!m_process) return;
    // Its master ends its own processes on SIGTERM; SIGKILL would leave them running.
    m_process->kill(SIGTERM);
    m_process->wait_for(std::chrono::seconds(10));
    m_process.reset();
}

void DovecotServer::add(const std::string& folder, const std::string& message, const std::string& flags,
                        std::int64_t arrived) {
    // The first message, arrived at 1700000000 with flag S, is named 1700000000.M1.crm-test:2,S.
    // The counter keeps names apart when two messages arrive in the same second.
    const std::string name = std::to_string(arrived) + ".M" + std::to_string(++m_count) + ".crm-test:2," + flags;
    const fs::path path = folder_dir(folder) / "cur" / name;
    std::ofstream(path, std::ios::binary) << message;
    // Dovecot takes a Maildir message's arrival time from the file's modification time, not from
    // the name.
    const utimbuf times{static_cast<time_t>(arrived), static_cast<time_t>(arrived)};
    utime(path.c_str(), &times);
    give_to_mail_user(path);
}

std::vector<std::string> DovecotServer::files(const std::string& folder) const {
    std::vector<std::string> out;
    for (const char* sub : {"cur", "new"}) {
        for (const auto& entry : fs::directory_iterator(folder_dir(folder) / sub)) {
            out.push_back(std::string(sub) + "/" + entry.path().filename().string());
        }
    }
    // Directory order is unspecified; sorting lets two results be compared directly.
    std::sort(out.begin(), out.end());
    return out;
}

std::string DovecotServer::log() const {
    std::ifstream in(m_dir / "dovecot.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void DovecotServer::renumber(const std::string& folder) {
    stop();
    const fs::path uidlist = folder_dir(folder) / "dovecot-uidlist";
    std::ifstream in(uidlist);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    // The first line: "3 V<uidvalidity> N<next uid> ..."
    const auto v = content.find(" V");
    const auto end = content.find(' ', v + 2);
    if (v == std::string::npos || end == std::string::npos)
        throw std::runtime_error("no UIDVALIDITY in " + uidlist.string());
    // In "3 V1700000000 N5", v is the space before the V, v + 2 the first digit and end the space
    // after the last one, so 1700000000 becomes 1700001000.
    const auto validity = std::stoull(content.substr(v + 2, end - v - 2));
    content.replace(v + 2, end - v - 2, std::to_string(validity + 1000));
    std::ofstream(uidlist, std::ios::trunc) << content;
    // The index files also hold the old UIDVALIDITY, so they go and Dovecot rebuilds them. The
    // prefix covers the cache and log files beside the main index.
    for (const auto& entry : fs::directory_iterator(folder_dir(folder))) {
        if (entry.path().filename().string().rfind("dovecot.index", 0) == 0) fs::remove(entry.path());
    }
    start();
}

} // namespace crm::testing
