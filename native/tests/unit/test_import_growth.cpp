// How the readers' work and memory grow with the file: each crafted file
// beside an ordinary one, at two sizes. Time is the thread's CPU time (the
// least of three reads) compared between the two sizes, never against a
// clock's budget; memory is the most the reader holds at once, counted by
// this program's own operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <new>
#include <string>

#include "core/error.hpp"
#include "core/import/read.hpp"

namespace {

// Every allocation carries its size in front, so that the live total and its
// peak are known. This program holds only these tests.
std::atomic<std::size_t> g_live{0}, g_peak{0};
constexpr std::size_t k_header = alignof(std::max_align_t);

void* counted_new(std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + k_header));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t live = g_live += size;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    return block + k_header;
}

void counted_delete(void* p) noexcept {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - k_header;
    g_live -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
// A sanitizer's runtime would otherwise answer these itself, without the size in front.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace crm::testing {
namespace {

class Count : public import::Sink {
public:
    void record(std::int64_t, const Contact&, import::NameFrom) override { ++records; }
    void problem(std::int64_t, const std::string&, bool) override {}
    std::int64_t records = 0;
};

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Read {
    double seconds = 0;   // the least of three reads
    std::size_t peak = 0; // bytes held at once beyond the file itself
    std::string refused;  // the message, when the file was refused
};

Read read(const std::string& bytes) {
    Read result;
    for (int run = 0; run < 3; ++run) {
        Count sink;
        const std::size_t before = g_live.load();
        g_peak = before;
        const double start = thread_seconds();
        try {
            import::read_contacts(bytes, sink);
        } catch (const CommandError& e) {
            result.refused = e.what();
        }
        const double seconds = thread_seconds() - start;
        if (run == 0 || seconds < result.seconds) result.seconds = seconds;
        result.peak = std::max(result.peak, g_peak.load() - before);
    }
    return result;
}

std::string repeat(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

// An ordinary file of about the given size: a mail program's CSV.
std::string ordinary_csv(std::size_t bytes) {
    return "First Name,Last Name,E-mail Address,Mobile Phone,Company,Notes\r\n" +
           repeat("Ann,Lee,ann@example.com,+1 555 0100,Acme Ltd,\"met at the fair, \"\"2024\"\"\"\r\n", bytes);
}

// One card whose note is quoted-printable with long parameters and a soft
// line break every few bytes.
std::string soft_broken_vcard(std::size_t bytes) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nNOTE;" + std::string(2000, 'X') +
           ";ENCODING=QUOTED-PRINTABLE:" + repeat("ab=\r\n", bytes) + "c\r\nEND:VCARD\r\n";
}

std::string ordinary_vcard(std::size_t bytes) {
    return repeat("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL;TYPE=INTERNET:ann@example.com\r\n"
                  "TEL;TYPE=CELL:+1 555 0100\r\nNOTE:met at the fair\\, 2024\r\nEND:VCARD\r\n",
                  bytes);
}

struct Growth {
    const char* what;
    std::function<std::string(std::size_t)> make;
};

// Eight times the bytes may cost eight times the work, with room for the
// machine's noise; twice that again is no longer linear (a quadratic reader
// takes 64 times).
constexpr std::size_t k_small = 128 << 10, k_large = 8 * k_small;
constexpr double k_most_growth = 20;
// Beside an ordinary file of the same size, a crafted one may cost this much more.
constexpr double k_most_beside_ordinary = 8;

const Growth k_growth[] = {
    {"an ordinary CSV", ordinary_csv},
    {"an ordinary vCard", ordinary_vcard},
    {"a quoted-printable value with long parameters and many soft breaks", soft_broken_vcard},
    {"a category column of nothing but separators",
     [](std::size_t bytes) { return "Name,Categories\r\nAnn,\"" + repeat(";", bytes) + "\"\r\n"; }},
    {"a card of many short folded lines",
     [](std::size_t bytes) {
         return "BEGIN:VCARD\r\nFN:Ann\r\nNOTE:a\r\n" + repeat(" b\r\n", bytes) + "END:VCARD\r\n";
     }},
};

TEST(ImportGrowth, WorkGrowsInProportionToTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under a sanitizer the relative cost of the readers' paths is the instrumentation's";
#endif
    const Read ordinary = read(ordinary_csv(k_large));
    for (const Growth& c : k_growth) {
        SCOPED_TRACE(c.what);
        const Read small = read(c.make(k_small)), large = read(c.make(k_large));
        EXPECT_EQ(large.refused, "");
        // A floor for the small read keeps a clock's grain out of the ratio.
        EXPECT_LT(large.seconds / std::max(small.seconds, 1e-4), k_most_growth)
            << small.seconds << " s, then " << large.seconds << " s";
        EXPECT_LT(large.seconds, k_most_beside_ordinary * std::max(ordinary.seconds, 1e-3))
            << large.seconds << " s beside " << ordinary.seconds << " s for an ordinary CSV";
    }
}

struct Memory {
    const char* what;
    std::string bytes;
    const char* refused; // the message's start, or "" when the file is read
};

// At most this many times the file's size held at once while it is read.
constexpr std::size_t k_most_memory = 4;

TEST(ImportGrowth, MemoryStaysASmallMultipleOfTheFile) {
    constexpr std::size_t k_size = 20 << 20;
    const Memory cases[] = {
        {"an ordinary CSV", ordinary_csv(k_size), ""},
        {"an ordinary vCard", ordinary_vcard(k_size), ""},
        {"one long row of empty fields", "Name,Email\r\n" + std::string(k_size, ',') + "\r\n",
         "line 2 has more than 1,000 fields; an import reads up to 1,000 columns: the file is refused"},
        {"a header of empty fields", std::string(k_size, ',') + "\r\n",
         "line 1 has more than 1,000 fields; an import reads up to 1,000 columns: the file is refused"},
        {"a card of many short lines", "BEGIN:VCARD\r\nFN:Ann\r\n" + repeat("\r\n", k_size) + "END:VCARD\r\n", ""},
        {"a card of many properties", "BEGIN:VCARD\r\nFN:Ann\r\n" + repeat("X:\r\n", k_size) + "END:VCARD\r\n",
         "the card at line 1 has more than 5,000 properties; an import reads up to 5,000 per card: the file is "
         "refused"},
    };
    for (const Memory& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = read(c.bytes);
        EXPECT_EQ(r.refused, c.refused);
        EXPECT_LT(r.peak, k_most_memory * c.bytes.size()) << r.peak << " bytes held for a file of " << c.bytes.size();
    }
}

} // namespace
} // namespace crm::testing
