#include "core/secret_memory.hpp"

namespace crm {

void wipe(std::string& text) {
    // The whole buffer, where an earlier, longer value may still lie.
    text.resize(text.capacity());
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

} // namespace crm
