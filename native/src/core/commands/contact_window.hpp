#pragma once

// The contact list a window at a time: the page asks for the rows in view
// (by offset and limit) for its search text, tab and sort, with the counts
// that its scroll range and tabs need, instead of holding every contact.
// Searching, filtering and sorting run here over an index of the list (each
// contact's searched texts folded, and its sort keys) made when first asked
// for and made again once the store has changed.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json_writer.hpp"
#include "store.hpp"

namespace crm::commands {

enum class ListFilter { all, due };
// name: by the whole name; last_name: by its last word; follow_up: the soonest
// follow-up first, contacts without one last; last_contact: the longest
// without contact first (never contacted before them); recent: newest first.
enum class ListSort { name, last_name, follow_up, last_contact, recent };

inline constexpr std::int64_t k_window_max_rows = 500;

struct WindowQuery {
    std::string search;
    ListFilter filter = ListFilter::all;
    ListSort sort = ListSort::name;
    std::int64_t offset = 0;
    std::int64_t limit = 100;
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

    // Called after any command that may have changed the store.
    void store_may_have_changed() { ++m_generation; }

    // One contact: its searched texts folded and joined by k_field_break, each field's end in text.
    struct Entry {
        std::int64_t id = 0;
        std::string text;
        std::uint32_t ends[8] = {};
        std::string digits;
        std::string next_action;
        std::string last_contact;
        std::string name_key;
    };
    struct Stamp {
        std::uint64_t generation = 0;
        std::int64_t data_version = -1;
        std::int64_t changes = -1;
        bool operator==(const Stamp&) const = default;
    };

private:
    void refresh(AppState& db);
    const std::vector<std::uint32_t>& order(AppState& db, ListSort sort);
    const std::vector<std::uint32_t>& matches(AppState& db, const WindowQuery& query);

    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_generation{0};
    Stamp m_stamp;
    std::vector<Entry> m_entries;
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
