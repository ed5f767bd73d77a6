#pragma once

// The page's form of an answer: {"id":N,"ok":true,"value":RESULT} or
// {"id":N,"ok":false,"error":"TEXT"}, the id first and then the outcome, so
// that the page's bridge script finds both without parsing a long result.

#include <cstdint>
#include <string>

#include "core/reply.hpp"

namespace crm::bridge {

// The id of one call, as the page numbered it: an integer JavaScript holds exactly.
using CallId = std::uint64_t;
constexpr CallId k_max_call_id = (CallId{1} << 53) - 1;

// A result is wrapped within its own string: a long list is not copied.
std::string page_answer(CallId id, Reply reply);

} // namespace crm::bridge
