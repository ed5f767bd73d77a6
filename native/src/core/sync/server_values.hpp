#pragma once

// What a server names things with (hrefs, ETags, sync tokens) is data: a
// value with a control character or beyond its length is refused before it
// is stored or sent back, so that it can never become a line of a request,
// nor a request too large to make. A refused href or ETag leaves its one
// card out of the sync; a refused token makes the next sync list everything.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace crm::sync {

// The longest of each a server may give (real servers' are a few dozen to a
// few hundred bytes).
inline constexpr std::size_t k_max_href_bytes = 4096;
inline constexpr std::size_t k_max_etag_bytes = 1024;
inline constexpr std::size_t k_max_token_bytes = 8192;

// Why a server's href or ETag is refused, or nothing when it may be used.
std::optional<std::string> href_problem(std::string_view href);
std::optional<std::string> etag_problem(std::string_view etag);
bool token_usable(std::string_view token);

// A server's value fit to be shown in a sentence: control characters as
// "?", and at most a line's length.
std::string shown(std::string_view value);

} // namespace crm::sync
