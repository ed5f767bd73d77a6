// crm-bridge DIR: the store in DIR/crm.db, driven one JSON line at a time.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/memory_secrets.hpp"
#include "tools/bridge_console.hpp"
#if defined(CRM_HAVE_LIBSECRET)
#include "shell/secret/libsecret_store.hpp"
#endif
#include "core/os/os.hpp"
#include "core/secret_memory.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int run(const std::filesystem::path& dir) {
    crm::keep_out_of_core_files();
    std::unique_ptr<crm::AppState> state;
    try {
        state = crm::open_store(dir);
    } catch (const std::exception& e) {
        std::cerr << "crm-bridge: start-up failed: " << e.what() << '\n';
        return crm::k_startup_failure;
    }

    crm::console::ScriptedDialog dialog;
    crm::console::ReportingOpener opener(std::cerr);
    // Without a secret store that answers, a sync password lasts for this run only.
#if defined(CRM_HAVE_LIBSECRET)
    crm::secret::LibsecretStore system_secrets;
    crm::MemoryFallbackSecrets secrets(&system_secrets);
#else
    crm::MemoryFallbackSecrets secrets(nullptr);
#endif
    crm::Dispatcher dispatcher(*state, crm::Platform{dialog, dialog, opener, &secrets});

    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << crm::console::answer_line(dispatcher, dialog, line) << '\n' << std::flush;
        crm::wipe(line); // it may have held a password
    }
    return 0;
}

constexpr const char* k_usage = "usage: crm-bridge DIR\n";

} // namespace

#if defined(_WIN32)
// The folder arrives as UTF-16, whatever the ANSI code page can spell.
int wmain(int argc, wchar_t** argv) {
    // Lines end in LF alone, as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc != 2) {
        std::cerr << k_usage;
        return 2;
    }
    return run(std::filesystem::path(argv[1]));
}
#else
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << k_usage;
        return 2;
    }
    return run(std::filesystem::path(argv[1]));
}
#endif
