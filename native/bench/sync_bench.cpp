// The first sync of a CardDAV address book into an empty store, beside its
// floor. Radicale from Debian serves the book on loopback, its cards written
// straight into its storage folder (Radicale reads its folder afresh on each
// request). Prints nothing; writes a figure file for report.py.
//
//   crm-sync-bench --cards=10000 --cache=DIR --out=FILE
//
// Ours: sync_now as the page waits for it (the dispatcher's invoke), on a
// store with the account set up and no contact. Floor: the same cards
// fetched by one addressbook-multiget naming every card, through the same
// HTTP and XML code, and each card's href, ETag and text stored by one bare
// prepared INSERT in one transaction. Time and peak memory each run in a
// child process of its own, so no memory freed earlier in this one hides
// what it takes; memory is the peak resident size above the size before.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/sync/dav_server.hpp"
#include "core/memory_secrets.hpp"
#include "core/dispatch.hpp"
#include "core/store.hpp"
#include "core/sync/dav_xml.hpp"
#include "core/sync/http.hpp"
#include "floor.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace crm;

namespace {

class NoOpener : public UrlOpener {
public:
    std::optional<std::string> open(const std::string&) override { return std::nullopt; }
};

class NoDialog : public SaveDialog, public OpenDialog {
public:
    std::optional<fs::path> choose_save_path(const std::string&, const FileFilter&) override { return std::nullopt; }
    std::optional<fs::path> choose_open_path(const std::vector<FileFilter>&) override { return std::nullopt; }
};

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

struct Measure {
    double ms = -1, mib = -1;
};

// work(), after prepare(), in a child process: its time and peak memory.
template <class Prepare, class Work>
Measure in_child(Prepare prepare, Work work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        Measure m;
        try {
            auto kept = prepare();
            std::ofstream("/proc/self/clear_refs") << "5"; // forget the peak so far
            const long before = status_kib("VmRSS:");
            const auto start = std::chrono::steady_clock::now();
            work(kept);
            m.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            m.mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
        } catch (const std::exception& e) {
            std::cerr << "crm-sync-bench: " << e.what() << '\n';
        }
        (void)!::write(fds[1], &m, sizeof m);
        ::_exit(0);
    }
    Measure m;
    ::close(fds[1]);
    (void)!::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    if (m.ms < 0) throw std::runtime_error("a measured run failed");
    return m;
}

std::string card(int i) {
    const std::string n = std::to_string(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Bench//EN\r\nUID:bench-" + n + "\r\nN:Person " + n +
           ";Ann;;;\r\nFN:Ann Person " + n + "\r\nORG:Company " + std::to_string(i % 500) +
           "\r\nEMAIL;TYPE=INTERNET:ann" + n + "@example.com\r\nTEL;TYPE=CELL:+1 555 " + std::to_string(1000000 + i) +
           "\r\nADR;TYPE=WORK:;;" + n +
           " Main Street;Springfield;;12345;USA\r\nNOTE:Met at the fair\\, wants a "
           "quote.\r\nCATEGORIES:customer,fair\r\nEND:VCARD\r\n";
}

json figure(const std::string& name, int n, double ours, double floor, const char* unit, double target) {
    std::string size = std::to_string(n);
    for (int i = static_cast<int>(size.size()) - 3; i > 0; i -= 3) size.insert(static_cast<std::size_t>(i), ",");
    return {{"figure", name + " @ " + size}, {"ours", ours}, {"floor", floor}, {"unit", unit}, {"target", target}};
}

void run(const fs::path& cache, int cards, json& figures) {
    fs::remove_all(cache / "sync");
    testing::DavServer server(testing::ServerKind::radicale, cache / "sync" / "server");
    const fs::path book = cache / "sync" / "server" / "storage" / "collection-root" / "ann" / "contacts";
    if (!fs::is_directory(book)) throw std::runtime_error("no Radicale address book folder at " + book.string());
    std::vector<std::string> hrefs;
    for (int i = 0; i < cards; ++i) {
        const std::string name = "card-" + std::to_string(i) + ".vcf";
        std::ofstream(book / name, std::ios::binary) << card(i);
        hrefs.push_back(sync::resolve(server.book(), name));
    }
    // Radicale reads every card once for its ETags before either is timed:
    // over a minute for 10,000 new cards on a loaded machine, so this one
    // listing may take longer than a sync's exchange may.
    sync::set_exchange_timeout(std::chrono::minutes(15));
    if (server.hrefs().size() != static_cast<std::size_t>(cards))
        throw std::runtime_error("the book does not list every card");
    sync::set_exchange_timeout(sync::k_exchange_timeout);

    const Measure floor = in_child(
        [&] {
            const fs::path dir = cache / "sync" / "floor";
            fs::create_directories(dir);
            open_store(dir);
            auto raw = std::make_unique<bench::RawDb>(dir / "crm.db");
            bench::exec(raw->get(), "CREATE TABLE cards (href TEXT, etag TEXT, card TEXT)");
            return raw;
        },
        [&](std::unique_ptr<bench::RawDb>& raw) {
            std::string body =
                "<?xml version=\"1.0\"?><C:addressbook-multiget xmlns:D=\"DAV:\" "
                "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop><D:getetag/><C:address-data/></D:prop>";
            for (const std::string& href : hrefs)
                body += "<D:href>" + sync::xml_escape(href.substr(href.find('/', 8))) + "</D:href>";
            body += "</C:addressbook-multiget>";
            const auto reply = sync::exchange(
                {"REPORT", server.book(), {"Depth: 1", "Content-Type: application/xml"}, body}, server.credentials());
            const auto status = sync::parse_multistatus(reply.body);
            bench::exec(raw->get(), "BEGIN IMMEDIATE");
            std::size_t stored = 0;
            for (const auto& entry : status.entries) {
                if (entry.address_data.empty()) continue;
                bench::write_once(raw->get(), "INSERT INTO cards (href, etag, card) VALUES (?1, ?2, ?3)",
                                  {entry.href, entry.etag, entry.address_data});
                ++stored;
            }
            bench::exec(raw->get(), "COMMIT");
            if (stored != hrefs.size())
                throw std::runtime_error("the floor's REPORT gave " + std::to_string(stored) + " cards");
        });

    struct Ours {
        std::unique_ptr<AppState> state;
        NoDialog dialog;
        NoOpener opener;
        MemoryFallbackSecrets secrets{nullptr};
        std::unique_ptr<Dispatcher> dispatcher;
    };
    const auto call = [](Dispatcher& d, const std::string& command, const std::string& args) {
        const Reply reply = d.invoke_text(command, args);
        if (!reply.ok) throw std::runtime_error(command + " failed: " + reply.text);
        return json::parse(reply.text);
    };
    const Measure ours = in_child(
        [&] {
            auto o = std::make_unique<Ours>();
            o->state = open_store(cache / "sync" / "ours");
            o->dispatcher =
                std::make_unique<Dispatcher>(*o->state, Platform{o->dialog, o->dialog, o->opener, &o->secrets});
            call(*o->dispatcher, "sync_setup",
                 json{{"url", server.root()},
                      {"user", "ann"},
                      {"password", server.credentials().password},
                      {"addressbook", server.book()}}
                     .dump());
            return o;
        },
        [&](std::unique_ptr<Ours>& o) {
            const json counts = call(*o->dispatcher, "sync_now", "");
            if (counts["added"] != cards) throw std::runtime_error("sync_now added " + counts["added"].dump());
        });

    // Targets: our first sync asks for the cards a hundred at a time and
    // writes each contact with its details, card and tie; Radicale's own
    // work (reading and answering every card) is in both.
    figures.push_back(figure("first sync of an address book", cards, ours.ms, floor.ms, "ms", 2.0));
    figures.push_back(figure("first sync peak memory", cards, ours.mib, floor.mib, "MiB", 1.5));
}

} // namespace

int main(int argc, char** argv) {
    int cards = 10000;
    fs::path cache = fs::temp_directory_path() / "crm-sync-bench", out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--cards=", 0) == 0) {
            cards = std::stoi(arg.substr(8));
        } else if (arg.rfind("--cache=", 0) == 0) {
            cache = arg.substr(8);
        } else if (arg.rfind("--out=", 0) == 0) {
            out = arg.substr(6);
        } else {
            std::cerr << "usage: crm-sync-bench [--cards=N] [--cache=DIR] --out=FILE\n";
            return 2;
        }
    }
    try {
        json figures = json::array();
        run(cache, cards, figures);
        fs::remove_all(cache / "sync");
        std::ofstream(out) << json{{"figures", figures}}.dump(1) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "crm-sync-bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
