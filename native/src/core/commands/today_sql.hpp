#pragma once

// The two queries of the Today report.

namespace crm::today_sql {

// Due follow-ups: a follow-up date (a local YYYY-MM-DD) at or before today's local date.
inline constexpr const char* k_followups =
    "SELECT id,name,company,email,phone,next_action,next_action_note FROM customers "
    "WHERE next_action!='' AND next_action<=date('now','localtime') ORDER BY next_action ASC LIMIT 100";

// Contacts gone quiet: the newest logged note, or the contact's creation
// when none is logged, lies more than 30 days back (UTC).
//
// The newest note of every contact is computed once, by one grouped pass
// over the log, and joined; a correlated MAX per contact would scan the
// whole log once per contact. k_gone_quiet_reference is that per-contact
// form, kept so tests can show both give the same rows.
inline constexpr const char* k_gone_quiet =
    "SELECT c.id, c.name, c.company, c.email, c.phone, COALESCE(m.newest, c.created_at) AS last_contact "
    "FROM customers c "
    "LEFT JOIN (SELECT customer_id, MAX(created_at) AS newest FROM customer_interactions "
    "GROUP BY customer_id) m ON m.customer_id=c.id "
    "WHERE COALESCE(m.newest, c.created_at) < datetime('now','-30 days') "
    "ORDER BY last_contact ASC, c.id ASC LIMIT 50";

inline constexpr const char* k_gone_quiet_reference =
    "SELECT c.id, c.name, c.company, c.email, c.phone, "
    "COALESCE((SELECT MAX(created_at) FROM customer_interactions ci WHERE ci.customer_id=c.id), c.created_at) "
    "AS last_contact "
    "FROM customers c "
    "WHERE COALESCE((SELECT MAX(created_at) FROM customer_interactions ci WHERE ci.customer_id=c.id), "
    "c.created_at) < datetime('now','-30 days') "
    "ORDER BY last_contact ASC LIMIT 50";

} // namespace crm::today_sql
