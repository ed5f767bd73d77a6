#pragma once

// What a CardDAV server's XML replies say (a WebDAV multistatus), read with
// libxml2: no network access, no entity expansion, bounded in size by the
// reply. Only properties under a 200 propstat are taken.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crm::sync {

// The most entries one reply may list: a 10,000-card book lists 10,001.
inline constexpr std::size_t k_max_entries = 200000;

struct DavEntry {
    std::string href;
    int status = 0; // the entry's own status (404 for a card gone, in a sync report); 0 when not given
    std::string etag;
    std::string address_data;
    std::string displayname;
    bool is_addressbook = false;
    std::string principal;      // current-user-principal's href
    std::string addressbook_home; // addressbook-home-set's href
};

struct MultiStatus {
    std::vector<DavEntry> entries;
    std::string sync_token;
};

// Throws CommandError when text is not a multistatus or lists more than k_max_entries.
MultiStatus parse_multistatus(std::string_view text);

// Text with &, <, > and " escaped, for an href inside a request body.
std::string xml_escape(std::string_view text);

} // namespace crm::sync
