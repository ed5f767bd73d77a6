// crm-bridge DIR: the store in DIR/crm.db, driven one JSON line at a time.

#include <iostream>
#include <string>

#include "bridge_console.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: crm-bridge DIR\n";
        return 2;
    }
    std::unique_ptr<crm::AppState> state;
    try {
        state = crm::open_store(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "crm-bridge: start-up failed: " << e.what() << '\n';
        return 101;
    }

    crm::console::ScriptedDialog dialog;
    crm::console::ReportingOpener opener(std::cerr);
    crm::Dispatcher dispatcher(*state, crm::Platform{dialog, dialog, opener});

    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << crm::console::answer_line(dispatcher, dialog, line) << '\n' << std::flush;
    }
    return 0;
}
