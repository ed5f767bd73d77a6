// get_business, save_business, export_csv and open_url.

#include <fstream>

#include "core/os/os.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

using Business = StoreTest;
using Export = StoreTest;
using OpenUrl = StoreTest;

TEST_F(Business, SavedValuesComeBackAsSentAndAbsentKeysEmpty) {
    EXPECT_EQ(ok("save_business", R"({"business":{"name":" X ","email":"x@y","phone":"1"}})"), nullptr);
    EXPECT_EQ(call("get_business").text, R"({"name":" X ","email":"x@y","phone":"1"})");
    ok("save_business", R"({"business":{"name":"X"}})");
    EXPECT_EQ(call("get_business").text, R"({"name":"X","email":"","phone":""})");
    ok("save_business", R"({"business":{}})");
    EXPECT_EQ(call("get_business").text, R"({"name":"","email":"","phone":""})");
    exec("UPDATE business SET email=NULL");
    EXPECT_EQ(ok("get_business")["email"], "");
}

TEST_F(Business, AMissingRowIsReportedOnReadAndStoredAgainOnSave) {
    exec("DELETE FROM business");
    EXPECT_EQ(err("get_business"), "Query returned no rows");
    EXPECT_EQ(ok("save_business", R"({"business":{"name":"Back"}})"), nullptr);
    EXPECT_EQ(call("get_business").text, R"({"name":"Back","email":"","phone":""})");
    EXPECT_EQ(scalar("SELECT count(*) FROM business WHERE id=1"), "1");
}

TEST_F(Export, WritesTheHeaderAndQuotedFieldsInByteOrderOfName) {
    const auto path = dir.path() / "out.csv";
    dialog.answer = path;
    EXPECT_EQ(ok("export_csv"), path.string());
    EXPECT_EQ(read_file(path), "Name,Company,Email,Phone,Address,Tags,Next Action,Next Action Note,Notes\r\n");
    EXPECT_EQ(read_file(path).size(), 74u);

    add_contact("alpha");
    add_contact("Zeta", R"({"company":"a \"b\"","notes":"line1\nline2","tags":" spaced ","address":"x\ry"})");
    add_contact("Smith, John", R"({"next_action":"2030-01-02","next_action_note":"say \"hi\", then go"})");
    exec("INSERT INTO customers (name, phone, email) VALUES (NULL, X'42', X'41');"
         "INSERT INTO customers (name, email) VALUES (CAST(X'ff' AS TEXT), 'bad@utf8')");
    dialog.answer = path; // replaces the earlier file entirely
    ok("export_csv");
    EXPECT_EQ(read_file(path), "Name,Company,Email,Phone,Address,Tags,Next Action,Next Action Note,Notes\r\n"
                               ",,,,,,,,\r\n"
                               "\"Smith, John\",,,,,,2030-01-02,\"say \"\"hi\"\", then go\",\r\n"
                               "Zeta,\"a \"\"b\"\"\",,,\"x\ry\", spaced ,,,\"line1\nline2\"\r\n"
                               "alpha,,,,,,,,\r\n"
                               ",,bad@utf8,,,,,,\r\n");
    EXPECT_EQ(dialog.filters.at(0).name, "CSV");
    EXPECT_EQ(dialog.filters.at(0).extensions, std::vector<std::string>{"csv"});
    EXPECT_EQ(dialog.default_names.at(0), "contacts_" + scalar("SELECT date('now','localtime')") + ".csv");
}

TEST_F(Export, CancelReturnsNullAndLeavesFilesAlone) {
    const auto path = dir.path() / "keep.csv";
    std::ofstream(path) << "precious";
    dialog.answer.reset();
    EXPECT_EQ(call("export_csv").text, "null");
    EXPECT_EQ(read_file(path), "precious");
}

TEST_F(Export, AWriteFailureReportsTheSystemErrorAndKeepsTheOldFile) {
    add_contact("Ann");
    // A path whose folder is a plain file: refused even for root.
    std::ofstream(dir.path() / "plain") << "x";
    dialog.answer = dir.path() / "plain" / "out.csv";
    EXPECT_EQ(err("export_csv"), os_error_on_this_system("Not a directory (os error 20)", 3)); // ERROR_PATH_NOT_FOUND
    // A folder where the file should go.
    std::filesystem::create_directory(dir.path() / "folder.csv");
    dialog.answer = dir.path() / "folder.csv";
    EXPECT_EQ(err("export_csv"), os_error_on_this_system("Is a directory (os error 21)", 5)); // ERROR_ACCESS_DENIED
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.csv"));
    // Nothing is left beside the target.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u); // data/, plain, folder.csv
}

TEST_F(Export, ThePathIsReturnedAsValidText) {
#if defined(_WIN32)
    // A name beyond the ANSI code page comes back as the same UTF-8 text.
    const auto path = dir.path() / L"\u65E5\u672C \u00E9t\u00E9.csv";
    const std::string expected = path_to_utf8(dir.path()) + "\\\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9t\xC3\xA9.csv";
#else
    // A Latin-1 byte in a file name, which is not UTF-8, comes back as U+FFFD.
    const auto path = dir.path() / "caf\xe9.csv";
    const std::string expected = path_to_utf8(dir.path()) + "/caf\xEF\xBF\xBD.csv";
#endif
    dialog.answer = path;
    EXPECT_EQ(ok("export_csv"), expected);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(OpenUrl, OnlyMailTelAndWebAddressesReachTheSystem) {
    const std::vector<std::string> allowed = {"mailto:a@b.test", "MAILTO:a@b.test",       "tel:+1555",
                                              "TeL:1",           "http://x.test/a b?q=ü", "https://example.com"};
    for (const auto& url : allowed) EXPECT_EQ(ok("open_url", nlohmann::json{{"url", url}}.dump()), nullptr) << url;
    EXPECT_EQ(opener.opened, allowed); // unchanged: no trimming or encoding

    opener.opened.clear();
    for (const std::string url : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "smb://host/share",
                                  " mailto:a@b", "", "mailto", "ftp://x"}) {
        EXPECT_EQ(err("open_url", nlohmann::json{{"url", url}}.dump()),
                  "refused to open " + url + ": only mailto, tel, http and https addresses are opened");
    }
    EXPECT_TRUE(opener.opened.empty());
}

// What a mail or call link may carry: the page percent-encodes an e-mail
// address and keeps a phone number's characters; anything that could add a
// recipient, a header, a body or an attachment, or break a line, is refused
// before the system sees it.
TEST_F(OpenUrl, MailAndCallLinksCarryOnlyAnAddress) {
    const std::string mail_only =
        ": a mailto address is one percent-encoded e-mail address, with no query, header or line break";
    const std::string tel_only =
        ": a tel address holds only a phone number's digits, plus signs, dashes, dots and brackets";
    struct Case {
        std::string url;
        std::string refusal; // empty: handed to the system unchanged
    };
    const std::vector<Case> cases = {
        {"mailto:ada@example.com", ""},
        {"mailto:a%2Btag@example.com", ""},              // plus
        {"mailto:zo%C3%AB@example.com", ""},             // non-ASCII, encoded
        {"mailto:ada%20lovelace@example.com", ""},       // space, encoded
        {"mailto:a%3Fcc%3Db%26bcc%3Dc@example.com", ""}, // ? = & encoded stay part of the address
        {"mailto:o'hara(x)*!~_.-@example.com", ""},
        {"mailto:a%25b@example.com", ""}, // a percent sign, encoded
        {"mailto:a@b?attach=/etc/passwd", mail_only},
        {"mailto:a@b?cc=c@d", mail_only},
        {"mailto:a@b&bcc=c@d", mail_only},
        {"mailto:a@b?body=hello", mail_only},
        {"mailto:a@b#x", mail_only},
        {"mailto:a@b,c@d", mail_only},
        {"mailto:a@b%0D%0ABcc:%20c@d", mail_only}, // CR LF, encoded
        {"mailto:a@b%0ABcc:c@d", mail_only},       // LF
        {"mailto:a@b%0d", mail_only},              // CR, lower-case hex
        {"mailto:a@b\r\nBcc: c@d", mail_only},     // CR LF as they are
        {"mailto:%00a@b", mail_only},
        {"mailto:a@b%7F", mail_only},
        {"mailto:a b@example.com", mail_only},        // space as it is
        {"mailto:zo\xC3\xAB@example.com", mail_only}, // non-ASCII as it is
        {"mailto:a%@b", mail_only},
        {"mailto:a@b%4", mail_only},
        {"mailto:a%zz@b", mail_only},
        {"mailto:", ": a mailto address needs an e-mail address"},
        {"MailTo:a@b?cc=c@d", mail_only},
        {"tel:+15550100", ""},
        {"tel:555-0100", ""},
        {"tel:(555).0100", ""},
        {"tel:+", ""},
        {"tel:", ": a tel address needs a phone number"},
        {"tel:-.()", ": a tel address needs a phone number"},
        {"tel:555 0100", tel_only},
        {"tel:555;ext=1", tel_only},
        {"tel:555?body=x", tel_only},
        {"tel:555%0A", tel_only},
        {"tel:555\n", tel_only},
        {"tel:five", tel_only},
        {"tel:*21#", tel_only},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        opener.opened.clear();
        const Reply answer = call("open_url", nlohmann::json{{"url", c.url}}.dump());
        if (c.refusal.empty()) {
            EXPECT_EQ(answer.text, "null");
            EXPECT_EQ(opener.opened, std::vector<std::string>{c.url});
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, "refused to open " + c.url + c.refusal);
            EXPECT_TRUE(opener.opened.empty());
        }
    }
}

TEST_F(OpenUrl, TheOpenersFailureIsTheErrorString) {
    opener.failure = "No application is registered as handling this file";
    EXPECT_EQ(err("open_url", R"({"url":"tel:1"})"), "No application is registered as handling this file");
}

} // namespace
} // namespace crm::testing
