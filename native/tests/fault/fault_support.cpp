/*
 * Starts a bridge process on a data folder and exchanges JSON lines with it. Each call sends one
 * line and takes the next line read as its answer, so the two must stay in step. The process's
 * error output goes to a file that stderr_text reads back.
 */
#include "fault_support.hpp"

#include <random>

namespace crm::fault {

std::string bridge_path() { return CRM_BRIDGE_PATH; }

namespace {

std::filesystem::path stderr_file_for(const std::filesystem::path& dir) {
    static std::mt19937_64 random{std::random_device{}()};
    // The file lands beside the data folder, not in it. A bare "data" has no parent, so the
    // temporary folder serves.
    std::filesystem::path base = dir.parent_path().empty() ? std::filesystem::temp_directory_path() : dir.parent_path();
    return base / ("bridge-" + std::to_string(random()) + ".stderr");
}

std::vector<std::string> bridge_argv(const std::filesystem::path& dir, const std::vector<std::string>& prefix,
                                     const std::string& executable) {
    std::vector<std::string> argv = prefix;
    argv.push_back(executable);
    argv.push_back(dir.string());
    return argv;
}

} // namespace

Bridge::Bridge(const std::filesystem::path& dir, const std::vector<std::string>& prefix, const std::string& executable)
    : m_stderr(stderr_file_for(dir)), m_process(bridge_argv(dir, prefix, executable), m_stderr) {}

std::string request_line(const std::string& cmd, const std::optional<json>& args,
                         const std::optional<std::string>& dialog) {
    json request{{"cmd", cmd}};
    if (args) request["args"] = *args;
    if (dialog) request["dialog"] = *dialog;
    return request.dump();
}

json Bridge::call(const std::string& cmd, const std::optional<json>& args, const std::optional<std::string>& dialog) {
    return call_raw(request_line(cmd, args, dialog));
}

json Bridge::call_raw(std::string_view line) {
    if (!m_process.send_line(line)) return nullptr;
    const auto answer = m_process.read_line();
    if (!answer) return nullptr;
    // Unlike an ended process, which gives null, an answer that is not JSON throws here.
    return json::parse(*answer);
}

std::string Bridge::stderr_text() const { return read_file(m_stderr); }

} // namespace crm::fault
