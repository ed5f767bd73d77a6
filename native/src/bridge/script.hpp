#pragma once

// The page's half of the bridge (src/bridge.js, compiled into the program),
// made into the script a shell injects before any page script, in the top
// frame only: the bridge's function called with the shell's post function.

#include <string>
#include <string_view>

namespace crm::bridge {

// src/bridge.js as it is: one function expression, of the post function.
std::string_view bridge_script();

// post_function is a JavaScript expression, evaluated once as the page
// starts, for a function that hands one message text to the native side
// (as the shell's "a message arrived" receives it). Answers reach the page
// through window.crmBridge.receive(answer).
std::string init_script(std::string_view post_function);

} // namespace crm::bridge
