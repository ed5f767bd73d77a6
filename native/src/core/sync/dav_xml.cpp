/*
 * Turns a WebDAV multistatus reply into plain entries, and escapes text for the requests going the
 * other way. parse_multistatus builds the libxml2 tree, checks its root, and walks the responses,
 * handing the properties that were found to take_props, which fills one DavEntry. The small
 * helpers accept a null node and give back null, empty or 0, so a missing element needs no check
 * of its own. Names are compared by namespace URI, because a server is free to choose its
 * prefixes. The tree is freed on leaving, also when an error is thrown.
 */
#include "sync/dav_xml.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "error.hpp"

namespace crm::sync {

namespace {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
// Text from xmlNodeGetContent belongs to the caller and must be released with xmlFree, not delete.
struct XmlTextDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

constexpr const char* k_dav = "DAV:";
constexpr const char* k_carddav = "urn:ietf:params:xml:ns:carddav";

const std::string k_not_multistatus = "the server's reply is not the address book listing expected";

bool is(const xmlNode* node, const char* ns, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Looks at direct children only, so a response's own status is not confused with the one inside
// its propstat.
const xmlNode* child(const xmlNode* node, const char* ns, const char* name) {
    for (const xmlNode* c = node == nullptr ? nullptr : node->children; c != nullptr; c = c->next) {
        if (is(c, ns, name)) return c;
    }
    return nullptr;
}

std::string text_of(const xmlNode* node) {
    if (node == nullptr) return {};
    const std::unique_ptr<xmlChar, XmlTextDeleter> text(xmlNodeGetContent(node));
    return text ? reinterpret_cast<const char*>(text.get()) : "";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "HTTP/1.1 404 Not Found" is 404.
int status_code(const std::string& line) {
    const auto space = line.find(' ');
    // Needs three characters after the space, which also keeps the loop inside the string.
    // "HTTP/1.1 20" gives 0.
    if (space == std::string::npos || space + 4 > line.size()) return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// XML reads every line end as LF; a card's lines end in CR LF, as the server has them.
std::string with_crlf(const std::string& text) {
    std::string out;
    // The reserve is a guess of one line end per 32 characters; a text with shorter lines still
    // fits, as the string grows.
    out.reserve(text.size() + text.size() / 32);
    for (const char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// Properties not asked for are passed over. When a property comes twice, the later one wins.
void take_props(const xmlNode* prop, DavEntry& entry) {
    for (const xmlNode* p = prop->children; p != nullptr; p = p->next) {
        if (is(p, k_dav, "getetag")) entry.etag = trimmed(text_of(p));
        else if (is(p, k_carddav, "address-data")) entry.address_data = with_crlf(text_of(p));
        else if (is(p, k_dav, "displayname")) entry.displayname = trimmed(text_of(p));
        else if (is(p, k_dav, "resourcetype")) entry.is_addressbook = child(p, k_carddav, "addressbook") != nullptr;
        else if (is(p, k_dav, "current-user-principal")) entry.principal = trimmed(text_of(child(p, k_dav, "href")));
        else if (is(p, k_carddav, "addressbook-home-set")) {
            entry.addressbook_home = trimmed(text_of(child(p, k_dav, "href")));
        }
    }
}

} // namespace

MultiStatus parse_multistatus(std::string_view text) {
    // xmlReadMemory takes the length as an int, so a larger reply must be turned away before the
    // cast.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw CommandError(k_not_multistatus);
    const std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    // A reply declaring entities of its own is no server's listing (and could expand without bound).
    if (doc && doc->intSubset != nullptr) throw CommandError(k_not_multistatus);
    // Text that could not be parsed leaves doc null, then root null, and the root check below
    // reports it like any other wrong reply.
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!is(root, k_dav, "multistatus")) throw CommandError(k_not_multistatus);
    MultiStatus out;
    for (const xmlNode* r = root->children; r != nullptr; r = r->next) {
        if (is(r, k_dav, "sync-token")) {
            out.sync_token = trimmed(text_of(r));
            continue;
        }
        if (!is(r, k_dav, "response")) continue;
        // Checked before the entry is built, so the list cannot grow past k_max_entries.
        if (out.entries.size() >= k_max_entries) {
            throw CommandError("the server's reply lists more than " + std::to_string(k_max_entries) + " entries: refused");
        }
        DavEntry entry;
        entry.href = trimmed(text_of(child(r, k_dav, "href")));
        entry.status = status_code(trimmed(text_of(child(r, k_dav, "status"))));
        for (const xmlNode* ps = r->children; ps != nullptr; ps = ps->next) {
            if (!is(ps, k_dav, "propstat")) continue;
            // A server answers in one propstat per status. Properties it does not have come under
            // 404 with empty elements, and reading those could wipe out a value already taken.
            if (status_code(trimmed(text_of(child(ps, k_dav, "status")))) != 200) continue;
            if (const xmlNode* prop = child(ps, k_dav, "prop")) take_props(prop, entry);
        }
        // An entry without a href cannot be tied to a card or a book, so it is left out.
        if (!entry.href.empty()) out.entries.push_back(std::move(entry));
    }
    return out;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    // One pass over the input, so the ampersand of an entity just written is not escaped a second
    // time.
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
