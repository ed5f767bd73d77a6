#pragma once

// The morning notification turned on and off for this user, in the user's
// own configuration folder (XDG_CONFIG_HOME): a drop-in giving the installed
// systemd user timer the chosen time, the timer enabled and started through
// the user's systemd on the session bus where one runs, and an autostart
// entry for the desktops started without it (X-systemd-skip keeps the two
// from both running). Off removes all three. No file of the store is touched.

#include <filesystem>
#include <string>

#include "core/platform.hpp"

namespace crm::gtk {

struct NoticeNames {
    std::string product_name, identifier;
    std::string unit;                 // the installed units' name: UNIT.timer, UNIT.service
    std::filesystem::path program;    // what the autostart entry starts
    std::filesystem::path config_dir; // XDG_CONFIG_HOME
};

class NoticeSchedule : public DesktopNotices {
public:
    explicit NoticeSchedule(NoticeNames names) : m_names(std::move(names)) {}
    NoticeSetting read() override;
    void write(const NoticeSetting& setting) override;

    std::filesystem::path autostart_file() const;
    std::filesystem::path timer_drop_in() const;

private:
    NoticeNames m_names;
};

} // namespace crm::gtk
