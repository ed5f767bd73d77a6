#include "core/secret_memory.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace crm {

void keep_out_of_core_files() {
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void wipe(std::string& text) {
    // The whole buffer, where an earlier, longer value may still lie.
    text.resize(text.capacity());
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

} // namespace crm
