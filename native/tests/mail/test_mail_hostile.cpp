// The mail check against a server that lies: each case refused in bounded
// time and memory, and nothing handed on to be kept.

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "hostile_imap.hpp"
#include "core/mail/limits.hpp"
#include "core/mail/mailbox_check.hpp"

namespace crm::mail {
namespace {

using testing::Hostility;
using testing::HostileImap;

// The process's peak resident memory (VmHWM), in bytes; reset_peak() starts it again from now.
std::size_t peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) << 10;
    }
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// AddressSanitizer holds freed memory back for a while: the peak there says nothing of what the check keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_peak_means_kept = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_peak_means_kept = false;
#else
constexpr bool k_peak_means_kept = true;
#endif
#else
constexpr bool k_peak_means_kept = true;
#endif

TEST(MailHostile, RefusedInBoundedTimeAndMemory) {
    const struct {
        Hostility hostility;
        const char* refusal;
    } cases[] = {
        {Hostility::huge_literal, "announced 1073741824 bytes"},    {Hostility::endless_fetch, "larger than 16 MB"},
        {Hostility::cut_off, "cut off before the reply was whole"}, {Hostility::trickle, "too slow"},
        {Hostility::endless_line, "a line longer than 256 KB"},
    };
    for (const auto& c : cases) {
        HostileImap server(c.hostility);
        const MailServer account{server.url(), "ann", "pw"};
        const MailStop stop(std::chrono::seconds(3));
        ImapSession session(account, stop);
        std::size_t kept = 0;
        reset_peak();
        const std::size_t before = peak_memory();
        const auto started = std::chrono::steady_clock::now();
        try {
            check_mailbox(session, {}, OwnAddresses({"ann@example.com"}), [&](const CheckRound&) { ++kept; }, {});
            ADD_FAILURE() << c.refusal << ": the check passed";
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(8)) << c.refusal;
        // What one reply may hold, and room for the test's own.
        if (k_peak_means_kept) {
            EXPECT_LT(peak_memory() - before, k_max_reply_bytes + (std::size_t{8} << 20)) << c.refusal;
        }
        EXPECT_EQ(kept, 0u) << c.refusal;
        std::cerr << c.refusal << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
                  << server.sent() << " bytes sent, peak +" << ((peak_memory() - before) >> 10) << " KB\n";
    }
}

} // namespace
} // namespace crm::mail
