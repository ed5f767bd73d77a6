#pragma once

// get_desktop_notice and set_desktop_notice: the morning notification of the
// follow-ups due, on or off and its time, as the desktop keeps it (no store row).

#include <optional>
#include <string_view>

#include "core/platform.hpp"

namespace crm::commands {

// The time of day the notification comes at until the user chooses another.
inline constexpr std::string_view k_default_notice_time = "08:30";

// "08:30" as minutes after midnight; nothing for any other text.
std::optional<int> parse_time_of_day(std::string_view text);

// What the desktop says: {on, time}; the default time when it is off.
NoticeSetting get_desktop_notice(DesktopNotices* notices);
// Turns it on at time ("HH:MM", local) or off, and answers what the desktop then says.
NoticeSetting set_desktop_notice(DesktopNotices* notices, bool on, const std::string& time);

} // namespace crm::commands
