// What a sync holds grows with the largest card, not with the book: the
// peak resident memory of a first sync (one contact here never synced, so
// that the first sync's matching runs) measured at two sizes of a book of
// cards with photos, each in a child process of its own, against the bytes
// the server served. A growth check, not a budget: the machine's own
// overheads are in both sizes.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>

#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// A card with a photo of about photo_bytes, folded as phones write it.
std::string photo_card(int i, std::size_t photo_bytes) {
    static const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(static_cast<unsigned>(i));
    std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:";
    for (std::size_t n = 0; n < photo_bytes; ++n) {
        if (n > 0 && n % 74 == 0) photo += "\r\n ";
        photo += k_alphabet[random() % 64];
    }
    const std::string name = "Pat" + std::to_string(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:photo-" + std::to_string(i) + "\r\nN:Photo;" + name +
           ";;;\r\nFN:" + name + " Photo\r\n" + photo + "\r\nEND:VCARD\r\n";
}

class SyncMemory : public SyncFixture {
protected:
    // The peak resident memory, above the size before, of a first sync into a
    // new store with one contact of its own, in a child process.
    double first_sync_peak_mib(const fs::path& data, std::size_t cards) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            double mib = -1;
            {
                KeptSecrets kept;
                const auto store = open_store(data);
                Dispatcher own(*store, Platform{platform.save_dialog, platform.open_dialog, platform.opener, &kept});
                const nlohmann::json account = {{"url", server.root()},
                                                {"user", server.credentials().user},
                                                {"password", server.credentials().password},
                                                {"addressbook", server.book()}};
                const nlohmann::json contact = {{"contact", {{"name", "Ann Lind"}}}};
                if (own.invoke("sync_setup", &account).ok && own.invoke("save_contact", &contact).ok) {
                    std::ofstream("/proc/self/clear_refs") << "5"; // forget the peak so far
                    const long before = status_kib("VmRSS:");
                    const Reply reply = own.invoke("sync_now", nullptr);
                    if (reply.ok && nlohmann::json::parse(reply.text)["added"] == cards) {
                        mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
                    }
                }
            }
            (void)!::write(fds[1], &mib, sizeof mib);
            ::_exit(0);
        }
        double mib = -1;
        ::close(fds[1]);
        (void)!::read(fds[0], &mib, sizeof mib);
        ::close(fds[0]);
        ::waitpid(child, nullptr, 0);
        return mib;
    }
};

TEST_P(SyncMemory, AFirstSyncsPeakGrowsWithTheLargestCardNotWithTheBook) {
    constexpr std::size_t k_photo = 600 << 10;
    const fs::path book = dir.path() / "server" / "storage" / "collection-root" / "ann" / "contacts";
    ASSERT_TRUE(fs::is_directory(book));
    std::size_t served = 0;
    std::vector<std::pair<std::size_t, double>> runs; // bytes served, peak
    // Both books more than one round holds (k_round_hold_bytes), so that both syncs hold a full round.
    for (const std::size_t cards : {std::size_t{45}, std::size_t{120}}) {
        for (std::size_t i = server.hrefs().size(); i < cards; ++i) {
            const std::string text = photo_card(static_cast<int>(i), k_photo);
            std::ofstream(book / ("photo-" + std::to_string(i) + ".vcf"), std::ios::binary) << text;
            served += text.size();
        }
        ASSERT_EQ(server.hrefs().size(), cards);
        const double peak = first_sync_peak_mib(dir.path() / ("data-" + std::to_string(cards)), cards);
        ASSERT_GE(peak, 0) << "the sync of " << cards << " cards failed";
        runs.emplace_back(served, peak);
    }
    const double served_mib = static_cast<double>(runs[1].first - runs[0].first) / (1 << 20);
    const double grown_mib = runs[1].second - runs[0].second;
    std::cout << "[ peak     ] " << runs[0].second << " MiB at " << runs[0].first << " bytes served, " << runs[1].second
              << " MiB at " << runs[1].first << "\n";
    // Holding the book would grow the peak by at least what was served more.
    EXPECT_LT(grown_mib, served_mib / 4) << "peak " << runs[0].second << " MiB at " << runs[0].first
                                         << " bytes served, " << runs[1].second << " MiB at " << runs[1].first;
}

INSTANTIATE_TEST_SUITE_P(Radicale, SyncMemory, ::testing::Values(ServerKind::radicale));

} // namespace
} // namespace crm::testing
