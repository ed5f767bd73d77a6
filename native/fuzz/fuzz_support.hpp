#pragma once

// Pieces shared by the fuzz targets: a store in a temporary folder that lives
// as long as the process, scripted platform pieces, and a loud failure.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatch.hpp"
#include "scripted_platform.hpp"
#include "temp_dir.hpp"

namespace crm::fuzz {

// Reports what broke and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n%.*s\n", what,
                 static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// One store for the whole fuzzing process, in a new folder under the
// system's temporary directory (TMPDIR), removed when the process exits.
class World {
public:
    // prepared_schema, when given, is run on a new crm.db before the store
    // opens it, as another tool that made the file first would.
    explicit World(const char* prepared_schema = nullptr) : dir(folder.path()) {
        if (prepared_schema != nullptr) {
            std::filesystem::create_directories(dir / "data");
            sql::Connection::open((dir / "data" / "crm.db").string(), 0).execute_batch(prepared_schema);
        }
        state = open_store(dir / "data");
        dispatcher = std::make_unique<Dispatcher>(*state, platform.platform());
    }
    ~World() {
        dispatcher.reset();
        state.reset();
    }

    // Runs SQL on the store's own connection, as another tool would.
    void exec(const char* sql) {
        state->with_connection([sql](sql::Connection& conn) { conn.execute_batch(sql); });
    }
    int total_changes() {
        return state->with_connection([](sql::Connection& conn) { return sqlite3_total_changes(conn.handle()); });
    }

    testing::TempDir folder{"crm-fuzz-"};
    std::filesystem::path dir;
    // Both dialogs answer with the path the target sets; the opener opens nothing.
    testing::ScriptedPlatform platform;
    std::unique_ptr<AppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

// The first invalid UTF-8 sequence check, written apart from the core's.
inline bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// A text a card writes as it is: no control character but line feed and tab.
inline bool plain(std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

} // namespace crm::fuzz
