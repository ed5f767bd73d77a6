#pragma once

// What a CardDAV server's XML replies say (a WebDAV multistatus), read with
// libxml2's push parser as the reply arrives: no network access, no entity
// declared by the reply, no tree of the document. What one reply may make
// this program hold is bounded whatever the server sends: its elements and
// their depth, each value's length, each card's. Only properties under a
// 200 propstat are taken.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace crm::sync {

// The most entries one reply may list: a 10,000-card book lists 10,001.
inline constexpr std::size_t k_max_entries = 200000;
// The most elements one reply may hold (a listing's entry has about eight),
// and how deep they may nest (a multistatus's deepest property is six down).
inline constexpr std::size_t k_max_elements = 20 * k_max_entries;
inline constexpr std::size_t k_max_depth = 32;
// The most of a value (an href, ETag, name or token) that is kept: one past
// it, so that a value beyond is known to be too long.
inline constexpr std::size_t k_max_value_bytes = std::size_t{64} << 10;
// The largest card this program holds; of a larger one only its beginning
// is kept, where its name is.
inline constexpr std::size_t k_max_card_bytes = std::size_t{16} << 20;
inline constexpr std::size_t k_card_start_bytes = std::size_t{64} << 10;

struct DavEntry {
    std::string href;
    int status = 0; // the entry's own status (404 for a card gone, in a sync report); 0 when not given
    std::string etag;
    std::string address_data;       // with a card_bytes beyond k_max_card_bytes, only its beginning
    std::size_t card_bytes = 0;     // the whole card's length as served
    std::size_t content_length = 0; // getcontentlength, when the server gives it
    std::string displayname;
    bool is_addressbook = false;
    std::string principal;        // current-user-principal's href
    std::string addressbook_home; // addressbook-home-set's href

    bool card_too_large() const { return card_bytes > k_max_card_bytes; }
};

struct MultiStatus {
    std::vector<DavEntry> entries;
    std::string sync_token;
};

// A reply read as it arrives: each entry is handed on as its response element
// ends. feed and finish throw CommandError when the text is not a multistatus
// or passes a bound above; after that the reader takes nothing more.
class MultiStatusReader {
public:
    explicit MultiStatusReader(std::function<void(DavEntry&&)> on_entry);
    ~MultiStatusReader();
    MultiStatusReader(const MultiStatusReader&) = delete;
    MultiStatusReader& operator=(const MultiStatusReader&) = delete;

    void feed(std::string_view chunk);
    // The end of the reply: answers its sync token ("" when it has none).
    std::string finish();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// A whole reply's entries; throws as the reader does.
MultiStatus parse_multistatus(std::string_view text);

// Text with &, <, > and " escaped, for an href inside a request body.
std::string xml_escape(std::string_view text);

} // namespace crm::sync
