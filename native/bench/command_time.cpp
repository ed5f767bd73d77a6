// The native time of a sequence of commands, as the page runs them after one
// of its actions: the floor of that action's time in the page.
//
//   crm-command-time DIR RUNS COMMAND ARGS [COMMAND ARGS ...]
//
// Opens the store in DIR (a copy: the commands may write), runs the commands
// in order through the dispatcher with their argument text (empty for none)
// RUNS times, and prints "commands MS" with the median total of one sequence
// in milliseconds, then "command NAME MS" with each command's median.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/dispatch.hpp"
#include "core/store.hpp"
#include "scripted_platform.hpp"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 3) % 2 != 0) {
        std::cerr << "usage: crm-command-time DIR RUNS COMMAND ARGS [COMMAND ARGS ...]\n";
        return 2;
    }
    try {
        auto state = crm::open_store(argv[1]);
        crm::testing::ScriptedPlatform platform;
        crm::Dispatcher dispatcher(*state, platform.platform());
        const int runs = std::stoi(argv[2]);
        const std::size_t count = static_cast<std::size_t>(argc - 3) / 2;
        std::vector<std::vector<double>> each(count);
        std::vector<double> totals;
        for (int run = 0; run < runs; ++run) {
            double total = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const crm::Reply reply = dispatcher.invoke_text(argv[3 + 2 * i], argv[4 + 2 * i]);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (!reply.ok) {
                    std::cerr << "crm-command-time: " << argv[3 + 2 * i] << ": " << reply.text << '\n';
                    return 1;
                }
                each[i].push_back(ms);
                total += ms;
            }
            totals.push_back(total);
        }
        std::cout << "commands " << median(totals) << '\n';
        for (std::size_t i = 0; i < count; ++i)
            std::cout << "command " << argv[3 + 2 * i] << ' ' << median(each[i]) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "crm-command-time: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
