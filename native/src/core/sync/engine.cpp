#include "sync/engine.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "commands/commands.hpp"
#include "commands/details.hpp"
#include "commands/own_notes.hpp"
#include "commands/undo.hpp"
#include "import/vcard_write.hpp"
#include "sync/card_merge.hpp"

namespace crm::sync {

namespace {

struct Row {
    std::int64_t customer_id = 0;
    std::string href, etag, uid, server_card, local_card;
};

std::string render(const Contact& c) {
    std::string out;
    vcard::append_card(out, c);
    return out;
}

// Hrefs are compared as paths: a server may answer with whole URLs.
std::string href_path(const std::string& href) {
    const auto scheme = href.find("://");
    if (scheme == std::string::npos) return href;
    const auto path = href.find('/', scheme + 3);
    return path == std::string::npos ? "/" : href.substr(path);
}

// A new card's name on the server, from its UID: "urn:uuid:1b4e…" is "1b4e….vcf".
std::string new_href(const std::string& book, std::string uid) {
    if (uid.rfind("urn:uuid:", 0) == 0) uid.erase(0, 9);
    std::string name;
    for (const char ch : uid) {
        const bool safe = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                          ch == '_' || ch == '.';
        name += safe ? ch : '-';
    }
    std::string path = href_path(book);
    if (path.empty() || path.back() != '/') path += '/';
    return path + name + ".vcf";
}

constexpr const char* k_row_columns = "customer_id,href,etag,uid,server_card,local_card";

Row read_row(sql::Statement& stmt) {
    return {stmt.read_int(0), stmt.read_text(1), stmt.read_text(2), stmt.read_text(3), stmt.read_text(4),
            stmt.read_text(5)};
}

std::optional<Row> row_where(sql::Connection& conn, const char* where, auto key) {
    auto stmt = conn.prepare(std::string("SELECT ") + k_row_columns + " FROM sync_cards WHERE " + where);
    stmt.bind(1, key);
    if (!stmt.step()) return std::nullopt;
    return read_row(stmt);
}

void save_row(sql::Connection& conn, const Row& row) {
    conn.prepare("INSERT OR REPLACE INTO sync_cards (customer_id,href,etag,uid,server_card,local_card) "
                 "VALUES (?1,?2,?3,?4,?5,?6)")
        .bind(1, row.customer_id)
        .bind(2, row.href)
        .bind(3, row.etag)
        .bind(4, row.uid)
        .bind(5, row.server_card)
        .bind(6, row.local_card)
        .run();
}

std::optional<Contact> load_contact(sql::Connection& conn, std::int64_t id) {
    auto stmt = conn.prepare("SELECT " + column_list(ContactView::full) + " FROM customers WHERE id=?1");
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    Contact c;
    read_contact(stmt, ContactView::full, c);
    c.details = commands::load_details(conn, c);
    return c;
}

// Stores the card's contact as contact id (a new contact when 0): its fields and details.
std::int64_t write_contact(sql::Connection& conn, std::int64_t id, Contact c) {
    commands::settle_details(c);
    if (id == 0) {
        auto stmt = conn.prepare(commands::contact_sql::insert());
        bind_contact_fields(stmt, c);
        stmt.run();
        id = conn.last_insert_rowid();
        commands::give_card(conn, id, c.details->uid);
    } else {
        auto stmt = conn.prepare(commands::contact_sql::update());
        bind_contact_fields(stmt, c);
        stmt.bind(static_cast<int>(k_contact_field_count) + 1, id);
        stmt.run();
    }
    commands::store_details(conn, id, c);
    return id;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : std::string(separator)) + part;
    return out;
}

// Line ends of any kind as one: CR LF from a CSV and LF from a phone are the same text.
std::string one_line_end(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') out += text[i];
        else if (i + 1 == text.size() || text[i + 1] != '\n') out += '\n';
    }
    return out;
}

bool same_text(std::string_view a, std::string_view b) { return a == b || one_line_end(a) == one_line_end(b); }

std::set<std::string> values_of(const Contact& c, DetailKind kind) {
    std::set<std::string> out;
    for (const Detail& d : c.details->of(kind)) out.insert(one_line_end(d.value));
    return out;
}

// The server's values a sync does not keep, as a note names them. After a
// conflict (base: the server's card at the last sync, when known), those the
// server changed since then that differ from ours; after a first sync's
// match, those of the server's card that the contact (as stored) does not hold.
enum class Lost { conflict, first_match };

std::vector<commands::NotedValue> lost_values(const Contact& ours, const Contact& server, const Contact* base, Lost how) {
    std::vector<commands::NotedValue> out;
    const auto one = [&](const char* label, const auto& of) {
        const std::string& theirs = of(server);
        if (same_text(of(ours), theirs)) return;
        if (how == Lost::first_match ? theirs.empty() : base != nullptr && same_text(of(*base), theirs)) return;
        out.push_back({label, theirs});
    };
    const auto member = [](std::string Contact::*m) { return [m](const Contact& c) -> const std::string& { return c.*m; }; };
    one("name", member(&Contact::name));
    one("company", member(&Contact::company));
    constexpr const char* k_labels[] = {"e-mail", "phone", "address"};
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        const char* label = k_labels[static_cast<std::size_t>(kind.kind)];
        const std::set<std::string> held = values_of(ours, kind.kind), theirs = values_of(server, kind.kind);
        if (how == Lost::first_match) {
            for (const std::string& value : theirs) {
                if (!held.contains(value)) out.push_back({label, value});
            }
        } else if (held != theirs && (base == nullptr || values_of(*base, kind.kind) != theirs)) {
            out.push_back({label, joined(std::vector<std::string>(theirs.begin(), theirs.end()), ", ")});
        }
    }
    one("birthday", [](const Contact& c) -> const std::string& { return c.details->birthday; });
    one("tags", member(&Contact::tags));
    one("notes", member(&Contact::notes));
    one("follow-up", member(&Contact::next_action));
    one("follow-up note", member(&Contact::next_action_note));
    return out;
}

// The contacts never synced, with their details.
std::vector<Contact> unsynced_contacts(sql::Connection& conn) {
    std::vector<Contact> out;
    commands::DetailsReader details(conn);
    auto stmt = conn.prepare("SELECT " + column_list(ContactView::full) +
                             " FROM customers WHERE id NOT IN (SELECT customer_id FROM sync_cards) ORDER BY id");
    while (stmt.step()) {
        Contact c;
        read_contact(stmt, ContactView::full, c);
        c.details = details.read(c);
        out.push_back(std::move(c));
    }
    return out;
}

bool any_unsynced(sql::Connection& conn) {
    return conn.prepare("SELECT 1 FROM customers WHERE id NOT IN (SELECT customer_id FROM sync_cards) LIMIT 1").step();
}

// A card matched to a contact never synced.
struct Link {
    std::int64_t id = 0;
    std::string name, server_name;
    MatchKey by = MatchKey::uid;
};

// The server's cards no contact is tied to, matched to the contacts never synced.
struct LinkPlan {
    std::map<std::string, Link> by_href; // the card's href path
    std::int64_t readable_cards = 0, unsynced = 0, ambiguous = 0;
};

LinkPlan plan_links(AppState& db, const std::vector<FetchedCard>& unlinked) {
    LinkPlan plan;
    std::vector<Contact> cards;
    std::vector<std::string> hrefs;
    for (const FetchedCard& fetched : unlinked) {
        if (auto card = read_card(fetched.text)) {
            cards.push_back(std::move(*card));
            hrefs.push_back(href_path(fetched.href));
        }
    }
    const std::vector<Contact> locals = db.with_connection(unsynced_contacts);
    const FirstMatch match = match_first(locals, cards);
    for (const MatchedPair& pair : match.pairs) {
        plan.by_href[hrefs[pair.card]] = {locals[pair.local].id, locals[pair.local].name, cards[pair.card].name, pair.by};
    }
    plan.readable_cards = static_cast<std::int64_t>(cards.size());
    plan.unsynced = static_cast<std::int64_t>(locals.size());
    plan.ambiguous = static_cast<std::int64_t>(match.ambiguous);
    return plan;
}

class Session {
public:
    Session(AppState& db, DavClient& dav, const Account& account) : m_db(db), m_dav(dav), m_book(account.url) {}

    SyncCounts run(const std::string& token) {
        const Listing listing = m_dav.list(m_book, token);
        const std::map<std::string, Row> known = rows_by_href();
        std::vector<std::string> changed;
        std::set<std::string> listed;
        for (const auto& [href, etag] : listing.cards) {
            const std::string path = href_path(href);
            listed.insert(path);
            const auto row = known.find(path);
            if (row == known.end() || row->second.etag != etag) changed.push_back(path);
        }
        const bool unlinked = std::any_of(changed.begin(), changed.end(), [&](const auto& href) { return !known.contains(href); });
        if (unlinked && m_db.with_connection(any_unsynced)) {
            // Contacts here never synced and cards there not tied to any: matched first, on every such card.
            std::vector<FetchedCard> cards;
            each_round(changed, [&](std::vector<FetchedCard> round) {
                for (FetchedCard& card : round) cards.push_back(std::move(card));
            });
            std::vector<FetchedCard> new_cards;
            for (const FetchedCard& card : cards) {
                if (!known.contains(href_path(card.href))) new_cards.push_back(card);
            }
            const LinkPlan plan = plan_links(m_db, new_cards);
            for (const FetchedCard& card : cards) {
                const auto link = plan.by_href.find(href_path(card.href));
                apply(card, link == plan.by_href.end() ? nullptr : &link->second);
            }
        } else {
            each_round(changed, [&](const std::vector<FetchedCard>& round) {
                for (const FetchedCard& card : round) apply(card);
            });
        }
        std::vector<std::string> gone;
        if (listing.full) {
            for (const auto& [href, row] : known) {
                if (!listed.contains(href)) gone.push_back(href);
            }
        } else {
            for (const std::string& href : listing.gone) gone.push_back(href_path(href));
        }
        for (const std::string& href : gone) server_gone(href);
        push();
        m_db.with_connection([&](sql::Connection& conn) {
            conn.prepare("UPDATE sync_account SET sync_token=?1, last_sync=datetime('now'), error='' WHERE id=1")
                .bind(1, listing.sync_token)
                .run();
        });
        return m_counts;
    }

    SyncPreview preview(std::size_t max_pairs) {
        const Listing listing = m_dav.list(m_book, "");
        const std::map<std::string, Row> known = rows_by_href();
        std::vector<std::string> unlinked;
        for (const auto& [href, etag] : listing.cards) {
            if (!known.contains(href_path(href))) unlinked.push_back(href_path(href));
        }
        std::vector<FetchedCard> cards;
        each_round(unlinked, [&](std::vector<FetchedCard> round) {
            for (FetchedCard& card : round) cards.push_back(std::move(card));
        });
        SyncPreview out;
        out.server_cards = static_cast<std::int64_t>(listing.cards.size());
        out.local_contacts = m_db.with_connection([](sql::Connection& conn) {
            auto stmt = conn.prepare("SELECT count(*) FROM customers");
            stmt.step();
            return stmt.read_int(0);
        });
        const LinkPlan plan = m_db.with_connection(any_unsynced) ? plan_links(m_db, cards) : LinkPlan{};
        std::int64_t readable = plan.readable_cards;
        if (plan.unsynced == 0) {
            for (const FetchedCard& card : cards) readable += read_card(card.text) ? 1 : 0;
        }
        for (const auto& [href, link] : plan.by_href) {
            ++(link.by == MatchKey::uid ? out.by_uid : link.by == MatchKey::email ? out.by_email : out.by_phone);
            if (out.pairs.size() < max_pairs) out.pairs.push_back({link.id, link.name, link.server_name, link.by});
        }
        const auto matched = static_cast<std::int64_t>(plan.by_href.size());
        out.to_add_here = readable - matched;
        out.to_send = plan.unsynced - matched;
        out.ambiguous = plan.ambiguous;
        return out;
    }

private:
    // The cards at hrefs, fetched k_cards_per_round at a time, each round handed to use.
    void each_round(const std::vector<std::string>& hrefs, auto use) {
        for (std::size_t i = 0; i < hrefs.size(); i += k_cards_per_round) {
            const std::vector<std::string> round(hrefs.begin() + static_cast<std::ptrdiff_t>(i),
                                                 hrefs.begin() + static_cast<std::ptrdiff_t>(std::min(hrefs.size(), i + k_cards_per_round)));
            use(m_dav.fetch(m_book, round));
        }
    }

    std::map<std::string, Row> rows_by_href() {
        return m_db.with_connection([](sql::Connection& conn) {
            std::map<std::string, Row> rows;
            auto stmt = conn.prepare(std::string("SELECT ") + k_row_columns + " FROM sync_cards");
            while (stmt.step()) {
                Row row = read_row(stmt);
                rows.emplace(row.href, std::move(row));
            }
            return rows;
        });
    }

    // A card from the server, in one transaction.
    void apply(const FetchedCard& fetched, const Link* link = nullptr) {
        std::optional<Contact> server = read_card(fetched.text);
        if (!server) return; // no card this program can read: left as it is on the server
        const std::string href = href_path(fetched.href);
        m_db.with_connection([&](sql::Connection& conn) {
            sql::Transaction tx(conn);
            std::optional<Row> row = row_where(conn, "href=?1", std::string_view(href));
            // The card as it was last synced: nothing changed on the server.
            if (row && row->etag == fetched.etag && row->server_card == fetched.text) return;
            std::optional<Contact> local;
            if (row) local = load_contact(conn, row->customer_id);
            Row next{0, href, fetched.etag, server->details->uid, fetched.text, ""};
            try {
                // Matched on a first sync (a contact written there by a sync cut off is matched by its UID),
                // unless the contact went meanwhile: then the card is added as any other.
                const auto matched = !row && link && !row_where(conn, "customer_id=?1", link->id)
                                         ? load_contact(conn, link->id)
                                         : std::nullopt;
                if (matched) {
                    link_matched(conn, *matched, *server, fetched, next);
                } else if (local && render(*local) == row->local_card) {
                    next.customer_id = write_contact(conn, local->id, *server);
                    next.local_card = render(*load_contact(conn, next.customer_id));
                    ++m_counts.updated;
                } else if (local) {
                    // Changed here too: the local version stays and goes back; the server's values are noted.
                    next.customer_id = local->id;
                    next.uid = row->uid.empty() ? server->details->uid : row->uid;
                    const std::optional<Contact> base = read_card(row->server_card);
                    const auto lost = lost_values(*local, *server, base ? &*base : nullptr, Lost::conflict);
                    if (!lost.empty()) {
                        commands::add_own_note(conn, local->id, std::string(k_conflict_note) +
                                                                    commands::noted_values(lost, "on the server"));
                        ++m_counts.conflicts;
                    }
                    // Ours goes back unless the server's card already holds what we hold.
                    const bool differs = !lost_values(*local, *server, nullptr, Lost::conflict).empty();
                    next.local_card = differs ? row->local_card : render(*local);
                } else {
                    next.customer_id = write_contact(conn, 0, *server);
                    const Contact stored = *load_contact(conn, next.customer_id);
                    next.uid = stored.details->uid;
                    next.local_card = render(stored);
                    ++m_counts.added;
                }
            } catch (const CommandError&) {
                return; // a card the store refuses (say, a list too long): left as it is on the server
            }
            save_row(conn, next);
            tx.commit();
        });
    }

    // The pair becomes one contact: ours where both hold a value, the server's
    // differing values noted in its log; it goes back with If-Match unless the
    // server's card already says the same.
    void link_matched(sql::Connection& conn, const Contact& local, const Contact& server, const FetchedCard& fetched,
                      Row& next) {
        const Contact merged = merge_matched(local, server);
        write_contact(conn, local.id, merged);
        conn.prepare("UPDATE OR IGNORE contact_cards SET uid=?2 WHERE customer_id=?1")
            .bind(1, local.id)
            .bind(2, std::string_view(merged.details->uid))
            .run();
        const Contact stored = *load_contact(conn, local.id);
        const auto lost = lost_values(stored, server, nullptr, Lost::first_match);
        if (!lost.empty()) {
            commands::add_own_note(conn, local.id, std::string(k_first_match_note) + commands::noted_values(lost, "on the server"));
            ++m_counts.conflicts;
        }
        const std::string rendered = render(stored);
        Contact seen = stored; // as the user sees it: the UID aside
        seen.details->uid = local.details->uid;
        if (render(seen) != render(local)) ++m_counts.updated;
        next.customer_id = local.id;
        next.uid = stored.details->uid;
        const bool same = merge_card(fetched.text, rendered, server.name, stored.name) == fetched.text;
        next.local_card = same ? rendered : "";
    }

    void server_gone(const std::string& href) {
        m_db.with_connection([&](sql::Connection& conn) {
            sql::Transaction tx(conn);
            const std::optional<Row> row = row_where(conn, "href=?1", std::string_view(href));
            if (!row) return;
            if (const auto local = load_contact(conn, row->customer_id)) {
                if (render(*local) == row->local_card) {
                    commands::keep_deleted_contact(conn, local->id);
                    conn.prepare("DELETE FROM customers WHERE id=?1").bind(1, local->id).run();
                    conn.prepare("DELETE FROM customer_interactions WHERE customer_id=?1").bind(1, local->id).run();
                    commands::remove_details(conn, local->id);
                    ++m_counts.deleted;
                } else {
                    ++m_counts.conflicts; // edited here: it stays, and goes back to the server as a new card
                }
            }
            conn.prepare("DELETE FROM sync_cards WHERE href=?1").bind(1, std::string_view(href)).run();
            tx.commit();
        });
    }

    struct Pending {
        Contact contact;
        std::string rendered;
        std::optional<Row> row;
    };

    void push() {
        std::vector<Pending> pending;
        std::vector<Row> orphans;
        m_db.with_connection([&](sql::Connection& conn) {
            sql::Transaction tx(conn);
            commands::give_cards_to_all(conn);
            tx.commit();
            std::map<std::int64_t, Row> rows;
            auto row_stmt = conn.prepare(std::string("SELECT ") + k_row_columns + " FROM sync_cards");
            while (row_stmt.step()) {
                Row row = read_row(row_stmt);
                rows.emplace(row.customer_id, std::move(row));
            }
            commands::DetailsReader details(conn);
            auto stmt = conn.prepare("SELECT " + column_list(ContactView::full) + " FROM customers");
            while (stmt.step()) {
                Contact c;
                read_contact(stmt, ContactView::full, c);
                c.details = details.read(c);
                std::string rendered = render(c);
                const auto row = rows.find(c.id);
                if (row == rows.end()) {
                    pending.push_back({std::move(c), std::move(rendered), std::nullopt});
                } else {
                    if (row->second.local_card != rendered) pending.push_back({std::move(c), std::move(rendered), row->second});
                    rows.erase(row);
                }
            }
            for (auto& [id, row] : rows) orphans.push_back(std::move(row));
        });
        for (const Pending& p : pending) push_one(p, 2);
        for (const Row& row : orphans) delete_on_server(row);
    }

    void push_one(const Pending& p, int attempts) {
        const std::string& uid = p.contact.details->uid;
        const std::string href = p.row ? p.row->href : new_href(m_book, uid);
        std::string text = p.rendered;
        std::optional<std::string> etag;
        if (p.row) {
            const auto server = read_card(p.row->server_card);
            text = merge_card(p.row->server_card, p.rendered, server ? server->name : "", p.contact.name);
            etag = p.row->etag;
        }
        std::string new_etag;
        WriteOutcome outcome = m_dav.put(m_book, href, text, etag, new_etag);
        if (outcome == WriteOutcome::gone) {
            // Deleted on the server, edited here: it goes back as a new card.
            outcome = m_dav.put(m_book, href, text, std::nullopt, new_etag);
            etag.reset();
        }
        if (outcome == WriteOutcome::changed) {
            // Changed on the server meanwhile (or written by a sync cut off): read it, then write ours over it.
            const auto cards = m_dav.fetch(m_book, {href});
            if (cards.empty() && etag) {
                // Gone from the server (a server may answer a missing card's If-Match with 412): it goes back as new.
                outcome = m_dav.put(m_book, href, text, std::nullopt, new_etag);
                etag.reset();
            }
        }
        if (outcome == WriteOutcome::changed) {
            for (const FetchedCard& card : m_dav.fetch(m_book, {href})) apply(card);
            if (attempts <= 1) return;
            const auto again = m_db.with_connection([&](sql::Connection& conn) {
                return row_where(conn, "customer_id=?1", p.contact.id);
            });
            if (again && again->local_card != p.rendered) push_one({p.contact, p.rendered, again}, attempts - 1);
            return;
        }
        if (outcome != WriteOutcome::done) return;
        ++(etag ? m_counts.server_updated : m_counts.server_added);
        m_db.with_connection([&](sql::Connection& conn) {
            save_row(conn, Row{p.contact.id, href, new_etag, uid, text, p.rendered});
        });
    }

    void delete_on_server(const Row& row) {
        const WriteOutcome outcome = m_dav.remove(m_book, row.href, row.etag);
        if (outcome == WriteOutcome::changed) {
            // Edited on the server, deleted here: the server's version comes back.
            const auto cards = m_dav.fetch(m_book, {row.href});
            for (const FetchedCard& card : cards) apply(card);
            if (!cards.empty()) return;
        }
        if (outcome == WriteOutcome::done) ++m_counts.server_deleted;
        m_db.with_connection([&](sql::Connection& conn) {
            conn.prepare("DELETE FROM sync_cards WHERE href=?1").bind(1, std::string_view(row.href)).run();
        });
    }

    AppState& m_db;
    DavClient& m_dav;
    std::string m_book;
    SyncCounts m_counts;
};

} // namespace

SyncCounts run_sync(AppState& db, DavClient& dav, const Account& account) {
    return Session(db, dav, account).run(account.sync_token);
}

SyncPreview preview_sync(AppState& db, DavClient& dav, const Account& account, std::size_t max_pairs) {
    return Session(db, dav, account).preview(max_pairs);
}

} // namespace crm::sync
