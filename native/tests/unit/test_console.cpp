// crm-bridge end to end: lines in, lines out, as other tools drive it.

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace crm::testing {
namespace {

struct ConsoleRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

ConsoleRun run_console(const TempDir& dir, const std::filesystem::path& data, const std::string& input) {
    std::ofstream(dir.path() / "in.txt", std::ios::binary) << input;
    const std::string command = std::string(CRM_BRIDGE_PATH) + " '" + data.string() + "' < '" +
                                (dir.path() / "in.txt").string() + "' > '" + (dir.path() / "out.txt").string() +
                                "' 2> '" + (dir.path() / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.path() / "out.txt"), slurp(dir.path() / "err.txt")};
}

TEST(Console, AnswersOneLinePerRequestAndGoesOnAfterBadLines) {
    TempDir dir;
    const auto csv = dir.path() / "out.csv";
    const ConsoleRun run = run_console(dir, dir.path() / "data",
                                       "{\"cmd\":\"save_contact\",\"args\":{\"contact\":{\"name\":\"Ann\"}}}\n"
                                       "not json\n"
                                       "[1,2]\n"
                                       "{\"cmd\":\"get_contact\",\"args\":{\"id\":\"1\"}}\n"
                                       "{\"cmd\":\"list_contacts\"}\n"
                                       "{\"cmd\":\"export_csv\"}\n"
                                       "{\"cmd\":\"export_csv\",\"dialog\":\"" + csv.string() + "\"}\n"
                                       "{\"cmd\":\"open_url\",\"args\":{\"url\":\"tel:+1 555\"}}\n"
                                       "{\"cmd\":\"open_url\",\"args\":{\"url\":\"file:///etc\"}}\n"
                                       "{\"fault\":\"panic\"}\n"
                                       "{\"cmd\":\"get_business\"}\n"
                                       "{\"cmd\":\"open_url\",\"args\":{\"url\":\"mailto:a@b\"}}\n");
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u) << run.out;
    EXPECT_EQ(lines[0], R"({"ok":1})");
    EXPECT_EQ(lines[1].rfind(R"({"err":)", 0), 0u);
    EXPECT_EQ(lines[2].rfind(R"({"err":)", 0), 0u);
    EXPECT_EQ(lines[3], R"({"err":"invalid args `id` for command `get_contact`: invalid type: string \"1\", expected i64"})");
    EXPECT_EQ(lines[4], R"({"ok":[{"id":1,"name":"Ann","company":"","email":"","phone":"","tags":"","next_action":""}]})");
    EXPECT_EQ(lines[5], R"({"ok":null})");
    EXPECT_EQ(lines[6], R"({"ok":")" + csv.string() + R"("})");
    EXPECT_EQ(lines[7], R"({"ok":null})");
    EXPECT_EQ(lines[8], R"({"err":"refused to open file:///etc: only mailto, tel, http and https addresses are opened"})");
    EXPECT_EQ(lines[10], R"({"err":"poisoned lock: another task failed inside"})");
    EXPECT_EQ(lines[11], R"({"ok":null})");
    EXPECT_EQ(run.err, "open tel:+1 555\nopen mailto:a@b\n");
    EXPECT_EQ(slurp(csv).size(), 74u + std::string("Ann,,,,,,,,\r\n").size());
}

// The dialog field answers the save dialog of a backup and the open dialog of a restore.
TEST(Console, TheDialogFieldAnswersBackupAndRestore) {
    TempDir dir;
    const auto saved = dir.path() / "saved.db";
    const ConsoleRun run = run_console(dir, dir.path() / "data",
                                       "{\"cmd\":\"save_contact\",\"args\":{\"contact\":{\"name\":\"Ann\"}}}\n"
                                       "{\"cmd\":\"backup_database\",\"dialog\":\"" + saved.string() + "\"}\n"
                                       "{\"cmd\":\"save_contact\",\"args\":{\"contact\":{\"name\":\"Bob\"}}}\n"
                                       "{\"cmd\":\"restore_database\"}\n"
                                       "{\"cmd\":\"restore_database\",\"dialog\":\"" + saved.string() + "\"}\n"
                                       "{\"cmd\":\"list_contacts\"}\n");
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[1], R"({"ok":")" + saved.string() + R"("})");
    EXPECT_EQ(lines[3], R"({"ok":null})");
    const auto restored = nlohmann::json::parse(lines[4]);
    EXPECT_EQ(restored["ok"]["contacts"], 1) << lines[4];
    EXPECT_TRUE(std::filesystem::exists(restored["ok"]["safety_copy"].get<std::string>())) << lines[4];
    EXPECT_EQ(lines[5], R"({"ok":[{"id":1,"name":"Ann","company":"","email":"","phone":"","tags":"","next_action":""}]})");
}

TEST(Console, StartUpFailureExitsWith101) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    const ConsoleRun run = run_console(dir, dir.path() / "file", "");
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.err.find("file"), std::string::npos) << run.err;
}

} // namespace
} // namespace crm::testing
