#include "contact_window.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <type_traits>

#include "error.hpp"
#include "fields.hpp"
#include "fold.hpp"
#include "sqlite.hpp"

namespace crm::commands {

namespace {

// The searched fields in the order of Entry::text: the four the row shows, then those it hides ("details":
// every e-mail, phone and address the contact has besides the preferred ones the fields hold).
constexpr std::string_view k_searched[] = {"name",  "company", "email",           "tags",
                                           "address", "notes", "next_action_note", "details"};
static_assert(std::size(k_searched) == std::extent_v<decltype(ContactIndex::Entry::ends)>);
constexpr std::size_t k_shown = 4;
// Never in a folded text (controls fold to a space), so no word is found across two fields.
constexpr char k_field_break = '\x1f';

// Each value of a contact's details on a line of its own; the phones' apart, for their digits.
constexpr const char* k_index_sql =
    "SELECT id,name,company,email,tags,address,notes,next_action_note,"
    "(SELECT group_concat(value,char(10)) FROM contact_details d WHERE d.customer_id=customers.id AND NOT preferred),"
    "phone,next_action,"
    "(SELECT group_concat(value,char(10)) FROM contact_details d WHERE d.customer_id=customers.id AND kind='phone') "
    "FROM customers";
constexpr const char* k_last_contact_sql =
    "SELECT customer_id,MAX(created_at) FROM customer_interactions GROUP BY customer_id";

const std::string& row_sql() {
    static const std::string sql = "SELECT " + column_list(ContactView::list) + " FROM customers WHERE id=?1";
    return sql;
}

std::string_view field_text(const ContactIndex::Entry& e, std::size_t field) {
    const std::size_t begin = field == 0 ? 0 : e.ends[field - 1] + 1;
    return std::string_view(e.text).substr(begin, e.ends[field] - begin);
}

bool holds(std::string_view text, const std::string& word) { return text.find(word) != std::string_view::npos; }

// Whether every word is in one of the fields (each in any), or the phone's digits hold the typed digits.
bool entry_matches(const ContactIndex::Entry& e, const std::vector<std::string>& words, const std::string& digits) {
    if (!digits.empty() && holds(e.digits, digits)) return true;
    for (const std::string& word : words) {
        if (!holds(e.text, word)) return false;
    }
    return true;
}

// Whether every row that holds all of words holds all of earlier too: each earlier word is part of a word now.
bool narrows(const std::vector<std::string>& words, const std::vector<std::string>& earlier) {
    return std::all_of(earlier.begin(), earlier.end(), [&](const std::string& e) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return holds(w, e); });
    });
}

std::string last_word_key(const std::string& name_key) {
    std::size_t end = name_key.find_last_not_of(' ');
    if (end == std::string::npos) return name_key;
    const std::size_t space = name_key.rfind(' ', end);
    const std::size_t begin = space == std::string::npos ? 0 : space + 1;
    return name_key.substr(begin, end + 1 - begin) + '\x01' + name_key;
}

} // namespace

ListFilter list_filter_from(const std::string& text) {
    if (text == "all") return ListFilter::all;
    if (text == "due") return ListFilter::due;
    throw CommandError("invalid args `filter` for command `list_window`: unknown variant `" + text +
                       "`, expected `all` or `due`");
}

ListSort list_sort_from(const std::string& text) {
    if (text == "name") return ListSort::name;
    if (text == "last_name") return ListSort::last_name;
    if (text == "follow_up") return ListSort::follow_up;
    if (text == "last_contact") return ListSort::last_contact;
    if (text == "recent") return ListSort::recent;
    throw CommandError("invalid args `sort` for command `list_window`: unknown variant `" + text +
                       "`, expected `name`, `last_name`, `follow_up`, `last_contact` or `recent`");
}

void ContactIndex::refresh(AppState& db) {
    db.with_connection([this](sql::Connection& conn) {
        Stamp now;
        now.generation = m_generation.load();
        auto version = conn.prepare("PRAGMA data_version");
        version.step();
        now.data_version = version.read_int(0);
        now.changes = sqlite3_total_changes64(conn.handle());
        if (now == m_stamp) return;
        m_stamp = now;
        m_entries.clear();
        m_due = 0;
        m_have_last_contact = false;
        for (bool& have : m_have_order) have = false;
        m_recent.clear();

        auto stmt = conn.prepare(k_index_sql);
        std::string scratch;
        while (stmt.step()) {
            Entry e;
            e.id = stmt.read_int(0);
            for (std::size_t f = 0; f < std::size(k_searched); ++f) {
                if (f > 0) e.text += k_field_break;
                e.text += fold_for_search(stmt.text_view(static_cast<int>(f) + 1));
                e.ends[f] = static_cast<std::uint32_t>(e.text.size());
            }
            // The phone's digits, then each of the contact's phones' apart, so no number is found across two.
            e.digits = digits_of(stmt.text_view(9));
            std::string_view phones = stmt.text_view(11);
            while (!phones.empty()) {
                const std::size_t end = std::min(phones.find('\n'), phones.size());
                e.digits += k_field_break;
                e.digits += digits_of(phones.substr(0, end));
                phones.remove_prefix(std::min(end + 1, phones.size()));
            }
            e.next_action = stmt.text_view(10);
            if (!e.next_action.empty()) ++m_due;
            e.name_key = fold_for_sort(stmt.text_view(1));
            e.text.shrink_to_fit();
            m_entries.push_back(std::move(e));
        }
        m_entries.shrink_to_fit();
    });
}

const std::vector<std::uint32_t>& ContactIndex::order(AppState& db, ListSort sort) {
    const auto which = static_cast<std::size_t>(sort);
    std::vector<std::uint32_t>& out = m_orders[which];
    if (m_have_order[which]) return out;
    if (sort == ListSort::last_contact && !m_have_last_contact) {
        db.with_connection([this](sql::Connection& conn) {
            std::vector<std::pair<std::int64_t, std::string>> last;
            auto stmt = conn.prepare(k_last_contact_sql);
            while (stmt.step()) last.emplace_back(stmt.read_int(0), std::string(stmt.text_view(1)));
            std::sort(last.begin(), last.end());
            for (Entry& e : m_entries) {
                auto it = std::lower_bound(last.begin(), last.end(), std::make_pair(e.id, std::string()));
                e.last_contact = it != last.end() && it->first == e.id ? std::move(it->second) : std::string();
            }
        });
        m_have_last_contact = true;
    }
    out.resize(m_entries.size());
    std::iota(out.begin(), out.end(), 0u);
    const auto& es = m_entries;
    auto by_name = [&es](std::uint32_t a, std::uint32_t b) {
        const int c = es[a].name_key.compare(es[b].name_key);
        return c != 0 ? c < 0 : es[a].id < es[b].id;
    };
    switch (sort) {
    case ListSort::name:
        std::sort(out.begin(), out.end(), by_name);
        break;
    case ListSort::last_name: {
        std::vector<std::string> keys(es.size());
        for (std::size_t i = 0; i < es.size(); ++i) keys[i] = last_word_key(es[i].name_key);
        std::sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = keys[a].compare(keys[b]);
            return c != 0 ? c < 0 : es[a].id < es[b].id;
        });
        break;
    }
    case ListSort::follow_up:
        std::sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
            const bool ha = !es[a].next_action.empty(), hb = !es[b].next_action.empty();
            if (ha != hb) return ha;
            const int c = es[a].next_action.compare(es[b].next_action);
            return c != 0 ? c < 0 : by_name(a, b);
        });
        break;
    case ListSort::last_contact:
        std::sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = es[a].last_contact.compare(es[b].last_contact);
            return c != 0 ? c < 0 : by_name(a, b);
        });
        break;
    case ListSort::recent:
        std::sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) { return es[a].id > es[b].id; });
        break;
    }
    m_have_order[which] = true;
    return out;
}

const std::vector<std::uint32_t>& ContactIndex::matches(AppState& db, const WindowQuery& query) {
    // The Follow-ups tab lists the soonest first in place of the name; another sort chosen holds there too.
    const ListSort sort = query.filter == ListFilter::due && query.sort == ListSort::name ? ListSort::follow_up
                                                                                          : query.sort;
    const std::string key = std::to_string(static_cast<int>(query.filter)) + std::to_string(static_cast<int>(sort)) +
                            '\0' + query.search;
    for (const Matched& m : m_recent) {
        if (m.key == key) return m.rows;
    }
    Matched now;
    now.key = key;
    now.words = search_words(query.search);
    const std::string digits = is_phone_like(query.search) ? digits_of(query.search) : std::string();
    now.by_words = digits.empty();
    // A search that only adds letters or words to an earlier one of the same tab and sort keeps
    // some of that one's rows, in the same order: only those are looked at.
    const std::vector<std::uint32_t>* from = &order(db, sort);
    for (const Matched& m : m_recent) {
        if (now.by_words && m.by_words && m.key.compare(0, 2, key, 0, 2) == 0 && narrows(now.words, m.words) &&
            m.rows.size() < from->size()) {
            from = &m.rows;
        }
    }
    for (std::uint32_t i : *from) {
        const Entry& e = m_entries[i];
        if (query.filter == ListFilter::due && e.next_action.empty()) continue;
        if (!now.words.empty() || !digits.empty()) {
            if (!entry_matches(e, now.words, digits)) continue;
        }
        now.rows.push_back(i);
    }
    if (m_recent.size() == k_recent_searches) m_recent.pop_front();
    m_recent.push_back(std::move(now));
    return m_recent.back().rows;
}

void ContactIndex::write_window(AppState& db, const WindowQuery& query, JsonWriter& out) {
    if (query.offset < 0) throw CommandError("invalid args `offset` for command `list_window`: below 0");
    if (query.limit < 0 || query.limit > k_window_max_rows) {
        throw CommandError("invalid args `limit` for command `list_window`: not between 0 and " +
                           std::to_string(k_window_max_rows));
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    refresh(db);
    const std::vector<std::uint32_t>& matched = matches(db, query);
    const std::vector<std::string> words = search_words(query.search);

    out.begin_object();
    out.field("all", static_cast<std::int64_t>(m_entries.size()));
    out.field("due", m_due);
    out.field("matched", static_cast<std::int64_t>(matched.size()));
    out.field("offset", query.offset);
    if (query.reveal) {
        std::int64_t place = -1;
        for (std::size_t i = 0; i < matched.size(); ++i) {
            if (m_entries[matched[i]].id == *query.reveal) {
                place = static_cast<std::int64_t>(i);
                break;
            }
        }
        out.field("place", place);
    }
    out.key("rows").begin_array();
    const auto size = static_cast<std::int64_t>(matched.size());
    const std::int64_t end = std::min(size, query.offset + query.limit);
    if (query.offset < end) {
        db.with_connection([&](sql::Connection& conn) {
            auto stmt = conn.prepare(row_sql());
            for (std::int64_t i = query.offset; i < end; ++i) {
                const Entry& e = m_entries[matched[static_cast<std::size_t>(i)]];
                stmt.reset();
                stmt.bind(1, e.id);
                if (!stmt.step()) continue; // deleted by another program since the index was made
                out.begin_object();
                write_contact_members(out, stmt, ContactView::list);
                out.key("found_in").begin_array();
                const std::string_view shown = std::string_view(e.text).substr(0, e.ends[k_shown - 1]);
                for (std::size_t f = k_shown; f < std::size(k_searched); ++f) {
                    const std::string_view hidden = field_text(e, f);
                    for (const std::string& word : words) {
                        if (!holds(shown, word) && holds(hidden, word)) {
                            out.string(k_searched[f]);
                            break;
                        }
                    }
                }
                out.end_array();
                out.end_object();
            }
        });
    }
    out.end_array();
    out.end_object();
}

} // namespace crm::commands
