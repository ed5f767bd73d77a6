/*
 * Checks a time of day and passes the notification's setting to and from the desktop, throwing
 * when there is none to ask.
 */
#include "core/commands/desktop_notice.hpp"

#include "core/error.hpp"

namespace crm::commands {

namespace {

DesktopNotices& available(DesktopNotices* notices) {
    if (notices == nullptr) throw CommandError("this desktop has no morning notification");
    return *notices;
}

} // namespace

std::optional<int> parse_time_of_day(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    // A character that is no digit counts as -100, which no other digit can lift back to zero:
    // "0x:30" gives hour -100 and fails the range check. "08:30" gives 8 * 60 + 30 = 510.
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -100; };
    const int hour = digit(0) * 10 + digit(1), minute = digit(3) * 10 + digit(4);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

NoticeSetting get_desktop_notice(DesktopNotices* notices) {
    NoticeSetting setting = available(notices).read();
    if (!parse_time_of_day(setting.time)) setting.time = k_default_notice_time;
    return setting;
}

NoticeSetting set_desktop_notice(DesktopNotices* notices, bool on, const std::string& time) {
    // The time is checked even when the notification is being turned off.
    if (!parse_time_of_day(time))
        throw CommandError("invalid args `time` for command `set_desktop_notice`: \"" + time +
                           "\" is not a time of day such as 08:30");
    available(notices).write(NoticeSetting{on, time});
    return get_desktop_notice(notices);
}

} // namespace crm::commands
