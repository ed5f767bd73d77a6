#include "core/commands/contact_window.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "core/commands/today.hpp"
#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/fold.hpp"
#include "core/records.hpp"
#include "core/sqlite.hpp"

namespace crm::commands {

namespace {

// The fields searched by their words (their places in the field table) in the order of a contact's
// searched text: those the row shows, then those it hides; after them, its details.
constexpr std::size_t k_word_fields = std::count_if(std::begin(k_contact_fields), std::end(k_contact_fields),
                                                    [](const ContactField& f) { return f.search == Search::words; });
constexpr std::size_t k_shown =
    std::count_if(std::begin(k_contact_fields), std::end(k_contact_fields),
                  [](const ContactField& f) { return f.search == Search::words && in_view(f, ContactView::list); });
constexpr std::array<std::size_t, k_word_fields> k_word_field_places = [] {
    std::array<std::size_t, k_word_fields> out{};
    std::size_t i = 0;
    for (const bool shown : {true, false}) {
        for (std::size_t f = 0; f < k_contact_field_count; ++f) {
            const ContactField& field = k_contact_fields[f];
            if (field.search == Search::words && in_view(field, ContactView::list) == shown) out[i++] = f;
        }
    }
    return out;
}();
// Every e-mail, phone and address the contact has besides the preferred ones the fields hold.
constexpr std::string_view k_details_searched = "details";
constexpr std::size_t k_searched_count = k_word_fields + 1;
// What found_in names for a part of the searched text.
constexpr std::string_view searched_name(std::size_t part) {
    return part < k_word_fields ? k_contact_fields[k_word_field_places[part]].key : k_details_searched;
}
// The index query's column of a searched field: its part of the searched text, after the id.
constexpr int searched_column(std::string_view key) {
    for (std::size_t part = 0; part < k_word_fields; ++part) {
        if (k_contact_fields[k_word_field_places[part]].key == key) return static_cast<int>(part) + 1;
    }
    throw "not searched by its words";
}
// The one field searched by its digits, and every value of its kind of details.
constexpr std::size_t k_digits_place = [] {
    std::size_t out = k_contact_field_count;
    for (std::size_t f = 0; f < k_contact_field_count; ++f) {
        if (k_contact_fields[f].search == Search::digits)
            out = out == k_contact_field_count ? f : k_contact_field_count + 1;
    }
    return out;
}();
static_assert(k_digits_place < k_contact_field_count, "one field is searched by its digits");
constexpr int k_digits_column = k_searched_count + 1, k_due_column = k_searched_count + 2,
              k_all_digits_column = k_searched_count + 3;
// Never in a folded text (controls fold to a space), so no word is found across two fields.
constexpr char k_field_break = '\x1f';

// The searched fields, then each value of a contact's details on a line of its own; the phones' apart, for their
// digits.
std::string make_index_sql() {
    const ContactField& digits = k_contact_fields[k_digits_place];
    std::string out = "SELECT id,";
    for (const std::size_t place : k_word_field_places) out.append(k_contact_fields[place].column).append(",");
    out += "(SELECT group_concat(value,char(10)) FROM contact_details d WHERE d.customer_id=customers.id AND NOT "
           "preferred),";
    out.append(digits.column).append(",").append(k_contact_fields[field_index("next_action")].column);
    out += ",(SELECT group_concat(value,char(10)) FROM contact_details d WHERE d.customer_id=customers.id AND kind='";
    return out.append(info(detail_kind_of(digits)).name).append("') FROM customers");
}
const std::string& index_sql() {
    static const std::string sql = make_index_sql();
    return sql;
}
// The newest note of reaching out of each contact.
const std::string k_last_contact_sql =
    "SELECT customer_id,MAX(created_at) FROM customer_interactions WHERE " + std::string(k_reached_out_sql);
// Only the contacts the triggers noted.
constexpr const char* k_noted = " WHERE id IN (SELECT id FROM temp.list_index_noted)";
constexpr const char* k_noted_interactions = " AND customer_id IN (SELECT id FROM temp.list_index_noted)";

// Every change this connection makes to a contact, its details or its log notes the contact's id.
constexpr const char* k_noting_sql = R"(
CREATE TEMP TABLE IF NOT EXISTS list_index_noted (id INTEGER PRIMARY KEY);
CREATE TEMP TRIGGER IF NOT EXISTS list_index_contact_added AFTER INSERT ON main.customers
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_contact_changed AFTER UPDATE ON main.customers
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (old.id), (new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_contact_deleted AFTER DELETE ON main.customers
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (old.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_detail_added AFTER INSERT ON main.contact_details
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (new.customer_id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_detail_changed AFTER UPDATE ON main.contact_details
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (old.customer_id), (new.customer_id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_detail_deleted AFTER DELETE ON main.contact_details
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (old.customer_id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_log_added AFTER INSERT ON main.customer_interactions
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (new.customer_id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_log_changed AFTER UPDATE ON main.customer_interactions
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (old.customer_id), (new.customer_id); END;
CREATE TEMP TRIGGER IF NOT EXISTS list_index_log_deleted AFTER DELETE ON main.customer_interactions
BEGIN INSERT OR IGNORE INTO list_index_noted VALUES (old.customer_id); END;
)";

// The last word of a folded name; the whole name for one of spaces only.
std::string_view last_word(std::string_view name_key) {
    const std::size_t end = name_key.find_last_not_of(' ');
    if (end == std::string_view::npos) return name_key;
    const std::size_t space = name_key.rfind(' ', end);
    const std::size_t begin = space == std::string_view::npos ? 0 : space + 1;
    return name_key.substr(begin, end + 1 - begin);
}

bool by_name(const ContactIndex::Entry& a, const ContactIndex::Entry& b) {
    const int c = a.name_key.compare(b.name_key);
    return c != 0 ? c < 0 : a.id < b.id;
}

// Whether a comes before b in the list sorted so. Every order ends in the id: no two rows tie.
bool sorts_before(ListSort sort, const ContactIndex::Entry& a, const ContactIndex::Entry& b) {
    switch (sort) {
    case ListSort::name: return by_name(a, b);
    case ListSort::last_name: {
        // By the last word, then the whole name (a word before every longer word it begins).
        const int c = last_word(a.name_key).compare(last_word(b.name_key));
        return c != 0 ? c < 0 : by_name(a, b);
    }
    case ListSort::follow_up: {
        const bool ha = !a.next_action.empty(), hb = !b.next_action.empty();
        if (ha != hb) return ha;
        const int c = a.next_action.compare(b.next_action);
        return c != 0 ? c < 0 : by_name(a, b);
    }
    case ListSort::last_contact: {
        const int c = a.last_contact.compare(b.last_contact);
        return c != 0 ? c < 0 : by_name(a, b);
    }
    case ListSort::recent: return a.id > b.id;
    }
    return false;
}

const std::string& row_sql() {
    static const std::string sql = "SELECT " + column_list(ContactView::list) + " FROM customers WHERE id=?1";
    return sql;
}

bool holds(std::string_view text, const std::string& word) { return text.find(word) != std::string_view::npos; }

bool holds_all(std::string_view searched, const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(), [&](const std::string& word) { return holds(searched, word); });
}

// A contact's searched text cut into its fields.
std::array<std::string_view, k_searched_count> fields_of(std::string_view searched) {
    std::array<std::string_view, k_searched_count> out;
    for (std::size_t f = 0; f + 1 < out.size(); ++f) {
        const std::size_t end = searched.find(k_field_break);
        out[f] = searched.substr(0, end);
        searched.remove_prefix(end + 1);
    }
    out.back() = searched;
    return out;
}

// Whether every row that holds all of words holds all of earlier too: each earlier word is part of a word now.
bool narrows(const std::vector<std::string>& words, const std::vector<std::string>& earlier) {
    return std::all_of(earlier.begin(), earlier.end(), [&](const std::string& e) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return holds(w, e); });
    });
}

} // namespace

ListFilter list_filter_from(const std::string& text) {
    if (text == "all") return ListFilter::all;
    if (text == "due") return ListFilter::due;
    if (text == "quiet") return ListFilter::quiet;
    throw CommandError("invalid args `filter` for command `list_window`: unknown variant `" + text +
                       "`, expected `all`, `due` or `quiet`");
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

void ContactIndex::refresh(sql::Connection& conn) {
    Stamp now;
    now.generation = m_generation.load();
    auto version = conn.prepare("PRAGMA data_version");
    version.step();
    now.data_version = version.read_int(0);
    now.changes = conn.total_changes();
    if (m_made && now == m_stamp) return;
    auto noting = conn.prepare("SELECT count(*) FROM sqlite_temp_master WHERE name='list_index_noted'");
    noting.step();
    const bool noted = noting.read_int(0) == 1;
    // Another connection's commit, a file restored, or changes made before the noting began: made again.
    const bool replaced = m_replaced.exchange(false);
    const bool again = !m_made || !noted || replaced || now.data_version != m_stamp.data_version;
    if (!noted) conn.execute_batch(k_noting_sql);
    if (again || !update(conn)) make(conn);
    conn.execute("DELETE FROM temp.list_index_noted");
    m_recent.clear();
    m_made = true;
    m_stamp = now;
    m_stamp.changes = conn.total_changes(); // after the noted ids were cleared
}

ContactIndex::Entry ContactIndex::read_entry(const sql::Statement& stmt) {
    Entry e;
    e.id = stmt.read_int(0);
    std::string searched;
    for (std::size_t f = 0; f < k_searched_count; ++f) {
        if (f > 0) searched += k_field_break;
        searched += fold_for_search(stmt.text_view(static_cast<int>(f) + 1));
    }
    // The phone's digits, then each of the contact's phones' apart, so no number is found across two.
    std::string digits = digits_of(stmt.text_view(k_digits_column));
    std::string_view phones = stmt.text_view(k_all_digits_column);
    while (!phones.empty()) {
        const std::size_t end = std::min(phones.find('\n'), phones.size());
        digits += k_field_break;
        digits += digits_of(phones.substr(0, end));
        phones.remove_prefix(std::min(end + 1, phones.size()));
    }
    e.slot = m_searched.add(searched);
    m_digits.add(digits); // the same slot: the two columns are only ever added to together
    e.next_action = stmt.text_view(k_due_column);
    e.name_key =
        fold_for_sort(shown_name(stmt.text_view(searched_column("name")), stmt.text_view(searched_column("company"))));
    return e;
}

void ContactIndex::make(sql::Connection& conn) {
    m_entries.clear();
    m_searched.clear();
    m_digits.clear();
    m_have_last_contact = false;
    for (bool& have : m_have_order) have = false;
    auto stmt = conn.prepare(index_sql() + " ORDER BY id");
    while (stmt.step()) m_entries.push_back(read_entry(stmt));
    m_entries.shrink_to_fit();
    own_slots_in_order();
    m_due = std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.next_action.empty(); });
}

void ContactIndex::compact() {
    TextColumn searched, digits;
    for (Entry& e : m_entries) {
        const TextColumn::Slot slot = searched.add(m_searched.text(e.slot));
        digits.add(m_digits.text(e.slot));
        e.slot = slot;
    }
    m_searched = std::move(searched);
    m_digits = std::move(digits);
    own_slots_in_order();
}

void ContactIndex::own_slots_in_order() {
    m_owner.resize(m_entries.size());
    std::iota(m_owner.begin(), m_owner.end(), 0u);
    m_unowned_bytes = 0;
}

bool ContactIndex::update(sql::Connection& conn) {
    std::vector<std::int64_t> noted;
    {
        auto stmt = conn.prepare("SELECT id FROM temp.list_index_noted ORDER BY id");
        while (stmt.step()) noted.push_back(stmt.read_int(0));
    }
    if (noted.empty()) return true;
    if (noted.size() > m_entries.size() / 4 + 64) return false; // an import: making it again costs less

    // The noted contacts as they are now (those deleted are absent), by id.
    std::vector<Entry> fresh;
    {
        auto stmt = conn.prepare(index_sql() + k_noted + " ORDER BY id");
        while (stmt.step()) fresh.push_back(read_entry(stmt));
    }
    if (m_have_last_contact) {
        std::vector<std::pair<std::int64_t, std::string>> last;
        auto stmt = conn.prepare(k_last_contact_sql + k_noted_interactions + " GROUP BY customer_id");
        while (stmt.step()) last.emplace_back(stmt.read_int(0), std::string(stmt.text_view(1)));
        std::sort(last.begin(), last.end());
        for (Entry& e : fresh) {
            auto it = std::lower_bound(last.begin(), last.end(), std::make_pair(e.id, std::string()));
            if (it != last.end() && it->first == e.id) e.last_contact = std::move(it->second);
        }
    }

    // Merge by id: the untouched entries move to their new places, the noted ones are replaced.
    std::vector<std::uint32_t> moved(m_entries.size(), k_no_owner);
    std::vector<std::uint32_t> added; // the fresh entries' places
    std::vector<Entry> next;
    next.reserve(m_entries.size() + fresh.size());
    std::size_t old = 0, f = 0;
    auto is_noted = [&](std::int64_t id) { return std::binary_search(noted.begin(), noted.end(), id); };
    while (old < m_entries.size() || f < fresh.size()) {
        if (old < m_entries.size() && is_noted(m_entries[old].id)) {
            const TextColumn::Slot slot = m_entries[old++].slot;
            m_unowned_bytes += m_searched.text(slot).size() + m_digits.text(slot).size() + 2;
        } else if (f < fresh.size() && (old == m_entries.size() || fresh[f].id < m_entries[old].id)) {
            added.push_back(static_cast<std::uint32_t>(next.size()));
            next.push_back(std::move(fresh[f++]));
        } else {
            moved[old] = static_cast<std::uint32_t>(next.size());
            next.push_back(std::move(m_entries[old++]));
        }
    }
    m_entries = std::move(next);
    m_due = std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.next_action.empty(); });
    for (std::uint32_t& owner : m_owner) {
        if (owner != k_no_owner) owner = moved[owner];
    }
    m_owner.resize(m_searched.slots(), k_no_owner);
    for (std::uint32_t i : added) m_owner[m_entries[i].slot] = i;
    // Once the texts no contact owns outweigh those owned, the columns are made again without them.
    if (m_unowned_bytes > (m_searched.bytes() + m_digits.bytes()) / 2) compact();

    // Each order made keeps its untouched rows in their order; the fresh ones are merged in.
    for (std::size_t which = 0; which < std::size(m_orders); ++which) {
        if (!m_have_order[which]) continue;
        const auto sort = static_cast<ListSort>(which);
        const auto before = [&](std::uint32_t a, std::uint32_t b) {
            return sorts_before(sort, m_entries[a], m_entries[b]);
        };
        std::vector<std::uint32_t> kept;
        kept.reserve(m_entries.size());
        for (std::uint32_t i : m_orders[which]) {
            if (moved[i] != k_no_owner) kept.push_back(moved[i]);
        }
        std::vector<std::uint32_t> in = added;
        std::sort(in.begin(), in.end(), before);
        m_orders[which].resize(kept.size() + in.size());
        std::merge(kept.begin(), kept.end(), in.begin(), in.end(), m_orders[which].begin(), before);
    }
    return true;
}

void ContactIndex::read_last_contacts(sql::Connection& conn) {
    std::vector<std::pair<std::int64_t, std::string>> last;
    auto stmt = conn.prepare(k_last_contact_sql + " GROUP BY customer_id");
    while (stmt.step()) last.emplace_back(stmt.read_int(0), std::string(stmt.text_view(1)));
    std::sort(last.begin(), last.end());
    for (Entry& e : m_entries) {
        auto it = std::lower_bound(last.begin(), last.end(), std::make_pair(e.id, std::string()));
        e.last_contact = it != last.end() && it->first == e.id ? std::move(it->second) : std::string();
    }
}

const std::vector<std::uint32_t>& ContactIndex::order(sql::Connection& conn, ListSort sort) {
    const auto which = static_cast<std::size_t>(sort);
    std::vector<std::uint32_t>& out = m_orders[which];
    if (m_have_order[which]) return out;
    if (sort == ListSort::last_contact && !m_have_last_contact) {
        read_last_contacts(conn);
        m_have_last_contact = true;
    }
    out.resize(m_entries.size());
    std::iota(out.begin(), out.end(), 0u);
    const auto& es = m_entries;
    std::sort(out.begin(), out.end(),
              [&es, sort](std::uint32_t a, std::uint32_t b) { return sorts_before(sort, es[a], es[b]); });
    m_have_order[which] = true;
    return out;
}

// By entry: whether every word is in one of its fields (each in any), or its phones' digits hold the typed digits.
std::vector<char> ContactIndex::found_everywhere(const std::vector<std::string>& words,
                                                 const std::string& digits) const {
    std::vector<char> found(m_entries.size(), words.empty());
    const auto owner_of = [&](TextColumn::Slot slot) { return slot < m_owner.size() ? m_owner[slot] : k_no_owner; };
    if (!words.empty()) {
        // The longest word is looked for everywhere, the others only in the texts that hold it.
        const auto longest = std::max_element(
            words.begin(), words.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        std::vector<std::string> others;
        for (auto it = words.begin(); it != words.end(); ++it) {
            if (it != longest) others.push_back(*it);
        }
        m_searched.find_all(*longest, [&](TextColumn::Slot slot) {
            const std::uint32_t owner = owner_of(slot);
            if (owner != k_no_owner && holds_all(m_searched.text(slot), others)) found[owner] = 1;
        });
    }
    if (!digits.empty()) {
        m_digits.find_all(digits, [&](TextColumn::Slot slot) {
            const std::uint32_t owner = owner_of(slot);
            if (owner != k_no_owner) found[owner] = 1;
        });
    }
    return found;
}

const std::vector<std::uint32_t>& ContactIndex::matches(sql::Connection& conn, const WindowQuery& query) {
    // The Follow-ups tab lists the soonest first in place of the name; another sort chosen holds there too.
    const ListSort sort =
        query.filter == ListFilter::due && query.sort == ListSort::name ? ListSort::follow_up : query.sort;
    const std::string key =
        std::to_string(static_cast<int>(query.filter)) + std::to_string(static_cast<int>(sort)) + '\0' + query.search;
    for (const Matched& m : m_recent) {
        if (m.key == key) return m.rows;
    }
    Matched now;
    now.key = key;
    now.words = search_words(query.search);
    const std::string digits = is_phone_like(query.search) ? digits_of(query.search) : std::string();
    now.by_words = digits.empty();
    // Gone quiet lists them in Today's order, the furthest past their rhythm first, whatever the sort.
    std::vector<std::uint32_t> quiet;
    if (query.filter == ListFilter::quiet) {
        std::unordered_map<std::int64_t, std::uint32_t> place;
        for (std::uint32_t i = 0; i < m_entries.size(); ++i) place.emplace(m_entries[i].id, i);
        for (const std::int64_t id : today::gone_quiet_ids(conn, today::read_clock(conn))) {
            const auto found = place.find(id);
            if (found != place.end()) quiet.push_back(found->second);
        }
    }
    // A search that only adds letters or words to an earlier one of the same tab and sort keeps
    // some of that one's rows, in the same order: only those are looked at.
    const std::vector<std::uint32_t>* from = query.filter == ListFilter::quiet ? &quiet : &order(conn, sort);
    for (const Matched& m : m_recent) {
        if (now.by_words && m.by_words && m.key.compare(0, 2, key, 0, 2) == 0 && narrows(now.words, m.words) &&
            m.rows.size() < from->size()) {
            from = &m.rows;
        }
    }
    const bool searching = !now.words.empty() || !digits.empty();
    // Among a narrowed search's few rows a find in each row's text costs less than a pass over every one.
    const bool everywhere = searching && (!now.by_words || from->size() > m_entries.size() / 8);
    const std::vector<char> found = everywhere ? found_everywhere(now.words, digits) : std::vector<char>();
    for (std::uint32_t i : *from) {
        const Entry& e = m_entries[i];
        if (query.filter == ListFilter::due && e.next_action.empty()) continue;
        if (everywhere ? !found[i] : searching && !holds_all(m_searched.text(e.slot), now.words)) continue;
        now.rows.push_back(i);
    }
    if (m_recent.size() == k_recent_searches) m_recent.pop_front();
    m_recent.push_back(std::move(now));
    return m_recent.back().rows;
}

namespace {

void check_range(const WindowQuery& query) {
    if (query.offset < 0) throw CommandError("invalid args `offset` for command `list_window`: below 0");
    if (query.limit < 0 || query.limit > k_window_max_rows) {
        throw CommandError("invalid args `limit` for command `list_window`: not between 0 and " +
                           std::to_string(k_window_max_rows));
    }
}

// One row of the list in its item form; false when the contact is not in the store.
template <class FoundIn>
bool write_row(sql::Statement& stmt, std::int64_t id, JsonWriter& out, FoundIn found_in) {
    stmt.reset();
    stmt.bind(1, id);
    if (!stmt.step()) return false;
    out.begin_object();
    write_contact_members(out, stmt, ContactView::list);
    out.key("found_in").begin_array();
    found_in();
    out.end_array();
    out.end_object();
    return true;
}

} // namespace

void ContactIndex::write_window(AppState& db, const WindowQuery& query, JsonWriter& out) {
    check_range(query);
    const std::lock_guard<std::mutex> guard(m_mutex);
    // The index is brought up to date and the rows are read under one hold of the connection,
    // so that no write comes between them: an answer is never torn.
    db.with_connection([&](sql::Connection& conn) {
        refresh(conn);
        const std::vector<std::uint32_t>& matched = matches(conn, query);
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
            auto stmt = conn.prepare(row_sql());
            for (std::int64_t i = query.offset; i < end; ++i) {
                const Entry& e = m_entries[matched[static_cast<std::size_t>(i)]];
                write_row(stmt, e.id, out, [&] {
                    const std::string_view searched = m_searched.text(e.slot);
                    const auto fields = fields_of(searched);
                    const std::string_view shown = searched.substr(0, fields[k_shown - 1].end() - searched.begin());
                    for (std::size_t f = k_shown; f < k_searched_count; ++f) {
                        const std::string_view hidden = fields[f];
                        for (const std::string& word : words) {
                            if (!holds(shown, word) && holds(hidden, word)) {
                                out.string(searched_name(f));
                                break;
                            }
                        }
                    }
                });
            }
        }
        out.end_array();
        out.end_object();
    });
}

void ContactIndex::write_first_window(AppState& db, JsonWriter& out) {
    const WindowQuery query;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_made) {
            // Made already: kept up to date and answered from, as any other query.
        } else {
            db.with_connection([&](sql::Connection& conn) {
                struct Name {
                    std::string key;
                    std::int64_t id;
                    bool operator<(const Name& o) const { return key != o.key ? key < o.key : id < o.id; }
                };
                std::vector<Name> names;
                std::int64_t due = 0;
                auto stmt =
                    conn.prepare("SELECT id,name,next_action IS NOT NULL AND next_action<>'',company FROM customers");
                while (stmt.step()) {
                    names.push_back(
                        Name{fold_for_sort(shown_name(stmt.text_view(1), stmt.text_view(3))), stmt.read_int(0)});
                    due += stmt.read_int(2);
                }
                const auto first = names.begin() + std::min<std::ptrdiff_t>(query.limit, std::ssize(names));
                std::partial_sort(names.begin(), first, names.end());
                out.begin_object();
                out.field("all", static_cast<std::int64_t>(names.size()));
                out.field("due", due);
                out.field("matched", static_cast<std::int64_t>(names.size()));
                out.field("offset", query.offset);
                out.key("rows").begin_array();
                auto row = conn.prepare(row_sql());
                for (auto it = names.begin(); it != first; ++it) write_row(row, it->id, out, [] {});
                out.end_array();
                out.end_object();
            });
            return;
        }
    }
    write_window(db, query, out);
}

} // namespace crm::commands
