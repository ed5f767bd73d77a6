/*
 * Keeps one on/off setting with a time of day as two small files, and tells the user's systemd
 * about them over D-Bus when it is running. write() produces both files, while read() looks at the
 * autostart entry alone, so that entry is the record of the setting. A refused call or failed
 * removal leaves as a CommandError with the earlier steps still done, so the order inside write()
 * decides what read() reports afterwards.
 */
#include "shell/gtk/notice_schedule.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <gio/gio.h>

#include "core/error.hpp"
#include "core/file_write.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

namespace {

constexpr const char* k_systemd = "org.freedesktop.systemd1";
constexpr const char* k_systemd_path = "/org/freedesktop/systemd1";
constexpr const char* k_manager = "org.freedesktop.systemd1.Manager";
// Ten seconds for each call, during which the calling thread is blocked; write() can make four in
// a row, counting the name query.
constexpr int k_call_timeout_ms = 10'000;
// What the autostart entry's Exec line carries before the time.
constexpr std::string_view k_after = " --notify-due --after ";

using VariantPtr = Owned<GVariant, g_variant_unref>;

// The session bus when the user's systemd is on it; nothing where none runs.
GObjectPtr<GDBusConnection> user_systemd() {
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return nullptr;
    VariantPtr owner(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 g_variant_new("(s)", k_systemd), G_VARIANT_TYPE("(b)"),
                                                 G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, nullptr));
    // Stays FALSE when the query itself fails, so no answer counts as no systemd and write() still
    // handles the files.
    gboolean has = FALSE;
    if (owner) g_variant_get(owner.get(), "(b)", &has);
    return has ? std::move(bus) : nullptr;
}

// A floating parameters value is consumed by the call, so callers do not free it; nullptr stands
// for no arguments, as with Reload.
void call_systemd(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, k_systemd, k_systemd_path, k_manager, method, parameters, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &raw));
    GErrorPtr error(raw);
    if (!reply)
        throw CommandError(std::string("the desktop's systemd refused ") + method + ": " +
                           (error ? error->message : "unknown error"));
}

// The strings are copied, so the local array may go; the floating result is taken over by "@as" in
// the caller's g_variant_new.
GVariant* unit_list(const std::string& unit) {
    const char* units[] = {unit.c_str(), nullptr};
    return g_variant_new_strv(units, -1);
}

std::string read_text(const std::filesystem::path& path) {
    // A missing file gives an empty text and no error, which read() turns into "off".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw CommandError("cannot make " + path.parent_path().string() + ": " + error.message());
    write_file_replacing(path, text);
}

void remove_file(const std::filesystem::path& path) {
    std::error_code error;
    // A file that is already gone sets no error, so a removal can be repeated.
    std::filesystem::remove(path, error);
    if (error) throw CommandError("cannot remove " + path.string() + ": " + error.message());
}

// A path as one argument of a desktop entry's Exec line.
std::string exec_quoted(const std::string& path) {
    std::string out = "\"";
    for (char ch : path) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
        // Exec takes a single % as the start of a field code, so it is doubled: a folder named 5%
        // is written 5%%.
        if (ch == '%') out += '%';
        out += ch;
    }
    return out + '"';
}

} // namespace

std::filesystem::path NoticeSchedule::autostart_file() const {
    return m_names.config_dir / "autostart" / (m_names.unit + ".desktop");
}

std::filesystem::path NoticeSchedule::timer_drop_in() const {
    return m_names.config_dir / "systemd" / "user" / (m_names.unit + ".timer.d") / "time.conf";
}

NoticeSetting NoticeSchedule::read() {
    NoticeSetting setting;
    const std::string entry = read_text(autostart_file());
    const auto at = entry.find(k_after);
    setting.on = at != std::string::npos;
    // For an entry with "--after 08:30" the five characters past the marker are 08:30, so write()
    // needs times of exactly that length.
    if (setting.on) setting.time = entry.substr(at + k_after.size(), 5);
    return setting;
}

void NoticeSchedule::write(const NoticeSetting& setting) {
    const std::string timer = m_names.unit + ".timer";
    auto systemd = user_systemd();
    if (!setting.on) {
        if (systemd) {
            // systemd comes before the files: if it refuses, the exception leaves both in place
            // and read() still says on.
            call_systemd(systemd.get(), "StopUnit", g_variant_new("(ss)", timer.c_str(), "replace"));
            call_systemd(systemd.get(), "DisableUnitFiles", g_variant_new("(@asb)", unit_list(timer), FALSE));
        }
        remove_file(timer_drop_in());
        remove_file(autostart_file());
        if (systemd) call_systemd(systemd.get(), "Reload", nullptr);
        return;
    }
    // An empty OnCalendar= first clears the installed unit's time.
    write_text(timer_drop_in(), "[Timer]\nOnCalendar=\nOnCalendar=*-*-* " + setting.time + ":00\n");
    write_text(autostart_file(), "[Desktop Entry]\nType=Application\nName=" + m_names.product_name +
                                     " follow-ups\nComment=Shows the follow-ups due today at login, once the "
                                     "morning's time has come\nExec=" +
                                     exec_quoted(m_names.program.string()) + std::string(k_after) + setting.time +
                                     "\nIcon=" + m_names.identifier +
                                     "\nNoDisplay=true\nTerminal=false\n"
                                     "# Where a user systemd runs the session, its timer does this instead.\n"
                                     "X-systemd-skip=true\n");
    if (systemd) {
        // The reload lets systemd see the new drop-in before the timer is touched; the restart
        // comes last because a running timer would otherwise keep its old time.
        call_systemd(systemd.get(), "Reload", nullptr);
        // FALSE makes the enabling outlast a reboot, TRUE replaces conflicting links.
        call_systemd(systemd.get(), "EnableUnitFiles", g_variant_new("(@asbb)", unit_list(timer), FALSE, TRUE));
        call_systemd(systemd.get(), "RestartUnit", g_variant_new("(ss)", timer.c_str(), "replace"));
    }
}

} // namespace crm::gtk
