#pragma once

// One answer to one invocation: a result or an error string. The bridge
// console (a documented interface) writes it as {"ok":RESULT} or
// {"err":"TEXT"}; the page's form, with the call's id, is bridge/answer.hpp's.

#include <string>

namespace crm {

struct Reply {
    bool ok = false;
    // ok: the result as compact JSON text; otherwise the error string itself.
    std::string text;

    static Reply value(std::string json) { return {true, std::move(json)}; }
    static Reply error(std::string message) { return {false, std::move(message)}; }

    // The error text as a JSON string; JSON text is UTF-8, so a stray byte
    // (say from a file name) becomes U+FFFD.
    std::string error_json() const;
    // One line of the bridge console, without its line feed.
    std::string to_console_line() const;
};

} // namespace crm
