#pragma once

// The seam between the portable core and the desktop it runs on. A shell
// (GTK on Linux) supplies real implementations; tests supply scripted ones.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace crm {

struct FileFilter {
    std::string name;                    // shown to the user, e.g. "CSV"
    std::vector<std::string> extensions; // without the dot, e.g. {"csv"}; empty: every file
};

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Modal. Returns the chosen path, or nothing when the user cancelled or
    // the dialog could not be shown.
    virtual std::optional<std::filesystem::path> choose_save_path(const std::string& default_name,
                                                                  const FileFilter& filter) = 0;
};

class OpenDialog {
public:
    virtual ~OpenDialog() = default;
    // Modal; offers the filters in order, the first one selected. Returns the
    // chosen path, or nothing when the user cancelled or the dialog could not
    // be shown.
    virtual std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>& filters) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands an address to the system's default handler without waiting for
    // the program it starts. Returns an error text, or nothing on success.
    virtual std::optional<std::string> open(const std::string& url) = 0;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Keeps secret under key, replacing what was there. Returns a note for the
    // user when it is kept less lastingly than in the system's secret store;
    // throws CommandError, saying what happened, when it cannot be kept there.
    virtual std::optional<std::string> store(const std::string& key, const std::string& secret) = 0;
    // The secret kept under key, or nothing; throws CommandError when the
    // store cannot say.
    virtual std::optional<std::string> lookup(const std::string& key) = 0;
    // Removes what is kept under key. Returns, when it stays kept, where and
    // why; throws CommandError when the store cannot say.
    virtual std::optional<std::string> erase(const std::string& key) = 0;
    // Whether a call waits on the desktop: its own prompt (a keyring to unlock
    // or to make) is open, or it is slow to answer.
    virtual bool waiting() { return false; }
    // Ends the calls under way: each throws CommandError, saying so.
    virtual void cancel() {}
};

// The desktop's morning notification of the follow-ups due (a user timer, an autostart entry).
struct NoticeSetting {
    bool on = false;
    std::string time; // the local time of day, "HH:MM"
};

class DesktopNotices {
public:
    virtual ~DesktopNotices() = default;
    // How it is set now; throws CommandError when the desktop cannot say.
    virtual NoticeSetting read() = 0;
    // Turns it on at setting.time, or off; throws CommandError saying what failed.
    virtual void write(const NoticeSetting& setting) = 0;
};

struct Platform {
    SaveDialog& save_dialog;
    OpenDialog& open_dialog;
    UrlOpener& opener;
    // Where the sync account's password is kept; none: sync cannot be set up.
    SecretStore* secrets = nullptr;
    // The morning notification; none: this desktop has none (Windows, the console).
    DesktopNotices* notices = nullptr;
};

} // namespace crm
