#pragma once

// The platform as tests, fuzzers and benchmarks script it: each dialog gives
// the answer it was set to and records what it was asked; the opener opens
// nothing, records each address and fails when told to.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.hpp"

namespace crm::testing {

class ScriptedSaveDialog : public SaveDialog {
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

class ScriptedOpenDialog : public OpenDialog {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<std::vector<FileFilter>> offered;
    std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>& filters) override {
        offered.push_back(filters);
        return answer;
    }
};

class ScriptedOpener : public UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> failure;
    std::optional<std::string> open(const std::string& url) override {
        opened.push_back(url);
        return failure;
    }
};

struct ScriptedPlatform {
    ScriptedSaveDialog save_dialog;
    ScriptedOpenDialog open_dialog;
    ScriptedOpener opener;

    // What a dialog recorded is kept until cleared: long runs clear it.
    void forget() {
        save_dialog.default_names.clear();
        save_dialog.filters.clear();
        open_dialog.offered.clear();
        opener.opened.clear();
    }
    Platform platform() { return Platform{save_dialog, open_dialog, opener}; }
};

} // namespace crm::testing
