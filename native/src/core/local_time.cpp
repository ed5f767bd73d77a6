/*
 * On Windows, unsets TZ, then calls _tzset so the C runtime rereads it; elsewhere does nothing.
 */
#include "core/local_time.hpp"

#if defined(_WIN32)
#include <cstdlib>
#include <ctime>
#endif

namespace crm {

void use_system_time_zone() {
#if defined(_WIN32)
    _wputenv(L"TZ=");
    _tzset();
#endif
}

} // namespace crm
