#pragma once

// One message of the page's bridge script, as JSON text:
// {"id":N,"cmd":"name","args":"JSON text"}, args left out when the call has
// none. The args stay text, so the command sees exactly what the page's
// JSON.stringify made of them.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/answer.hpp"

namespace crm::bridge {

struct Request {
    // None when the message names no id the page could be answered with:
    // it is no call of the bridge script's, and nothing answers it.
    std::optional<CallId> id;
    // Whether the rest is a call: a command name, and args text or none.
    bool is_call = false;
    std::string command;
    std::string args; // empty: the call sent no argument value
};

// Reads a message. The args may hold a password: the copy read here is the
// only one left, and its holder wipes it.
Request read_request(std::string_view message);

} // namespace crm::bridge
