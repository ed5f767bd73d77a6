// Sync opens libcurl only when it first needs it: a library that will not
// open, or is not libcurl, is refused in words naming it, not a crash.

#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sync/curl_library.hpp"

namespace crm::testing {
namespace {

struct Refusal {
    const char* file_name;
    const char* said;
};

TEST(CurlLibrary, ALibraryThatCannotServeIsRefusedInWords) {
    const Refusal cases[] = {
        {"libcurl-not-installed.so.4",
         "sync cannot start: its network library libcurl-not-installed.so.4 could not be loaded ("},
        {"libc.so.6", "sync cannot start: libc.so.6 has no curl_global_init (libcurl 7.62 or later is needed)"},
    };
    for (const Refusal& c : cases) {
        try {
            sync::open_curl(c.file_name);
            ADD_FAILURE() << c.file_name << " was taken for libcurl";
        } catch (const CommandError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.said, 0), 0u) << e.what();
        }
    }
}

TEST(CurlLibrary, TheInstalledOneOpensOnceWithEveryFunction) {
    const sync::CurlLibrary& lib = sync::curl();
    EXPECT_EQ(&lib, &sync::curl());
    EXPECT_STREQ(lib.easy_strerror(CURLE_OK), "No error");
}

} // namespace
} // namespace crm::testing
