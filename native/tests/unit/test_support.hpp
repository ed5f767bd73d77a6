#pragma once

// Shared fixtures: a fresh temporary folder per test, a store in it, and
// scripted platform pieces.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch.hpp"

namespace crm::testing {

// A new empty folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class FakeSaveDialog : public SaveDialog {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<std::string> default_names;
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> choose_save_path(const std::string& name, const FileFilter& filter) override {
        default_names.push_back(name);
        filters.push_back(filter);
        return answer;
    }
};

class FakeOpenDialog : public OpenDialog {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<std::vector<FileFilter>> offered;
    std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>& filters) override {
        offered.push_back(filters);
        return answer;
    }
};

class FakeOpener : public UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> failure;
    std::optional<std::string> open(const std::string& url) override {
        opened.push_back(url);
        return failure;
    }
};

// The error text of a failure that each system numbers its own way: the
// Linux text as written, or on Windows the system's own text for the Windows
// error code (Wine words some messages differently from Windows).
std::string os_error_on_this_system(const std::string& linux_text, int windows_code);

// A store in a temporary folder with a dispatcher over it.
class StoreTest : public ::testing::Test {
protected:
    StoreTest();

    // Invokes a command with its argument object written as JSON text
    // ("" sends no argument object).
    Reply call(const std::string& command, const std::string& args_json = "");
    // Invokes and expects success; returns the parsed result.
    nlohmann::json ok(const std::string& command, const std::string& args_json = "");
    // Invokes and expects failure; returns the error string.
    std::string err(const std::string& command, const std::string& args_json = "");

    // Runs SQL directly on the store's connection (as another tool would).
    void exec(const std::string& sql);
    // The first column of the first row, as text ("NULL" for NULL).
    std::string scalar(const std::string& sql);
    std::int64_t add_contact(const std::string& name, const std::string& extra_fields = "");

    TempDir dir;
    FakeSaveDialog dialog;
    FakeOpenDialog open_dialog;
    FakeOpener opener;
    std::unique_ptr<AppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

} // namespace crm::testing
