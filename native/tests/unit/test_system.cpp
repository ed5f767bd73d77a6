// What the operating system decides: paths as UTF-8 text and the system's
// error texts. Where the systems differ, each case states both expectations.

#include <fstream>

#include "core/error.hpp"
#include "core/os/os.hpp"
#include "test_support.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#endif

namespace crm::testing {
namespace {

#if defined(_WIN32)
// Wine's message table words some messages differently from Windows'.
::testing::AssertionResult one_of(const std::string& text, const std::vector<std::string>& expected) {
    if (std::find(expected.begin(), expected.end(), text) != expected.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected text: " << text;
}
#endif

TEST(OsErrorText, IsTheSystemsOwnMessageAndNumber) {
#if defined(_WIN32)
    // ERROR_DISK_FULL; read as an errno (28) it would say "Out of paper".
    EXPECT_TRUE(one_of(os_error_text(ERROR_DISK_FULL),
                       {"There is not enough space on the disk. (os error 112)", "Disk full. (os error 112)"}));
    EXPECT_TRUE(
        one_of(os_error_text(ERROR_ACCESS_DENIED), {"Access is denied. (os error 5)", "Access denied. (os error 5)"}));
    EXPECT_EQ(os_error_text(0x7fff0000), "Unknown error 2147418112 (os error 2147418112)");
#else
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
#endif
}

TEST(Paths, Utf8NamesReachTheFileSystemAndComeBack) {
    TempDir dir;
    const std::vector<std::string> names{"plain.csv", "d\xC3\xA9j\xC3\xA0 vu",   // "déjà vu"
                                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", // "日本語"
                                         "\xF0\x9F\x93\x87 cards"};              // "📇 cards"
    for (const auto& name : names) {
        std::ofstream(path_from_utf8(path_to_utf8(dir.path()) + "/" + name)) << name;
    }
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        found.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(Paths, NamesThatAreNotUnicodeTextPassAsTheSystemAllows) {
#if defined(_WIN32)
    // An unpaired surrogate cannot be written as UTF-8: it becomes U+FFFD.
    EXPECT_EQ(path_to_utf8(std::filesystem::path(L"caf\xD800.csv")), "caf\xEF\xBF\xBD.csv");
    EXPECT_EQ(path_from_utf8("caf\xE9.csv").native(), L"caf\xFFFD.csv");
#else
    // A name is bytes: they pass unchanged both ways.
    EXPECT_EQ(path_to_utf8(std::filesystem::path("caf\xE9.csv")), "caf\xE9.csv");
    EXPECT_EQ(path_from_utf8("caf\xE9.csv").native(), "caf\xE9.csv");
#endif
}

TEST(OpenStore, AFileWhereTheFolderShouldBeIsReportedWithTheSystemsError) {
    TempDir dir;
    const auto plain = dir.path() / "plain";
    std::ofstream(plain) << "x";
    for (const auto& folder : {plain, plain / "data"}) {
        try {
            open_store(folder);
            ADD_FAILURE() << "opened a store in " << path_to_utf8(folder);
        } catch (const CommandError& e) {
            // ERROR_ALREADY_EXISTS: CreateDirectoryW meets the file.
            EXPECT_EQ(e.what(),
                      path_to_utf8(folder) + ": " + os_error_on_this_system("Not a directory (os error 20)", 183));
        }
    }
}

} // namespace
} // namespace crm::testing
