#pragma once

// The unit tests' fixture: a fresh temporary folder per test, a store in it
// and a dispatcher over it on the scripted platform.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "scripted_platform.hpp"
#include "temp_dir.hpp"

namespace crm::testing {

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
    // Opens the store in folder instead, with a dispatcher of its own.
    void open_store_in(const std::filesystem::path& folder);
    // Every table, index and trigger of the store with its SQL, by name.
    std::string schema();

    TempDir dir;
    ScriptedPlatform platform;
    ScriptedSaveDialog& dialog = platform.save_dialog;
    ScriptedOpenDialog& open_dialog = platform.open_dialog;
    ScriptedOpener& opener = platform.opener;
    std::unique_ptr<AppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

} // namespace crm::testing
