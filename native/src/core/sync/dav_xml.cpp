/*
 * Reads a WebDAV multistatus reply with libxml2's push parser, a chunk at a time, so that a long
 * listing need not be held whole. Callbacks keep a stack of the open elements, gather text for the
 * innermost one and build a DavEntry for each response, handed to on_entry when its closing tag
 * arrives. Limits on elements, depth, entries, names and unread bytes bound what a reply can cost.
 * The first failure is stored in State, silences the callbacks that follow and is thrown from feed
 * or finish, so finish must follow the last feed.
 */
#include "core/sync/dav_xml.hpp"

#include <climits>
#include <cstring>
#include <exception>

#include <libxml/parser.h>

#include "core/error.hpp"

namespace crm::sync {

namespace {

constexpr const char* k_dav = "DAV:";
constexpr const char* k_carddav = "urn:ietf:params:xml:ns:carddav";

const std::string k_not_multistatus = "the server's reply is not the address book listing expected";
// A real reply names a few dozen kinds of element; each name is kept by the parser.
constexpr std::size_t k_max_names = 10000;
// What the parser may hold unread at once: more is a tag or name without end.
constexpr std::size_t k_max_unread_bytes = std::size_t{1} << 20;

// The elements read, each known by where it stands.
enum class El {
    // Elements of no interest; classify also answers other for whatever lies inside one, so a
    // known name deeper in an unknown subtree is not mistaken for a property.
    other,
    multistatus,
    response,
    href,
    status,
    propstat,
    prop,
    getetag,
    address_data,
    displayname,
    resourcetype,
    principal,
    home,
    inner_href,
    sync_token,
    content_length
};

// Compares the namespace URI and not the prefix, which a server may choose freely: D:href and
// x:href are the same element when both prefixes stand for DAV:. uri is null for an element in no
// namespace.
bool named(const xmlChar* uri, const xmlChar* name, const char* ns, const char* local) {
    return uri != nullptr && std::strcmp(reinterpret_cast<const char*>(uri), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(name), local) == 0;
}

// The parent decides what a name means: an href directly under response is the entry's address,
// while one inside current-user-principal or addressbook-home-set is that property's value.
El classify(El parent, const xmlChar* uri, const xmlChar* name) {
    const auto dav = [&](const char* local) { return named(uri, name, k_dav, local); };
    switch (parent) {
    case El::multistatus: return dav("response") ? El::response : dav("sync-token") ? El::sync_token : El::other;
    case El::response:
        return dav("href") ? El::href : dav("status") ? El::status : dav("propstat") ? El::propstat : El::other;
    case El::propstat: return dav("prop") ? El::prop : dav("status") ? El::status : El::other;
    case El::prop:
        if (dav("getetag")) return El::getetag;
        if (named(uri, name, k_carddav, "address-data")) return El::address_data;
        if (dav("displayname")) return El::displayname;
        if (dav("resourcetype")) return El::resourcetype;
        if (dav("current-user-principal")) return El::principal;
        if (named(uri, name, k_carddav, "addressbook-home-set")) return El::home;
        if (dav("getcontentlength")) return El::content_length;
        return El::other;
    case El::principal:
    case El::home: return dav("href") ? El::inner_href : El::other;
    default: return El::other;
    }
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "HTTP/1.1 404 Not Found" is 404.
int status_code(const std::string& line) {
    // The space is at 8 in "HTTP/1.1 404", so the digits are 9 to 11 and 8 + 4 just fits the
    // length of 12; a line one character shorter gives 0.
    const auto space = line.find(' ');
    if (space == std::string::npos || space + 4 > line.size()) return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::size_t digits_value(const std::string& text) {
    std::size_t value = 0;
    for (const char ch : text) {
        // The bound is tested before multiplying, so value cannot wrap. Overflow, a character that
        // is no digit and empty text all give 0, which the listing treats as a length not given.
        if (ch < '0' || ch > '9' || value > SIZE_MAX / 10 - 10) return 0;
        value = value * 10 + static_cast<std::size_t>(ch - '0');
    }
    return value;
}

} // namespace

struct MultiStatusReader::State {
    std::function<void(DavEntry&&)> on_entry;
    xmlParserCtxtPtr ctxt = nullptr;
    // An exception must not unwind through libxml2's C code, so one thrown by on_entry waits here
    // until feed or finish rethrows it.
    std::exception_ptr failure;
    // One item for each open element, the innermost last; start pushes and end pops, including for
    // elements classed as other, or the parents would no longer match.
    std::vector<El> stack;
    std::size_t elements = 0, entries = 0, fed = 0;
    bool saw_root = false, href_taken = false, after_cr = false;
    DavEntry entry; // the response being read
    DavEntry props; // its propstat being read, taken only under a 200
    std::string text, ps_status, sync_token;

    void fail(std::string message) {
        // Only the first failure is kept: stopping the parser makes xmlParseChunk report an error
        // of its own, which must not hide the real reason.
        if (!failure) failure = std::make_exception_ptr(CommandError(std::move(message)));
        xmlStopParser(ctxt);
    }

    void start(const xmlChar* name, const xmlChar* uri) {
        if (failure) return;
        if (++elements > k_max_elements)
            return fail("the server's reply holds more than " + std::to_string(k_max_elements) + " elements: refused");
        if (stack.size() >= k_max_depth)
            return fail("the server's reply nests its elements deeper than " + std::to_string(k_max_depth) +
                        ": refused");
        if (static_cast<std::size_t>(xmlDictSize(ctxt->dict)) > k_max_names) return fail(k_not_multistatus);
        El el = El::other;
        if (stack.empty()) {
            // Refuses other documents, such as an XHTML login page, at their first tag.
            if (!named(uri, name, k_dav, "multistatus")) return fail(k_not_multistatus);
            saw_root = true;
            el = El::multistatus;
        } else {
            el = classify(stack.back(), uri, name);
        }
        if (el == El::response) {
            if (entries >= k_max_entries) {
                return fail("the server's reply lists more than " + std::to_string(k_max_entries) +
                            " entries: refused");
            }
            entry = {};
            href_taken = false;
        } else if (el == El::address_data) {
            after_cr = false;
        } else if (el == El::propstat) {
            props = {};
            ps_status.clear();
        } else if (!stack.empty() && stack.back() == El::resourcetype && named(uri, name, k_carddav, "addressbook")) {
            props.is_addressbook = true;
        }
        // Cleared at each opening and closing tag, so a value is just the characters since the
        // last tag.
        text.clear();
        stack.push_back(el);
    }

    void end() {
        if (failure || stack.empty()) return;
        const El el = stack.back();
        stack.pop_back();
        const El parent = stack.empty() ? El::other : stack.back();
        switch (el) {
        case El::href:
            // A response may carry several hrefs; the first names the entry, even when it is
            // empty, in which case the entry is not handed on.
            if (!href_taken) entry.href = trimmed(text);
            href_taken = true;
            break;
        case El::status:
            if (parent == El::propstat) ps_status = trimmed(text);
            else entry.status = status_code(trimmed(text));
            break;
        case El::getetag: props.etag = trimmed(text); break;
        case El::displayname: props.displayname = trimmed(text); break;
        case El::content_length: props.content_length = digits_value(trimmed(text)); break;
        case El::inner_href:
            (parent == El::principal ? props.principal : props.addressbook_home) = trimmed(text);
            break;
        case El::sync_token: sync_token = trimmed(text); break;
        case El::propstat:
            // The status may stand after the properties, so the choice waits for the closing tag.
            // With an ETag under a 200 and a displayname under a 404, the entry gets the ETag and
            // its displayname stays empty.
            if (status_code(ps_status) == 200) take_props();
            break;
        case El::response:
            // Counted even without an href, so that empty responses also run into k_max_entries.
            ++entries;
            if (!entry.href.empty()) {
                try {
                    on_entry(std::move(entry));
                } catch (...) {
                    failure = std::current_exception();
                    xmlStopParser(ctxt);
                }
            }
            break;
        default: break;
        }
        text.clear();
    }

    // Several propstats with a 200 are merged: a value is moved over only when this one has it, so
    // a later propstat without an ETag does not wipe the one already taken.
    void take_props() {
        if (!props.etag.empty()) entry.etag = std::move(props.etag);
        if (props.card_bytes > 0 || !props.address_data.empty()) {
            entry.address_data = std::move(props.address_data);
            entry.card_bytes = props.card_bytes;
        }
        if (props.content_length > 0) entry.content_length = props.content_length;
        if (!props.displayname.empty()) entry.displayname = std::move(props.displayname);
        entry.is_addressbook = entry.is_addressbook || props.is_addressbook;
        if (!props.principal.empty()) entry.principal = std::move(props.principal);
        if (!props.addressbook_home.empty()) entry.addressbook_home = std::move(props.addressbook_home);
    }

    // libxml2 may deliver one text in several pieces, so each is appended. The size test
    // guarantees at least one byte of room, which keeps the subtraction from wrapping.
    void characters(const char* data, std::size_t size) {
        if (failure || stack.empty()) return;
        switch (stack.back()) {
        case El::address_data: card(data, size); return;
        case El::href:
        case El::status:
        case El::getetag:
        case El::displayname:
        case El::content_length:
        case El::inner_href:
        case El::sync_token:
            // One past the limit is kept, so that a value too long is known as one.
            if (text.size() <= k_max_value_bytes)
                text.append(data, std::min(size, k_max_value_bytes + 1 - text.size()));
            return;
        default: return;
        }
    }

    // XML reads every line end as LF (unless the server wrote its CR as &#13;);
    // a card's lines end in CR LF, as the server has them.
    void card(const char* data, std::size_t size) {
        std::string& out = props.address_data;
        for (std::size_t i = 0; i < size; ++i) {
            // "A", LF, "B" becomes "A", CR, LF, "B" and counts as 4 bytes; an LF right after a CR
            // the server wrote itself adds 1 and no second CR. after_cr lives in State because a
            // piece of text can end between the two.
            const std::size_t add = data[i] == '\n' && !after_cr ? 2 : 1;
            after_cr = data[i] == '\r';
            props.card_bytes += add;
            // The count goes on past the limit, so the whole length is known though nothing more
            // is stored; the cut happens once, as the text is then exactly k_card_start_bytes
            // long.
            if (props.card_bytes <= k_max_card_bytes) {
                if (add == 2) out += '\r';
                out += data[i];
            } else if (out.size() > k_card_start_bytes) {
                out.resize(k_card_start_bytes); // too large to hold: its beginning says whose it is
                out.shrink_to_fit();
            }
        }
    }
};

namespace {

MultiStatusReader::State& state_of(void* user) { return *static_cast<MultiStatusReader::State*>(user); }

void on_start(void* user, const xmlChar* name, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int, int,
              const xmlChar**) {
    state_of(user).start(name, uri);
}
void on_end(void* user, const xmlChar*, const xmlChar*, const xmlChar*) { state_of(user).end(); }
void on_text(void* user, const xmlChar* text, int size) {
    state_of(user).characters(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}
// A reply declaring entities of its own is no server's listing (and could expand without bound).
void on_doctype(void* user, const xmlChar*, const xmlChar*, const xmlChar*) { state_of(user).fail(k_not_multistatus); }
// Keeps libxml2 from printing its messages; parse errors are noticed by the code xmlParseChunk
// returns.
void on_error(void*, xmlErrorPtr) {}

} // namespace

MultiStatusReader::MultiStatusReader(std::function<void(DavEntry&&)> on_entry) : m_state(std::make_unique<State>()) {
    m_state->on_entry = std::move(on_entry);
    xmlSAXHandler sax{};
    // Marks the handler as SAX2; without it libxml2 would not call startElementNs and
    // endElementNs, and no namespaces would arrive.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.cdataBlock = on_text;
    sax.internalSubset = on_doctype;
    sax.externalSubset = on_doctype;
    sax.serror = on_error;
    // The State pointer comes back as user in each callback; it stays valid because State is on
    // the heap and lives as long as the reader.
    m_state->ctxt = xmlCreatePushParserCtxt(&sax, m_state.get(), nullptr, 0, "reply.xml");
    if (m_state->ctxt == nullptr) throw CommandError("out of memory for the server's reply");
    xmlCtxtUseOptions(m_state->ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

MultiStatusReader::~MultiStatusReader() { xmlFreeParserCtxt(m_state->ctxt); }

void MultiStatusReader::feed(std::string_view chunk) {
    State& s = *m_state;
    while (!chunk.empty() && !s.failure) {
        // xmlParseChunk takes an int, so a larger chunk is handed over in parts.
        const std::size_t size = std::min<std::size_t>(chunk.size(), INT_MAX / 2);
        const int code = xmlParseChunk(s.ctxt, chunk.data(), static_cast<int>(size), 0);
        s.fed += size;
        chunk.remove_prefix(size);
        if (!s.failure && code != 0) s.fail(k_not_multistatus);
        const long read = xmlByteConsumed(s.ctxt);
        // fed less read is what the parser holds unprocessed: with 3 MiB fed and 1 MiB consumed,
        // the 2 MiB between pass the 1 MiB limit. A negative read means the position is unknown,
        // and the test is skipped.
        if (!s.failure && read >= 0 && s.fed - static_cast<std::size_t>(read) > k_max_unread_bytes)
            s.fail(k_not_multistatus);
    }
    if (s.failure) std::rethrow_exception(s.failure);
}

std::string MultiStatusReader::finish() {
    State& s = *m_state;
    if (!s.failure) {
        // The final 1 tells libxml2 that the input is over, so a reply cut off in the middle fails
        // here although each feed succeeded. Entries handed to on_entry before that are not taken
        // back.
        const int code = xmlParseChunk(s.ctxt, nullptr, 0, 1);
        if (!s.failure && (code != 0 || !s.saw_root || s.ctxt->wellFormed == 0)) s.fail(k_not_multistatus);
    }
    if (s.failure) std::rethrow_exception(s.failure);
    return s.sync_token;
}

// For replies already held whole: the same reader and limits, with the entries collected in the
// order they came.
MultiStatus parse_multistatus(std::string_view text) {
    MultiStatus out;
    MultiStatusReader reader([&out](DavEntry&& entry) { out.entries.push_back(std::move(entry)); });
    reader.feed(text);
    out.sync_token = reader.finish();
    return out;
}

// Works one character at a time, so the & of an entity just written is not escaped again. The
// result fits element text and attributes in double quotes; an apostrophe is left as it is.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

} // namespace crm::sync
