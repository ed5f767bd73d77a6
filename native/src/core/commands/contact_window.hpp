#pragma once

// The contact list a window at a time: the page asks for the rows in view
// (by offset and limit) for its search text, tab and sort, with the counts
// that its scroll range and tabs need, instead of holding every contact.
// Searching, filtering and sorting run here over an index of the list (each
// contact's searched texts folded, and its sort keys) made when first asked
// for. Afterwards the index is brought up to date in place: triggers of the
// store's connection (temporary, never in the file) note every contact that
// this connection's writes touch, and only those contacts are read again. A
// commit by another connection, or a file restored under the connection,
// makes it again. One index per connection: the triggers' notes are read once.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/text_column.hpp"
#include "core/json_writer.hpp"
#include "core/store.hpp"

namespace crm::commands {

// all: every contact; due: those with a follow-up; quiet: those gone quiet, in Today's order.
enum class ListFilter { all, due, quiet };
// name: by the whole name; last_name: by its last word; follow_up: the soonest
// follow-up first, contacts without one last; last_contact: the longest
// without contact first (never contacted before them); recent: newest first.
enum class ListSort { name, last_name, follow_up, last_contact, recent };

inline constexpr std::int64_t k_window_max_rows = 500;
// The rows a list window holds when none are asked for: the first answer's.
inline constexpr std::int64_t k_window_rows = 100;

struct WindowQuery {
    std::string search;
    ListFilter filter = ListFilter::all;
    ListSort sort = ListSort::name;
    std::int64_t offset = 0;
    std::int64_t limit = k_window_rows;
    // A contact whose place in the matched list the answer gives ("place", -1 when not in it).
    std::optional<std::int64_t> reveal;
};

// Decode the page's words for the tab and the sort; throw CommandError for any other.
ListFilter list_filter_from(const std::string& text);
ListSort list_sort_from(const std::string& text);

class ContactIndex {
public:
    // Writes {"all":N,"due":N,"matched":N,"offset":N,"rows":[...]} (and "place" when asked):
    // the counts of every contact and of those with a follow-up (neither narrowed by the
    // search or the tab), the number of rows the search and tab keep, and the rows from offset
    // in the list's item form, each with "found_in": the row's hidden fields ("address",
    // "notes", "next_action_note") that hold a searched word no shown field holds.
    void write_window(AppState& db, const WindowQuery& query, JsonWriter& out);
    // The answer to a query left at its defaults (the first rows of the whole list by name),
    // the same as write_window's. While the index is not made it is not made for this: only
    // the names are read and the first rows picked, which costs a tenth of making it.
    void write_first_window(AppState& db, JsonWriter& out);

    // Called after any command that may have changed the store.
    void store_may_have_changed() { ++m_generation; }
    // Called after the store's file was replaced under its connection: the index is made again.
    void store_replaced() {
        m_replaced = true;
        ++m_generation;
    }

    // One contact: its searched texts and its phones' digits are in the index's columns, at its slot.
    struct Entry {
        std::int64_t id = 0;
        TextColumn::Slot slot = 0;
        std::string next_action;  // the follow-up's date
        std::string name_key;     // the name folded for sorting
        std::string last_contact; // read when the list is first sorted by it
    };
    struct Stamp {
        std::uint64_t generation = 0;
        std::int64_t data_version = -1;
        std::int64_t changes = -1;
        bool operator==(const Stamp&) const = default;
    };

private:
    // With the store's connection held: the index as the store is now.
    void refresh(sql::Connection& conn);
    void make(sql::Connection& conn);
    // Reads again the contacts noted by the triggers; false when too many changed to be worth it.
    bool update(sql::Connection& conn);
    void read_last_contacts(sql::Connection& conn);
    Entry read_entry(const sql::Statement& stmt);
    // The columns again in the entries' order, without the texts of contacts since changed.
    void compact();
    // Each entry owns the slot of its place, as when the columns were made in the entries' order.
    void own_slots_in_order();
    std::vector<char> found_everywhere(const std::vector<std::string>& words, const std::string& digits) const;
    const std::vector<std::uint32_t>& order(sql::Connection& conn, ListSort sort);
    const std::vector<std::uint32_t>& matches(sql::Connection& conn, const WindowQuery& query);

    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<bool> m_replaced{false};
    bool m_made = false;
    Stamp m_stamp;
    std::vector<Entry> m_entries; // by id
    // Each contact's searched texts folded, with a field break between two; and its phones' digits, each
    // phone's apart. A text changed is added anew: its old slot has no owner until the columns are compacted.
    TextColumn m_searched, m_digits;
    std::vector<std::uint32_t> m_owner; // by slot: the entry's place, or k_no_owner
    static constexpr std::uint32_t k_no_owner = UINT32_MAX;
    std::size_t m_unowned_bytes = 0;
    std::int64_t m_due = 0;
    bool m_have_last_contact = false;
    std::vector<std::uint32_t> m_orders[5];
    bool m_have_order[5] = {};
    // The latest searches' answers, newest last: kept while only the window moves, found again
    // when a letter typed is erased, and narrowed when one is added.
    struct Matched {
        std::string key;
        std::vector<std::string> words;
        bool by_words = true; // no phone number's digits searched
        std::vector<std::uint32_t> rows;
    };
    static constexpr std::size_t k_recent_searches = 8;
    std::deque<Matched> m_recent;
};

} // namespace crm::commands
