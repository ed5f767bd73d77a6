// A crm.db that is truncated, overwritten with random bytes, or a folder:
// start-up ends with status 101 and a message on standard error, no command
// is answered, and what stood at crm.db is left exactly as it was. The same
// holds for the desktop program when it is built and a display is there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "fault_support.hpp"

namespace crm::fault {
namespace {

// A database of several pages: 200 contacts with notes, written by the program.
const std::string& good_database() {
    static const std::string bytes = [] {
        TempDir tmp;
        Bridge bridge(tmp / "data");
        for (int i = 0; i < 200; ++i) {
            const std::string name = "Contact " + std::to_string(i);
            bridge.call("save_contact", json{{"contact", {{"name", name}, {"notes", std::string(300, 'x')}}}});
            bridge.call("add_interaction", json{{"id", i + 1}, {"note", "note " + name}, {"clear", false}});
        }
        bridge.process().close_input();
        bridge.process().wait();
        return read_file(tmp / "data" / "crm.db");
    }();
    return bytes;
}

std::string random_bytes(std::size_t n) {
    std::mt19937 random(12345);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

struct DamageCase {
    const char* name;
    // Puts the damaged thing at path; the message start-up must give.
    std::function<void(const std::filesystem::path&)> make;
    const char* message;
};

const DamageCase k_cases[] = {
    {"cut inside the header", [](auto& p) { write_file(p, good_database().substr(0, 50)); },
     "database disk image is malformed"},
    {"cut to the first page", [](auto& p) { write_file(p, good_database().substr(0, 4096)); },
     "database disk image is malformed"},
    {"cut to half", [](auto& p) { write_file(p, good_database().substr(0, good_database().size() / 2)); },
     "database disk image is malformed"},
    {"last page cut off", [](auto& p) { write_file(p, good_database().substr(0, good_database().size() - 4096)); },
     "database disk image is malformed"},
    {"cut mid-page", [](auto& p) { write_file(p, good_database().substr(0, good_database().size() - 1000)); },
     "database disk image is malformed"},
    {"random bytes", [](auto& p) { write_file(p, random_bytes(good_database().size())); }, "file is not a database"},
    {"a little random", [](auto& p) { write_file(p, random_bytes(10)); }, "file is not a database"},
    {"a folder", [](auto& p) { std::filesystem::create_directory(p); }, "unable to open database file"},
};

// What stands at path: the bytes of a file, or the entries of a folder.
std::string snapshot(const std::filesystem::path& p) {
    if (std::filesystem::is_directory(p)) {
        std::string out = "dir:";
        for (const auto& name : list_dir(p)) out += name + "/";
        return out;
    }
    return read_file(p);
}

TEST(DamagedDatabase, BridgeStartUpFailsWith101AndLeavesTheFileAlone) {
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto data = tmp / "data";
        std::filesystem::create_directories(data);
        c.make(data / "crm.db");
        const std::string before = snapshot(data / "crm.db");

        Bridge bridge(data);
        EXPECT_TRUE(bridge.call("list_contacts").is_null()) << "a command was answered";
        bridge.process().close_input();
        EXPECT_EQ(bridge.process().wait_for(std::chrono::seconds(60)), 101);
        EXPECT_NE(bridge.stderr_text().find(c.message), std::string::npos) << bridge.stderr_text();
        EXPECT_EQ(snapshot(data / "crm.db"), before);
        EXPECT_EQ(list_dir(data), std::vector<std::string>{"crm.db"}) << "a journal or other file was left";
    }
}

// An empty crm.db is what SQLite itself leaves between creating the file and
// writing the first table, so a start killed at that moment must be able to
// start again: the empty file is set up like a new one.
TEST(DamagedDatabase, EmptyFileIsSetUpAsANewStore) {
    TempDir tmp;
    const auto data = tmp / "data";
    std::filesystem::create_directories(data);
    write_file(data / "crm.db", "");
    Bridge bridge(data);
    EXPECT_EQ(bridge.call("get_business"), (json{{"ok", {{"name", "My Business"}, {"email", ""}, {"phone", ""}}}}));
    EXPECT_EQ(bridge.call("list_contacts"), (json{{"ok", json::array()}}));
}

#ifdef CRM_APP_PATH
TEST(DamagedDatabase, DesktopStartUpFailsWith101AndLeavesTheFileAlone) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: the desktop program cannot start at all";
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // GLib's user data folder follows XDG_DATA_HOME.
        const auto data = tmp / "xdg" / "com.brindlecove.crm";
        std::filesystem::create_directories(data);
        c.make(data / "crm.db");
        const std::string before = snapshot(data / "crm.db");

        Process app({CRM_APP_PATH}, tmp / "crm.stderr", {"XDG_DATA_HOME=" + (tmp / "xdg").string()});
        app.close_input();
        EXPECT_EQ(app.wait_for(std::chrono::seconds(60)), 101) << "-1: still running after 60 s";
        const std::string stderr_text = read_file(tmp / "crm.stderr");
        EXPECT_NE(stderr_text.find(c.message), std::string::npos) << stderr_text;
        EXPECT_EQ(snapshot(data / "crm.db"), before);
        EXPECT_EQ(list_dir(data), std::vector<std::string>{"crm.db"}) << "a journal or other file was left";
    }
}
#endif

} // namespace
} // namespace crm::fault
