/*
 * Runs a real CardDAV server as a child process and speaks HTTP to it. The constructor picks a
 * port, writes the files the server needs, starts it, polls until it answers and, for Radicale,
 * creates the address book. After that m_book is the base against which request resolves each
 * href, and hrefs lists the cards with one PROPFIND. The server lives as long as m_process, whose
 * destructor kills it.
 */
#include "dav_server.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/sync/dav_xml.hpp"

namespace crm::testing {

namespace fs = std::filesystem;

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then tells which.
    addr.sin_port = 0;
    socklen_t size = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

DavServer::DavServer(ServerKind kind, const fs::path& dir) : m_port(free_port()) {
    // Must come first: the server's files and the log that Process opens all go into this folder.
    fs::create_directories(dir);
    const std::string listen = "127.0.0.1:" + std::to_string(m_port);
    std::vector<std::string> argv;
    if (kind == ServerKind::radicale) {
        // One htpasswd line, user:password, in plain text to match the encryption option below.
        // The stream closes with the statement, so the file is complete before the server starts.
        std::ofstream(dir / "users") << credentials().user << ":" << credentials().password << "\n";
        std::ofstream(dir / "config") << "";
        argv = {"/usr/bin/python3",
                "-m",
                "radicale",
                "--config",
                (dir / "config").string(),
                "--server-hosts",
                listen,
                "--storage-filesystem-folder",
                (dir / "storage").string(),
                "--auth-type",
                "htpasswd",
                "--auth-htpasswd-filename",
                (dir / "users").string(),
                "--auth-htpasswd-encryption",
                "plain",
                "--auth-delay",
                "0"};
        // The first part of the path repeats the user name from credentials(); change the two
        // together.
        m_book = root() + "ann/contacts/";
    } else {
        // With --defaults Xandikos makes its own address book, so it needs no MKCOL. It is given
        // no account.
        argv = {"/usr/bin/xandikos", "-d", (dir / "storage").string(), "--defaults", "-l",
                "127.0.0.1",         "-p", std::to_string(m_port)};
        m_book = root() + "user/contacts/addressbook/";
    }
    m_process = std::make_unique<Process>(argv, dir / "server.log");
    // Up when it answers; Radicale's book is then made by an extended MKCOL.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        try {
            // The status is not looked at: a reply of whatever kind ends the wait, and an
            // exception means another try after 100 ms, for about 30 seconds.
            request("PROPFIND", root(), "", {"Depth: 0"});
            break;
        } catch (const std::exception&) {
            // Throwing here still stops the child, because m_process is already built and is
            // destroyed with the other members.
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the CardDAV server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (kind == ServerKind::radicale) {
        const auto made =
            request("MKCOL", m_book,
                    "<?xml version=\"1.0\"?><mkcol xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
                    "<set><prop><resourcetype><collection/><C:addressbook/></resourcetype>"
                    "<displayname>Contacts</displayname></prop></set></mkcol>",
                    {"Content-Type: application/xml"});
        // 201 Created is the only answer that means the book was made by this request.
        if (made.status != 201) throw std::runtime_error("MKCOL answered " + std::to_string(made.status));
    }
}

sync::HttpReply DavServer::request(const std::string& method, const std::string& href, const std::string& body,
                                   const std::vector<std::string>& headers) const {
    return sync::exchange({method, sync::resolve(m_book, href), headers, body}, credentials());
}

std::vector<std::string> DavServer::hrefs() const {
    const auto reply = request("PROPFIND", m_book,
                               "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><getetag/></prop></propfind>",
                               {"Depth: 1", "Content-Type: application/xml"});
    std::vector<std::string> out;
    for (const auto& entry : sync::parse_multistatus(reply.body).entries) {
        // Depth 1 also reports the book itself, which the .vcf test leaves out. The size check
        // comes before substr, since a shorter href would make the subtraction wrap round.
        if (!entry.etag.empty() && entry.href.size() > 4 && entry.href.substr(entry.href.size() - 4) == ".vcf") {
            out.push_back(entry.href);
        }
    }
    return out;
}

} // namespace crm::testing
