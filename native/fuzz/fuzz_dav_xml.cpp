// The DAV reader fed arbitrary replies: it answers the entries or refuses
// with a CommandError, never anything else; read in pieces of any size it
// says exactly what it says read whole; and what it keeps stays within its
// bounds (each value one past its limit at most, each card its limit, the
// entries their count).
//
// The first byte chooses the size of the pieces; the rest is the reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/sync/dav_xml.hpp"
#include "fuzz_support.hpp"

namespace {

using crm::fuzz::check;
using namespace crm::sync;

struct Read {
    bool refused = false;
    std::string error;
    MultiStatus status;
};

Read read(std::string_view text, std::size_t piece) {
    Read out;
    try {
        MultiStatusReader reader([&out](DavEntry&& entry) { out.status.entries.push_back(std::move(entry)); });
        for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
        out.status.sync_token = reader.finish();
    } catch (const crm::CommandError& e) {
        out.refused = true;
        out.error = e.what();
    }
    return out;
}

bool same(const DavEntry& a, const DavEntry& b) {
    return a.href == b.href && a.status == b.status && a.etag == b.etag && a.address_data == b.address_data &&
           a.card_bytes == b.card_bytes && a.content_length == b.content_length && a.displayname == b.displayname &&
           a.is_addressbook == b.is_addressbook && a.principal == b.principal &&
           a.addressbook_home == b.addressbook_home;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Read whole = read(text, text.size() + 1);
    const Read pieces = read(text, piece);
    check(whole.refused == pieces.refused, "read in pieces, the reply is refused or not as read whole", text);
    if (whole.refused) {
        check(whole.error == pieces.error, "read in pieces, the refusal is said the same",
              whole.error + " / " + pieces.error);
        return 0;
    }
    check(whole.status.sync_token == pieces.status.sync_token, "the same sync token in pieces");
    check(whole.status.entries.size() == pieces.status.entries.size(), "the same entries in pieces");
    check(whole.status.entries.size() <= k_max_entries, "no more entries than the bound");
    for (std::size_t i = 0; i < whole.status.entries.size(); ++i) {
        const DavEntry& e = whole.status.entries[i];
        check(same(e, pieces.status.entries[i]), "each entry the same in pieces", e.href);
        for (const std::string* value : {&e.href, &e.etag, &e.displayname, &e.principal, &e.addressbook_home}) {
            check(value->size() <= k_max_value_bytes + 1, "a value kept within its bound");
        }
        check(e.address_data.size() <= k_max_card_bytes, "a card kept within its bound");
        check(!e.card_too_large() || e.address_data.size() <= k_card_start_bytes,
              "of a card too large, its beginning only");
    }
    return 0;
}
