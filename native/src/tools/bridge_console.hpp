#pragma once

// The headless bridge console: one JSON request per input line, one JSON
// answer per output line, on the same dispatcher and store as the app.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/dispatch.hpp"

namespace crm::console {

// Plays the save and open dialogs: either answers with the path the current
// request names.
class ScriptedDialog : public SaveDialog, public OpenDialog {
public:
    std::optional<std::filesystem::path> answer;
    std::optional<std::filesystem::path> choose_save_path(const std::string&, const FileFilter&) override {
        return answer;
    }
    std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>&) override { return answer; }
};

// Opens nothing: reports "open ADDRESS" on the given stream instead.
class ReportingOpener : public UrlOpener {
public:
    explicit ReportingOpener(std::ostream& log) : m_log(log) {}
    std::optional<std::string> open(const std::string& url) override;

private:
    std::ostream& m_log;
};

// Answers one request line: {"ok":RESULT} or {"err":"TEXT"}.
std::string answer_line(Dispatcher& dispatcher, ScriptedDialog& dialog, const std::string& line);

} // namespace crm::console
