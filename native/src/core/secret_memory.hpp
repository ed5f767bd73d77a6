#pragma once

// The sync password in this process's memory: the process is kept out of
// core files (keep_out_of_core_files, core/os/os.hpp), and each buffer that held
// the password is cleared once used.

#include <string>

namespace crm {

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
