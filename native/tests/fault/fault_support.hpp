#pragma once

// Support for the fault tests: real crm-bridge processes driven one JSON
// line at a time, on the shared test support (temporary folders, processes,
// files and a plain SQLite connection standing in for "another tool").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "pipe_process.hpp"
#include "run_process.hpp"
#include "sqlite_db.hpp"
#include "temp_dir.hpp"

namespace crm::fault {

using nlohmann::json;
using crm::testing::Db;
using crm::testing::list_dir;
using crm::testing::os_error;
using crm::testing::Process;
using crm::testing::read_file;
using crm::testing::TempDir;
using crm::testing::write_file;

// The crm-bridge executable under test (set by the build).
std::string bridge_path();

// crm-bridge DIR, with requests and answers as JSON.
class Bridge {
public:
    // prefix goes before the executable (e.g. setpriv and its options).
    explicit Bridge(const std::filesystem::path& dir, const std::vector<std::string>& prefix = {},
                    const std::string& executable = bridge_path());

    // Sends {"cmd":..,"args":..,"dialog":..}; returns the parsed answer line,
    // or null when the process ended first.
    json call(const std::string& cmd, const std::optional<json>& args = std::nullopt,
              const std::optional<std::string>& dialog = std::nullopt);
    // Sends a line exactly as given and parses the answer.
    json call_raw(std::string_view line);

    Process& process() { return m_process; }
    std::string stderr_text() const;

private:
    std::filesystem::path m_stderr;
    Process m_process;
};

std::string request_line(const std::string& cmd, const std::optional<json>& args,
                         const std::optional<std::string>& dialog = std::nullopt);

} // namespace crm::fault
