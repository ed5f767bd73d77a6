// crm-bridge end to end: lines in, lines out, as other tools drive it.

#include <fstream>
#include <sstream>

#include "core/os/os.hpp"
#include "files.hpp"
#include "run_process.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

// Drives the bridge program as a child process: requests go in on standard input, one a line, and
// the tests compare standard output, standard error and the exit status. run_console passes the
// data folder as the only argument and gives run_process the temporary folder, where the stream
// files of the run end up. Paths enter a request through json_text, and the same text is then
// expected back in the answer. Each test makes its own TempDir, so the store and exports of one
// run never meet those of another.
ProcessResult run_console(const TempDir& dir, const std::filesystem::path& data, const std::string& input) {
    return run_process(CRM_BRIDGE_PATH, {path_to_utf8(data)}, input, dir.path());
}

// Quotes and escapes the path as JSON, so the backslashes of a Windows path survive both in a
// request and in the expected answer.
std::string json_text(const std::filesystem::path& path) { return nlohmann::json(path_to_utf8(path)).dump(); }

TEST(Console, AnswersOneLinePerRequestAndGoesOnAfterBadLines) {
    TempDir dir;
    const auto csv = dir.path() / "out.csv";
    // Answers are matched to requests by position, so a request added in the middle shifts the
    // indexes below. Order matters too: the contact saved first is the one listed and exported,
    // and the panic comes late because the store cannot be used after it.
    const ProcessResult run = run_console(dir, dir.path() / "data",
                                          "{\"cmd\":\"save_contact\",\"args\":{\"contact\":{\"name\":\"Ann\"}}}\n"
                                          "not json\n"
                                          "[1,2]\n"
                                          "{\"cmd\":\"get_contact\",\"args\":{\"id\":\"1\"}}\n"
                                          "{\"cmd\":\"list_contacts\"}\n"
                                          "{\"cmd\":\"export_csv\"}\n"
                                          "{\"cmd\":\"export_csv\",\"dialog\":" +
                                              json_text(csv) +
                                              "}\n"
                                              "{\"cmd\":\"open_url\",\"args\":{\"url\":\"tel:+1-555\"}}\n"
                                              "{\"cmd\":\"open_url\",\"args\":{\"url\":\"file:///etc\"}}\n"
                                              "{\"fault\":\"panic\"}\n"
                                              "{\"cmd\":\"get_business\"}\n"
                                              "{\"cmd\":\"open_url\",\"args\":{\"url\":\"mailto:a@b\"}}\n");
    EXPECT_EQ(run.status, 0);
    // Lines end in LF alone on every system.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // Twelve requests, the malformed ones included, give twelve answers. This has to stop the test
    // on failure, as the lines are indexed from here on.
    ASSERT_EQ(lines.size(), 12u) << run.out;
    EXPECT_EQ(lines[0], R"({"ok":1})");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the parser's wording open.
    EXPECT_EQ(lines[1].rfind(R"({"err":)", 0), 0u);
    EXPECT_EQ(lines[2].rfind(R"({"err":)", 0), 0u);
    EXPECT_EQ(lines[3],
              R"({"err":"invalid args `id` for command `get_contact`: invalid type: string \"1\", expected i64"})");
    EXPECT_EQ(lines[4],
              R"({"ok":[{"id":1,"name":"Ann","company":"","email":"","phone":"","tags":"","next_action":""}]})");
    // With no dialog field no file is chosen, and that is answered with null rather than an error.
    EXPECT_EQ(lines[5], R"({"ok":null})");
    EXPECT_EQ(lines[6], R"({"ok":)" + json_text(csv) + "}");
    EXPECT_EQ(lines[7], R"({"ok":null})");
    EXPECT_EQ(lines[8],
              R"({"err":"refused to open file:///etc: only mailto, tel, http and https addresses are opened"})");
    // The panic at index 9 left the lock poisoned, so a command that needs the store fails, while
    // open_url after it still answers. Of answer 9 only its presence is checked.
    EXPECT_EQ(lines[10], R"({"err":"poisoned lock: another task failed inside"})");
    EXPECT_EQ(lines[11], R"({"ok":null})");
    // Standard error holds just the two addresses that were opened: the refused file address
    // leaves no trace here.
    EXPECT_EQ(run.err, "open tel:+1-555\nopen mailto:a@b\n");
    // The one exported row takes 3 letters, 8 commas and CR LF, 13 bytes, so the file is 87 bytes
    // long. Unlike the answers, its rows end in CR LF.
    EXPECT_EQ(read_file(csv).size(), 74u + std::string("Ann,,,,,,,,\r\n").size());
}

// The folder argument and a dialog path beyond ASCII reach the file system
// as the same names, whatever the system's narrow code page.
TEST(Console, FolderAndExportPathsAreUtf8) {
    TempDir dir;
    const std::string folder = "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC"; // "déjà 日本"
    const std::string file = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x87.csv";        // "été 📇.csv"
    const auto data = path_from_utf8(path_to_utf8(dir.path()) + "/" + folder);
    const auto csv = path_from_utf8(path_to_utf8(dir.path()) + "/" + file);
    const ProcessResult run = run_console(dir, data, "{\"cmd\":\"export_csv\",\"dialog\":" + json_text(csv) + "}\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"ok\":" + json_text(csv) + "}\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    // std::string compares bytes as unsigned, so the file name, starting with 0xC3, sorts after
    // the "std" names and the folder, starting with "d", before them. A name mangled by a code
    // page would show up as a different entry.
    const std::vector<std::string> expected{folder, "stderr.txt", "stdin.txt", "stdout.txt", file};
    EXPECT_EQ(names, expected);
    // The test never creates the data folder, so the program must have made it under exactly this
    // name.
    EXPECT_TRUE(std::filesystem::exists(data / "crm.db"));
}

// The dialog field answers the save dialog of a backup and the open dialog of a restore.
TEST(Console, TheDialogFieldAnswersBackupAndRestore) {
    TempDir dir;
    const auto saved = dir.path() / "saved.db";
    const ProcessResult run = run_console(dir, dir.path() / "data",
                                          "{\"cmd\":\"save_contact\",\"args\":{\"contact\":{\"name\":\"Ann\"}}}\n"
                                          "{\"cmd\":\"backup_database\",\"dialog\":" +
                                              json_text(saved) +
                                              "}\n"
                                              "{\"cmd\":\"save_contact\",\"args\":{\"contact\":{\"name\":\"Bob\"}}}\n"
                                              "{\"cmd\":\"restore_preview\"}\n"
                                              "{\"cmd\":\"restore_preview\",\"dialog\":" +
                                              json_text(saved) +
                                              "}\n"
                                              "{\"cmd\":\"list_contacts\"}\n");
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[1], R"({"ok":)" + json_text(saved) + "}");
    EXPECT_EQ(lines[3], R"({"ok":null})");
    // The chosen backup is looked at, not yet restored.
    const auto preview = nlohmann::json::parse(lines[4]);
    EXPECT_EQ(preview["ok"]["file"], path_to_utf8(saved)) << lines[4];
    EXPECT_EQ(preview["ok"]["backup"]["contacts"], 1) << lines[4];
    // Bob was saved after the backup, hence one contact in the file and two in the store. The list
    // that follows still has both.
    EXPECT_EQ(preview["ok"]["current"]["contacts"], 2) << lines[4];
    EXPECT_EQ(nlohmann::json::parse(lines[5])["ok"].size(), 2u) << lines[5];
}

TEST(Console, StartUpFailureExitsWith101) {
    TempDir dir;
    // The unnamed stream is closed at the end of the statement, so a regular file stands where the
    // data folder should be before the program starts.
    std::ofstream(dir.path() / "file") << "x";
    const ProcessResult run = run_console(dir, dir.path() / "file", "");
    EXPECT_EQ(run.status, 101);
    // The message names the folder and the system's reason.
    const std::string start = "crm-bridge: start-up failed: " + path_to_utf8(dir.path() / "file") + ": ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
#if !defined(_WIN32)
    // The exact wording is the system's own, so it is compared only outside Windows.
    EXPECT_EQ(run.err, start + "Not a directory (os error 20)\n");
#endif
}

} // namespace
} // namespace crm::testing
