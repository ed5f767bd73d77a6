// Exports that the system refuses: the error string is the system's message
// with "(os error N)", an existing file keeps its bytes, and no temporary
// file is left beside the target.
//
// The tests run as root in CI, and root ignores permission bits. So the
// permission cases run the bridge as the unprivileged user nobody through
// setpriv(1) when the tests are root; the other cases (a target that is a
// folder, a parent that is a file, an immutable file) refuse root as well.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "fault_support.hpp"

namespace crm::fault {
namespace {

constexpr uid_t k_nobody = 65534;

class ExportFailures : public ::testing::Test {
protected:
    void SetUp() override {
        // Everything must be reachable by the unprivileged user.
        std::filesystem::permissions(tmp.path(), std::filesystem::perms::all);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(out);
        if (::geteuid() == 0) {
            for (const auto& p : {data, out}) ASSERT_EQ(::chown(p.c_str(), k_nobody, k_nobody), 0);
        }
    }

    // A bridge whose process may not do what its user may not.
    Bridge unprivileged() {
        if (::geteuid() != 0) return Bridge(data);
        // A copy in the test's folder: the build folder may be closed to nobody.
        const auto copy = tmp / "crm-bridge";
        std::filesystem::copy_file(bridge_path(), copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
        return Bridge(data, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, copy.string());
    }

    // Exports the one contact to target and expects the system's error.
    void expect_refused(Bridge& bridge, const std::filesystem::path& target, int code) {
        ASSERT_TRUE(bridge.call("save_contact", json{{"contact", {{"name", "Ann"}}}}).contains("ok"))
            << bridge.stderr_text();
        EXPECT_EQ(bridge.call("export_csv", std::nullopt, target.string()), (json{{"err", os_error(code)}}));
        bridge.process().close_input();
        EXPECT_EQ(bridge.process().wait_for(std::chrono::seconds(60)), 0) << bridge.stderr_text();
    }

    TempDir tmp;
    std::filesystem::path data = tmp / "data";
    std::filesystem::path out = tmp / "out";
};

TEST_F(ExportFailures, FolderWithoutWritePermission) {
    std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                          std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    Bridge bridge = unprivileged();
    expect_refused(bridge, out / "contacts.csv", EACCES);
    EXPECT_TRUE(list_dir(out).empty());
}

TEST_F(ExportFailures, ReadOnlyFileIsNotReplaced) {
    write_file(out / "contacts.csv", "keep me\r\n");
    std::filesystem::permissions(out / "contacts.csv", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
    Bridge bridge = unprivileged();
    // The folder is writable, so a rename over the file would succeed: the
    // export must still refuse a file its user may not write.
    expect_refused(bridge, out / "contacts.csv", EACCES);
    EXPECT_EQ(read_file(out / "contacts.csv"), "keep me\r\n");
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"contacts.csv"});
}

TEST_F(ExportFailures, WritableFileInReadOnlyFolderKeepsItsBytes) {
    write_file(out / "contacts.csv", "keep me\r\n");
    std::filesystem::permissions(out / "contacts.csv", std::filesystem::perms::all);
    std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                          std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    Bridge bridge = unprivileged();
    // The new bytes are written beside the target first, which the folder refuses.
    expect_refused(bridge, out / "contacts.csv", EACCES);
    EXPECT_EQ(read_file(out / "contacts.csv"), "keep me\r\n");
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"contacts.csv"});
}

TEST_F(ExportFailures, TargetIsAFolder) {
    std::filesystem::create_directory(out / "contacts.csv");
    write_file(out / "contacts.csv" / "inside", "x");
    Bridge bridge(data);
    expect_refused(bridge, out / "contacts.csv", EISDIR);
    EXPECT_EQ(list_dir(out / "contacts.csv"), std::vector<std::string>{"inside"});
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"contacts.csv"});
}

TEST_F(ExportFailures, ParentIsAFile) {
    write_file(out / "not-a-folder", "keep me");
    Bridge bridge(data);
    expect_refused(bridge, out / "not-a-folder" / "contacts.csv", ENOTDIR);
    EXPECT_EQ(read_file(out / "not-a-folder"), "keep me");
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"not-a-folder"});
}

// An immutable file refuses even root; setting the flag needs root and a
// file system that has it.
TEST_F(ExportFailures, ImmutableFileIsNotReplaced) {
    const auto target = out / "contacts.csv";
    write_file(target, "keep me\r\n");
    if (::geteuid() != 0) GTEST_SKIP() << "not root: only root may make a file immutable";
    const auto chattr = [&](const char* flag) {
        return crm::testing::run_process("/usr/bin/chattr", {flag, target.string()}, "", tmp.path());
    };
    if (const auto set = chattr("+i"); set.status != 0) {
        GTEST_SKIP() << "this file system cannot make a file immutable: chattr +i: " << set.err;
    }
    struct Unset {
        std::function<void()> undo;
        ~Unset() { undo(); }
    } unset{[&] { chattr("-i"); }};

    Bridge bridge(data);
    expect_refused(bridge, target, EPERM);
    EXPECT_EQ(read_file(target), "keep me\r\n");
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"contacts.csv"});
}

} // namespace
} // namespace crm::fault
