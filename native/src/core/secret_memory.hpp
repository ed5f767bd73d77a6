#pragma once

// The sync password in this process's memory: the process is kept out of
// core files, and each buffer that held the password is cleared once used.

#include <string>

namespace crm {

// Makes the process not dumpable (no core file, no other process of the
// user reading its memory): prctl(PR_SET_DUMPABLE, 0) on Linux; nothing
// elsewhere. Called first thing by each program that may hold the password.
void keep_out_of_core_files();

// Overwrites text's bytes with zeros (a write the compiler keeps), then empties it.
void wipe(std::string& text);

// A string that is wiped when it goes: the password as a command's argument.
class WipedString {
public:
    explicit WipedString(std::string text) : m_text(std::move(text)) {}
    ~WipedString() { wipe(m_text); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    const std::string& get() const { return m_text; }

private:
    std::string m_text;
};

} // namespace crm
