#pragma once

// Runs a program to its end with its standard streams in files: one way for
// the tests to start processes, on posix_spawn or on CreateProcessW.

#include <filesystem>
#include <string>
#include <vector>

namespace crm::testing {

struct ProcessResult {
    int status = -1; // the exit status; -1 when the process did not exit normally
    std::string out, err;
};

// Starts program with args (UTF-8), input on its standard input, and waits
// for it. The three streams pass through files in scratch.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::string& input, const std::filesystem::path& scratch);

} // namespace crm::testing
