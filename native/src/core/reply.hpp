#pragma once

// One answer to one invocation: a result or an error string, and the two
// outward forms it takes. The desktop page receives
// {"ok":true,"value":RESULT} or {"ok":false,"error":"TEXT"}; the bridge
// console (a documented interface) writes {"ok":RESULT} or {"err":"TEXT"}.

#include <string>

namespace crm {

struct Reply {
    bool ok = false;
    // ok: the result as compact JSON text; otherwise the error string itself.
    std::string text;

    static Reply value(std::string json) { return {true, std::move(json)}; }
    static Reply error(std::string message) { return {false, std::move(message)}; }

    // The answer the page's bridge script reads. From a Reply about to go,
    // a result is wrapped in its own string: a long list is not copied.
    std::string to_page_answer() const&;
    std::string to_page_answer() &&;
    // One line of the bridge console, without its line feed.
    std::string to_console_line() const;
};

} // namespace crm
