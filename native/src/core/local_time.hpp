#pragma once

namespace crm {

// Makes the C runtime's local time, which SQLite's 'localtime' reads, the
// system's own time zone. On Windows the C runtime takes a TZ variable as a
// POSIX rule ("EST5EDT") and reads a zone name, as Wine and MSYS shells pass
// it on ("Europe/Paris"), as UTC; without the variable it asks the system.
// Elsewhere TZ is the system's own way of naming the zone: nothing changes.
void use_system_time_zone();

} // namespace crm
