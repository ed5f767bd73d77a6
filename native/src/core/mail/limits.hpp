#pragma once

// What a mail server's replies may be, and how a check goes: every bound in
// one place, named, so the manual, the tests and the code say the same figures.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace crm::mail {

// One reply line outside a literal (a LIST entry, a SEARCH's numbers).
inline constexpr std::size_t k_max_line_bytes = std::size_t{256} << 10;
// The header fields of one message: beyond it the message is left out, its bytes not kept.
inline constexpr std::size_t k_max_header_bytes = std::size_t{64} << 10;
// Everything one command's reply may hold, literals included.
inline constexpr std::size_t k_max_reply_bytes = std::size_t{16} << 20;
// Messages whose headers one FETCH asks for.
inline constexpr std::size_t k_fetch_round = 100;
// UIDs one SEARCH covers, so that its answer stays one line of a bounded size.
inline constexpr std::uint32_t k_search_window = 10000;
// Messages one check takes from one folder; the rest waits for the next check.
inline constexpr std::size_t k_max_messages_per_check = 20000;
// Mailboxes a LIST may name.
inline constexpr std::size_t k_max_mailboxes = 10000;
// A message sent to more people than this is not a personal one.
inline constexpr std::size_t k_max_recipients = 20;
// The subject as kept in a note, in bytes of UTF-8.
inline constexpr std::size_t k_max_subject_bytes = 300;
// How far back the first check of a folder reads, unless the user chose otherwise.
inline constexpr int k_default_span_days = 90;
// One command's exchange, and the connection's set-up.
inline constexpr std::chrono::seconds k_command_timeout{60};
inline constexpr std::chrono::seconds k_connect_timeout{15};
// A whole check.
inline constexpr std::chrono::minutes k_check_time_limit{5};

} // namespace crm::mail
