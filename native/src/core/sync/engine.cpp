#include "core/sync/engine.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/import/vcard_write.hpp"
#include "core/store/contacts.hpp"
#include "core/store/detail_rows.hpp"
#include "core/store/merge_records.hpp"
#include "core/store/own_notes.hpp"
#include "core/store/phone_region.hpp"
#include "core/sync/card_merge.hpp"
#include "core/sync/replaced_values.hpp"

namespace crm::sync {

namespace {

struct Row {
    std::int64_t customer_id = 0;
    std::string href, etag, uid, server_card, local_card;
    // Deleted on the server while edited here: it goes back there as new, over server_card.
    bool gone = false;
};

// The rendering doubles as the test for local edits, compared as text with local_card. A change in
// how cards are written makes contacts look edited and sends them again.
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
        const bool safe = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == '-' || ch == '_' || ch == '.';
        name += safe ? ch : '-';
    }
    std::string path = href_path(book);
    if (path.empty() || path.back() != '/') path += '/';
    return path + name + ".vcf";
}

constexpr const char* k_row_columns = "customer_id,href,etag,uid,server_card,local_card,gone";

Row read_row(sql::Statement& stmt) {
    return {stmt.read_int(0),  stmt.read_text(1), stmt.read_text(2),    stmt.read_text(3),
            stmt.read_text(4), stmt.read_text(5), stmt.read_int(6) != 0};
}

// where goes into the SQL as it stands and must be fixed text using ?1; the value itself is bound
// as key. Only the first row found is returned.
std::optional<Row> row_where(sql::Connection& conn, const char* where, auto key) {
    auto stmt = conn.prepare(std::string("SELECT ") + k_row_columns + " FROM sync_cards WHERE " + where);
    stmt.bind(1, key);
    if (!stmt.step()) return std::nullopt;
    return read_row(stmt);
}

void save_row(sql::Connection& conn, const Row& row) {
    // A row that clashes with a unique key of the table is replaced, so the same call serves for a
    // new tie and a changed one.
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

// Stores the card's contact as contact id (a new contact when 0): its fields and details.
std::int64_t write_contact(sql::Connection& conn, std::int64_t id, Contact c) {
    store::settle_details(c);
    if (id == 0) return store::insert_contact(conn, c);
    store::update_contact(conn, id, c);
    return id;
}

// Logs on the contact the note and after it the server's values the sync did not keep.
void note_server_values(sql::Connection& conn, std::int64_t id, std::string_view note,
                        const std::vector<store::NotedValue>& lost) {
    store::add_own_note(conn, id, std::string(note) + store::noted_values(lost, "on the server"));
}

// The contact the card's UID was merged into here; nothing when no merge named it.
std::optional<Contact> merged_contact(sql::Connection& conn, const std::string& uid) {
    const auto id = store::merged_into(conn, uid);
    return id ? store::find_contact(conn, *id) : std::nullopt;
}

// Now as a card's REV gives it: 20240301T101010Z.
std::string now_utc(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT strftime('%Y%m%dT%H%M%SZ','now')");
    stmt.step();
    return stmt.read_text(0);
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

std::vector<store::NotedValue> lost_values(const Contact& ours, const Contact& server, const Contact* base, Lost how) {
    std::vector<store::NotedValue> out;
    const auto one = [&](std::string_view label, const auto& of) {
        const std::string& theirs = of(server);
        if (same_text(of(ours), theirs)) return;
        if (how == Lost::first_match ? theirs.empty() : base != nullptr && same_text(of(*base), theirs)) return;
        out.push_back({std::string(label), theirs});
    };
    const auto member = [](std::string Contact::*m) {
        return [m](const Contact& c) -> const std::string& { return c.*m; };
    };
    for (const ContactField& field : k_contact_fields) {
        const std::string label(field.noted);
        if (field.card != CardForm::details) {
            // A first sync keeps the tags of both: only a tag of theirs ours lacks would be lost.
            const bool list_kept =
                field.card == CardForm::list && how == Lost::first_match &&
                both_tags(ours.*field.member, server.*field.member) == both_tags(ours.*field.member, "");
            if (!list_kept) one(label, member(field.member));
            continue;
        }
        const DetailKind kind = detail_kind_of(field);
        const std::set<std::string> held = values_of(ours, kind), theirs = values_of(server, kind);
        if (how == Lost::first_match) {
            for (const std::string& value : theirs) {
                if (!held.contains(value)) out.push_back({label, value});
            }
        } else if (held != theirs && (base == nullptr || values_of(*base, kind) != theirs)) {
            out.push_back({label, joined(std::vector<std::string>(theirs.begin(), theirs.end()), ", ")});
        }
        if (kind == k_detail_kinds_info.back().kind)
            one("birthday", [](const Contact& c) -> const std::string& { return c.details->birthday; });
    }
    return out;
}

// A contact never synced, as the first sync's matching keeps it.
struct LocalKeys {
    std::int64_t id = 0;
    std::string name;
    MatchKeys keys;
};

// The contacts never synced: their keys and names, not the contacts.
std::vector<LocalKeys> unsynced_keys(sql::Connection& conn, const PhoneRegion& region) {
    std::vector<LocalKeys> out;
    store::DetailsReader details(conn);
    auto stmt = conn.prepare("SELECT " + column_list(ContactView::full) +
                             " FROM customers WHERE id NOT IN (SELECT customer_id FROM sync_cards) ORDER BY id");
    Contact c;
    while (stmt.step()) {
        read_contact(stmt, ContactView::full, c);
        c.details = details.read(c);
        out.push_back({c.id, c.name, match_keys(c, region)});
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

// The server's cards no contact is tied to that a key of a contact never
// synced reaches: each with what matching needs, the cards themselves let go.
struct Candidates {
    std::vector<std::string> hrefs; // href paths
    std::vector<std::string> names;
    std::vector<MatchKeys> keys;
};

// The first sync's matching: the contacts never synced and what ties a card to one.
class FirstSyncPlan {
public:
    // The contacts never synced, read with the store's phone region.
    explicit FirstSyncPlan(sql::Connection& conn)
        : m_region(store::phone_region(conn)), m_locals(unsynced_keys(conn, m_region)) {
        for (const LocalKeys& local : m_locals) {
            for (std::size_t kind = 0; kind < local.keys.size(); ++kind) {
                for (const std::string& key : local.keys[kind]) m_held[kind].insert(key);
            }
        }
    }

    // Whether a key of the card's is also a contact's here: only then may it match.
    bool reaches(const MatchKeys& keys) const {
        for (std::size_t kind = 0; kind < keys.size(); ++kind) {
            for (const std::string& key : keys[kind]) {
                if (m_held[kind].contains(key)) return true;
            }
        }
        return false;
    }

    // The cards' ties, by href path; ambiguous, those kept apart.
    std::map<std::string, Link> links(const Candidates& cards, std::int64_t& ambiguous) const {
        std::vector<MatchKeys> locals;
        for (const LocalKeys& local : m_locals) locals.push_back(local.keys);
        const FirstMatch match = match_first(locals, cards.keys);
        std::map<std::string, Link> out;
        for (const MatchedPair& pair : match.pairs) {
            out[cards.hrefs[pair.card]] = {m_locals[pair.local].id, m_locals[pair.local].name, cards.names[pair.card],
                                           pair.by};
        }
        ambiguous = static_cast<std::int64_t>(match.ambiguous);
        return out;
    }

    std::int64_t unsynced() const { return static_cast<std::int64_t>(m_locals.size()); }
    MatchKeys keys(const Contact& card) const { return match_keys(card, m_region); }
    const PhoneRegion& region() const { return m_region; }

private:
    PhoneRegion m_region;
    std::vector<LocalKeys> m_locals;
    std::array<std::set<std::string>, 3> m_held;
};

// A card the listing named as changed, with its length when the server gave it.
struct Wanted {
    std::string href;
    std::size_t bytes = 0;
};

// The last path segment of an href, for naming a card not read.
std::string href_name(const std::string& href) {
    std::string path = href_path(href);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 200) name.resize(200);
    return "the card " + name;
}

const std::string k_too_large = "it is larger than " + std::to_string(k_max_card_bytes >> 20) + " MB";

// Whether the user logged a note on the contact since the last sync (the sync's own notes aside).
bool logged_since_last_sync(sql::Connection& conn, std::int64_t id) {
    return conn
        .prepare("SELECT 1 FROM customer_interactions WHERE customer_id=?1 AND kind <> ?2 "
                 "AND created_at >= (SELECT last_sync FROM sync_account WHERE id=1) LIMIT 1")
        .bind(1, id)
        .bind(2, k_note_by_sync)
        .step();
}

class Session {
public:
    Session(AppState& db, DavClient& dav, const Account& account, std::optional<std::int64_t> new_rhythm = std::nullopt)
        : m_db(db), m_dav(dav), m_book(account.url), m_restored(db.with_connection([](sql::Connection& conn) {
              auto stmt = conn.prepare("SELECT restored FROM sync_account WHERE id=1");
              return stmt.step() && stmt.read_int(0) != 0;
          })),
          m_new_rhythm(new_rhythm) {}

    SyncCounts run(std::string token) {
        // Our own writes are changes after the listing's token: the address book is listed again
        // from it, so that the token kept covers them. A server may report only the net change
        // since a token, and would never name a card made after it and deleted later.
        settle_hrefs();
        for (int round = 1;; ++round) {
            const std::int64_t writes = sync_round(token);
            if (writes == 0 || token.empty()) break;
            if (round == k_listings) {
                token.clear(); // still writing: the next sync lists every card
                break;
            }
        }
        m_db.with_connection([&](sql::Connection& conn) {
            conn.prepare(
                    "UPDATE sync_account SET sync_token=?1, last_sync=datetime('now'), error='', restored=0 WHERE id=1")
                .bind(1, token)
                .run();
        });
        // Each listing names the cards it refused again: each is said once.
        std::set<std::pair<std::string, std::string>> said;
        for (const LeftOutCard& card : m_dav.left_out()) {
            if (said.insert({card.name, card.reason}).second) leave_out(card.name, card.reason);
        }
        return m_counts;
    }

    // Listed since token, the server's changes taken and ours written; token
    // becomes the listing's. Answers how many writes the server took.
    std::int64_t sync_round(std::string& token) {
        const Listing listing = m_dav.list(m_book, token);
        const std::map<std::string, std::string> known = etags_by_href();
        std::vector<Wanted> changed, unlinked;
        std::set<std::string> listed(listing.present.begin(), listing.present.end());
        for (const auto& [href, etag, bytes] : listing.cards) {
            const std::string path = href_path(href);
            listed.insert(path);
            const auto row = known.find(path);
            if (row == known.end() || row->second != etag) changed.push_back({path, bytes});
            if (row == known.end()) unlinked.push_back({path, bytes});
        }
        if (!unlinked.empty() && m_db.with_connection(any_unsynced)) {
            // Contacts here never synced and cards there not tied to any: each card a key of
            // such a contact reaches waits for the matching; the others are applied at once.
            const FirstSyncPlan plan = m_db.with_connection([](sql::Connection& conn) { return FirstSyncPlan(conn); });
            Candidates candidates;
            std::vector<Wanted> waiting;
            each_round(changed, [&](std::vector<FetchedCard>& round) {
                std::vector<FetchedCard> now;
                for (FetchedCard& card : round) {
                    const std::string path = href_path(card.href);
                    if (!known.contains(path) && !card.too_large()) {
                        if (const auto read = read_card(card.text); read && plan.reaches(plan.keys(*read))) {
                            candidates.hrefs.push_back(path);
                            candidates.names.push_back(read->name);
                            candidates.keys.push_back(plan.keys(*read));
                            waiting.push_back({path, card.bytes});
                            continue;
                        }
                    }
                    now.push_back(std::move(card));
                }
                apply_round(now);
            });
            std::int64_t ambiguous = 0;
            const std::map<std::string, Link> links = plan.links(candidates, ambiguous);
            candidates = {};
            // Fetched again, now that each one's tie is known.
            each_round(waiting, [&](std::vector<FetchedCard>& round) { apply_round(round, &links); });
        } else {
            each_round(changed, [&](std::vector<FetchedCard>& round) { apply_round(round); });
        }
        // Deleted here: what the server reported removed, or what a listing known whole leaves out.
        std::vector<std::string> gone;
        for (const std::string& href : listing.gone) gone.push_back(href_path(href));
        if (listing.full && listing.whole) {
            for (const auto& [href, etag] : known) {
                if (!listed.contains(href)) gone.push_back(href);
            }
        }
        for (const std::string& href : gone) server_gone(href);
        // A listing not whole keeps the token it started from: the next sync asks again from there.
        if (listing.whole) token = listing.sync_token;
        else m_counts.incomplete = k_listing_incomplete;
        const std::int64_t before = server_writes();
        push();
        remove_merged_away();
        return server_writes() - before;
    }

    // Each tie's href written as listings now give it (resolved, percent-encoded
    // as the network library writes it), so that a card named as before is found.
    void settle_hrefs() {
        m_db.with_connection([&](sql::Connection& conn) {
            std::vector<std::pair<std::string, std::string>> moves;
            auto stmt = conn.prepare("SELECT href FROM sync_cards");
            while (stmt.step()) {
                std::string href = stmt.read_text(0);
                std::string path = path_of(resolve(m_book, href));
                if (!path.empty() && path != href) moves.emplace_back(std::move(href), std::move(path));
            }
            if (moves.empty()) return;
            sql::Transaction tx(conn);
            for (const auto& [from, to] : moves) {
                conn.prepare("UPDATE OR IGNORE sync_cards SET href=?2 WHERE href=?1").bind(1, from).bind(2, to).run();
            }
            tx.commit();
        });
    }

    SyncPreview preview(std::size_t max_pairs) {
        const Listing listing = m_dav.list(m_book, "");
        const std::map<std::string, std::string> known = etags_by_href();
        std::vector<Wanted> unlinked;
        for (const auto& [href, etag, bytes] : listing.cards) {
            if (!known.contains(href_path(href))) unlinked.push_back({href_path(href), bytes});
        }
        SyncPreview out;
        out.server_cards = static_cast<std::int64_t>(listing.cards.size());
        out.local_contacts = m_db.with_connection([](sql::Connection& conn) {
            auto stmt = conn.prepare("SELECT count(*) FROM customers");
            stmt.step();
            return stmt.read_int(0);
        });
        const FirstSyncPlan plan = m_db.with_connection([](sql::Connection& conn) { return FirstSyncPlan(conn); });
        Candidates candidates;
        std::int64_t readable = 0;
        each_round(unlinked, [&](std::vector<FetchedCard>& round) {
            for (const FetchedCard& card : round) {
                const auto read = card.too_large() ? std::nullopt : read_card(card.text);
                if (!read) continue;
                ++readable;
                if (plan.unsynced() == 0 || !plan.reaches(plan.keys(*read))) continue;
                candidates.hrefs.push_back(href_path(card.href));
                candidates.names.push_back(read->name);
                candidates.keys.push_back(plan.keys(*read));
            }
        });
        std::int64_t ambiguous = 0;
        const std::map<std::string, Link> links = plan.links(candidates, ambiguous);
        std::vector<Wanted> listed_pairs;
        std::map<std::string, std::size_t> pair_of; // href: its place in out.pairs
        for (const auto& [href, link] : links) {
            ++(link.by == MatchKey::uid ? out.by_uid : link.by == MatchKey::email ? out.by_email : out.by_phone);
            if (out.pairs.size() >= max_pairs) continue;
            pair_of[href] = out.pairs.size();
            out.pairs.push_back({link.id, link.name, link.server_name, link.by, {}});
            listed_pairs.push_back({href, 0});
        }
        // The listed pairs' cards again, for the values of theirs each match would replace.
        each_round(listed_pairs, [&](std::vector<FetchedCard>& round) {
            for (const FetchedCard& card : round) {
                const auto place = pair_of.find(href_path(card.href));
                const auto read = card.too_large() ? std::nullopt : read_card(card.text);
                if (place == pair_of.end() || !read) continue;
                PreviewPair& pair = out.pairs[place->second];
                const auto local =
                    m_db.with_connection([&](sql::Connection& conn) { return store::find_contact(conn, pair.id); });
                if (!local) continue;
                pair.replaced =
                    lost_values(merge_matched(*local, *read, plan.region()), *read, nullptr, Lost::first_match);
            }
        });
        const auto matched = static_cast<std::int64_t>(links.size());
        out.to_add_here = readable - matched;
        out.to_send = plan.unsynced() - matched;
        out.ambiguous = ambiguous;
        return out;
    }

private:
    // The wanted cards fetched in rounds of at most k_cards_per_round cards and
    // k_round_bytes of the lengths the listing gave, each round handed to use
    // and let go before the next is asked for. A card the listing says is too
    // large is left out unasked.
    void each_round(const std::vector<Wanted>& wanted, auto use) {
        std::vector<std::string> round;
        std::size_t bytes = 0;
        for (const Wanted& card : wanted) {
            if (card.bytes > k_max_card_bytes) {
                leave_out(href_name(card.href), k_too_large);
                continue;
            }
            if (!round.empty() && (round.size() == k_cards_per_round || bytes + card.bytes > k_round_bytes)) {
                fetch_round(round, use);
                round.clear();
                bytes = 0;
            }
            round.push_back(card.href);
            bytes += card.bytes;
        }
        if (!round.empty()) fetch_round(round, use);
    }

    // A round's cards, handed to use as they come: where the reply was stopped
    // with enough held, the rest are asked for again; a card whose reply
    // alone passes the cap is left out.
    void fetch_round(std::vector<std::string> hrefs, auto& use) {
        while (!hrefs.empty()) {
            FetchedRound round;
            try {
                round = m_dav.fetch(m_book, hrefs);
            } catch (const ReplyTooLarge&) {
                if (hrefs.size() == 1) return leave_out(href_name(hrefs.front()), k_too_large);
                const auto half = hrefs.begin() + static_cast<std::ptrdiff_t>(hrefs.size() / 2);
                fetch_round(std::vector<std::string>(hrefs.begin(), half), use);
                hrefs.erase(hrefs.begin(), half);
                continue;
            }
            std::vector<std::string> rest;
            if (round.cut) {
                std::set<std::string> got;
                for (const FetchedCard& card : round.cards) got.insert(href_path(card.href));
                for (const std::string& href : hrefs) {
                    if (!got.contains(href_path(href))) rest.push_back(href);
                }
                // Hrefs the server wrote otherwise: those after the cards it sent, in the order asked.
                if (rest.size() > hrefs.size() - std::min(hrefs.size(), round.cards.size())) {
                    rest.assign(hrefs.begin() + static_cast<std::ptrdiff_t>(std::min(hrefs.size(), round.cards.size())),
                                hrefs.end());
                }
            }
            use(round.cards);
            hrefs = std::move(rest);
        }
    }

    void leave_out(std::string name, std::string reason) {
        if (m_counts.left_out.size() < k_left_out_named)
            m_counts.left_out.push_back({std::move(name), std::move(reason)});
        ++m_counts.left_out_total;
    }

    std::map<std::string, std::string> etags_by_href() {
        return m_db.with_connection([](sql::Connection& conn) {
            std::map<std::string, std::string> etags;
            auto stmt = conn.prepare("SELECT href, etag FROM sync_cards");
            while (stmt.step()) etags.emplace(stmt.read_text(0), stmt.read_text(1));
            return etags;
        });
    }

    // A round's cards from the server, in one transaction: a failure of the
    // store leaves it as it was before the round. A card the store refuses
    // is left out by itself, the others kept.
    void apply_round(const std::vector<FetchedCard>& cards, const std::map<std::string, Link>* links = nullptr) {
        if (cards.empty()) return;
        const SyncCounts before = m_counts;
        try {
            m_db.with_connection([&](sql::Connection& conn) {
                sql::Transaction tx(conn);
                for (const FetchedCard& card : cards) {
                    const Link* link = nullptr;
                    if (links != nullptr) {
                        const auto found = links->find(href_path(card.href));
                        if (found != links->end()) link = &found->second;
                    }
                    apply(conn, card, link);
                }
                tx.commit();
            });
        } catch (...) {
            m_counts = before;
            throw;
        }
    }

    // A card from the server, within its round's transaction.
    void apply(sql::Connection& conn, const FetchedCard& fetched, const Link* link = nullptr) {
        if (fetched.too_large()) {
            const std::string name = card_name(fetched.text);
            return leave_out(name.empty() ? href_name(fetched.href) : name, k_too_large);
        }
        std::string problem;
        std::optional<Contact> server = read_card(fetched.text, &problem);
        if (!server) {
            // No card this program can read: left as it is on the server.
            const std::string name = card_name(fetched.text);
            return leave_out(name.empty() ? href_name(fetched.href) : name, problem);
        }
        const std::string href = href_path(fetched.href);
        std::optional<Row> row = row_where(conn, "href=?1", std::string_view(href));
        // The card as it was last synced (or written by us, its ETag unknown until now): nothing changed on the server.
        if (row && row->server_card == fetched.text) {
            if (row->etag != fetched.etag) {
                row->etag = fetched.etag;
                save_row(conn, *row);
            }
            return;
        }
        const SyncCounts before = m_counts;
        conn.execute("SAVEPOINT card");
        try {
            apply_changed(conn, fetched, *server, row, link);
            conn.execute("RELEASE card");
        } catch (const sql::DbError&) {
            throw; // the store itself failed: the round goes
        } catch (const CommandError& e) {
            // A card the store refuses (say, a list too long): left as it is on the server.
            conn.execute("ROLLBACK TO card");
            conn.execute("RELEASE card");
            m_counts = before;
            leave_out(server->name, e.what());
        }
    }

    void apply_changed(sql::Connection& conn, const FetchedCard& fetched, const Contact& server_card,
                       const std::optional<Row>& row, const Link* link) {
        const Contact* server = &server_card;
        const std::string href = href_path(fetched.href);
        std::optional<Contact> local;
        if (row) local = store::find_contact(conn, row->customer_id);
        Row next{0, href, fetched.etag, server->details->uid, fetched.text, ""};
        if (local) note_replaced_there(conn, local->id, row->server_card, fetched.text);
        // Matched on a first sync (a contact written there by a sync cut off is matched by its UID),
        // unless the contact went meanwhile: then the card is added as any other.
        const auto matched = !row && link && !row_where(conn, "customer_id=?1", link->id)
                                 ? store::find_contact(conn, link->id)
                                 : std::nullopt;
        if (matched) {
            link_matched(conn, *matched, *server, fetched, next);
        } else if (local && render(*local) == row->local_card && !m_restored) {
            next.customer_id = write_contact(conn, local->id, *server);
            next.local_card = render(*store::find_contact(conn, next.customer_id));
            ++m_counts.updated;
        } else if (local) {
            // Changed here too: the local version stays and goes back; the server's values are noted.
            next.customer_id = local->id;
            next.uid = row->uid.empty() ? server->details->uid : row->uid;
            const std::optional<Contact> base = read_card(row->server_card);
            const auto lost = lost_values(*local, *server, base ? &*base : nullptr, Lost::conflict);
            if (!lost.empty()) {
                note_server_values(conn, local->id, m_restored ? k_changed_since_backup_note : k_conflict_note, lost);
                ++m_counts.conflicts;
                // Sent with ours, so that the computer whose values these were notes them too.
                m_replaced[local->id] = store::noted_values(lost, "here");
            }
            // Ours goes back unless the server's card already holds what we hold.
            const bool differs = !lost_values(*local, *server, nullptr, Lost::conflict).empty();
            next.local_card = differs ? row->local_card : render(*local);
        } else if (const auto into = merged_contact(conn, server->details->uid)) {
            // The card of a contact merged here into another, sent again (by a device that still held it, or
            // changed there before the merge's delete): it lands on the merged contact, its values that
            // contact does not hold noted as a conflict's, and goes from the server.
            const auto lost = lost_values(*into, *server, nullptr, Lost::conflict);
            if (!lost.empty()) {
                note_server_values(conn, into->id, k_merged_card_note, lost);
                ++m_counts.conflicts;
            }
            conn.prepare("DELETE FROM sync_cards WHERE href=?1").bind(1, std::string_view(href)).run();
            m_merged_away.push_back({href, fetched.etag});
            return;
        } else {
            next.customer_id = write_contact(conn, 0, *server);
            if (m_new_rhythm) store::write_rhythm(conn, next.customer_id, *m_new_rhythm);
            const Contact stored = *store::find_contact(conn, next.customer_id);
            next.uid = stored.details->uid;
            next.local_card = render(stored);
            ++m_counts.added;
        }
        save_row(conn, next);
    }

    // The pair becomes one contact: ours where both hold a value, the server's
    // differing values noted in its log; it goes back with If-Match unless the
    // server's card already says the same.
    void link_matched(sql::Connection& conn, const Contact& local, const Contact& server, const FetchedCard& fetched,
                      Row& next) {
        const Contact merged = merge_matched(local, server, store::phone_region(conn));
        write_contact(conn, local.id, merged);
        store::take_uid(conn, local.id, merged.details->uid);
        const Contact stored = *store::find_contact(conn, local.id);
        const auto lost = lost_values(stored, server, nullptr, Lost::first_match);
        if (!lost.empty()) {
            note_server_values(conn, local.id, k_first_match_note, lost);
            ++m_counts.conflicts;
        }
        const std::string rendered = render(stored);
        Contact seen = stored; // as the user sees it: the UID aside
        seen.details->uid = local.details->uid;
        if (render(seen) != render(local)) ++m_counts.updated;
        next.customer_id = local.id;
        next.uid = stored.details->uid;
        const bool same = merge_card(fetched.text, stored, now_utc(conn)) == fetched.text;
        next.local_card = same ? rendered : "";
    }

    // Values of ours another computer replaced with its own, as the card it wrote says (once).
    void note_replaced_there(sql::Connection& conn, std::int64_t id, std::string_view before, std::string_view now) {
        const std::string replaced = replaced_in(now);
        if (replaced.empty() || replaced == replaced_in(before)) return;
        store::add_own_note(conn, id, std::string(k_replaced_there_note) + replaced);
    }

    void server_gone(const std::string& href) {
        m_db.with_connection([&](sql::Connection& conn) {
            sql::Transaction tx(conn);
            const std::optional<Row> row = row_where(conn, "href=?1", std::string_view(href));
            if (!row || row->gone) return;
            if (const auto local = store::find_contact(conn, row->customer_id)) {
                const bool noted = logged_since_last_sync(conn, local->id);
                if (render(*local) == row->local_card && !m_restored && !noted) {
                    store::delete_contact(conn, local->id, store::KeptFor::sync);
                    ++m_counts.deleted;
                    m_counts.deleted_here.push_back({local->id, local->name});
                } else {
                    // The log is this program's alone: a note logged since the last sync keeps the contact too.
                    if (noted && render(*local) == row->local_card) {
                        m_counts.kept.push_back(local->name +
                                                " was deleted on the server after a note was logged here: "
                                                "kept here with its log, and sent back to the server");
                    }
                    // Edited here (or brought back by a restore): it stays, and goes back to the server as new.
                    store::add_own_note(conn, local->id, m_restored ? k_gone_since_backup_note : k_gone_note);
                    conn.prepare("UPDATE sync_cards SET gone=1 WHERE href=?1").bind(1, std::string_view(href)).run();
                    ++m_counts.conflicts;
                    tx.commit();
                    return;
                }
            }
            conn.prepare("DELETE FROM sync_cards WHERE href=?1").bind(1, std::string_view(href)).run();
            tx.commit();
        });
    }

    // A contact waiting to be sent, with the exact text it had when chosen. No row means the
    // server has no card for it yet.
    struct Pending {
        Contact contact;
        std::string rendered;
        std::optional<Row> row;
    };

    // Each contact changed here since its last sync, or never synced, goes to
    // the server; each tie whose contact went here, its card deleted there.
    // Only their ids are held meanwhile: each is read again as it goes.
    void push() {
        std::vector<std::int64_t> pending;
        std::vector<Row> orphans;
        m_db.with_connection([&](sql::Connection& conn) {
            sql::Transaction tx(conn);
            store::give_cards_to_all(conn);
            tx.commit();
            // Our card as last synced, and whether it is gone from the server, by contact.
            std::map<std::int64_t, std::pair<std::string, bool>> sent;
            auto row_stmt = conn.prepare("SELECT customer_id, local_card, gone FROM sync_cards");
            while (row_stmt.step())
                sent.emplace(row_stmt.read_int(0), std::make_pair(row_stmt.read_text(1), row_stmt.read_int(2) != 0));
            store::DetailsReader details(conn);
            auto stmt = conn.prepare("SELECT " + column_list(ContactView::full) + " FROM customers");
            Contact c;
            while (stmt.step()) {
                read_contact(stmt, ContactView::full, c);
                c.details = details.read(c);
                const auto row = sent.find(c.id);
                if (row == sent.end() || row->second.first != render(c) || row->second.second) pending.push_back(c.id);
            }
            auto orphan_stmt = conn.prepare(std::string("SELECT ") + k_row_columns +
                                            " FROM sync_cards WHERE customer_id NOT IN (SELECT id FROM customers)");
            while (orphan_stmt.step()) orphans.push_back(read_row(orphan_stmt));
        });
        for (const std::int64_t id : pending) {
            auto p = m_db.with_connection([id](sql::Connection& conn) -> std::optional<Pending> {
                auto contact = store::find_contact(conn, id);
                if (!contact) return std::nullopt; // deleted meanwhile
                std::string rendered = render(*contact);
                return Pending{std::move(*contact), std::move(rendered), row_where(conn, "customer_id=?1", id)};
            });
            if (p) push_one(*p, 2);
        }
        for (const Row& row : orphans) delete_on_server(row);
    }

    // name: where a new card goes, when not under its UID's name.
    void push_one(const Pending& p, int attempts, const std::string& name = "") {
        const std::string& uid = p.contact.details->uid;
        const std::string href = p.row ? p.row->href : name.empty() ? new_href(m_book, uid) : name;
        std::string text = merge_card(p.row ? std::string_view(p.row->server_card) : std::string_view(), p.contact,
                                      m_db.with_connection(now_utc));
        std::optional<std::string> etag;
        if (p.row && !p.row->gone) etag = p.row->etag;
        if (const auto replaced = m_replaced.find(p.contact.id); replaced != m_replaced.end()) {
            text = with_replaced(text, replaced->second);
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
            const auto cards = m_dav.fetch(m_book, {href}).cards;
            if (cards.empty() && etag) {
                // Gone from the server (a server may answer a missing card's If-Match with 412): it goes back as new.
                outcome = m_dav.put(m_book, href, text, std::nullopt, new_etag);
                etag.reset();
            }
        }
        if (outcome == WriteOutcome::changed && !p.row) {
            // A card was made under this name meanwhile. With this contact's UID it is this contact
            // (sent from elsewhere): the two are tied, and differ as an edit on each side would.
            // Another's comes here as any new card, and this one goes under a name of its own.
            const auto there = m_dav.fetch(m_book, {href}).cards;
            const auto card = there.empty() || there.front().too_large() ? std::nullopt : read_card(there.front().text);
            if (card && card->details->uid == uid) {
                // Known by its name alone: the card reads as changed there, the contact as changed here.
                m_db.with_connection([&](sql::Connection& conn) {
                    save_row(conn, Row{p.contact.id, href, "", uid, "", ""});
                });
            } else {
                apply_round(there);
                if (attempts > 1 && name.empty()) push_one(p, attempts - 1, new_href(m_book, uid + "-2"));
                return;
            }
        }
        if (outcome == WriteOutcome::changed) {
            apply_round(m_dav.fetch(m_book, {href}).cards);
            if (attempts <= 1) return;
            const auto again = m_db.with_connection(
                [&](sql::Connection& conn) { return row_where(conn, "customer_id=?1", p.contact.id); });
            if (again && again->local_card != p.rendered) push_one({p.contact, p.rendered, again}, attempts - 1);
            return;
        }
        if (outcome != WriteOutcome::done) return;
        ++(etag ? m_counts.server_updated : m_counts.server_added);
        m_db.with_connection([&](sql::Connection& conn) {
            save_row(conn, Row{p.contact.id, href, new_etag, uid, text, p.rendered});
        });
    }

    // The cards of merged contacts sent again go, each with If-Match: one changed meanwhile comes again next time.
    void remove_merged_away() {
        for (const auto& [href, etag] : std::exchange(m_merged_away, {})) {
            if (m_dav.remove(m_book, href, etag) == WriteOutcome::done) ++m_counts.server_deleted;
        }
    }

    void delete_on_server(const Row& row) {
        const WriteOutcome outcome = m_dav.remove(m_book, row.href, row.etag);
        if (outcome == WriteOutcome::changed) {
            // Edited on the server, deleted here: the server's version comes back.
            const auto cards = m_dav.fetch(m_book, {row.href}).cards;
            apply_round(cards);
            if (!cards.empty()) return;
        }
        if (outcome == WriteOutcome::done) ++m_counts.server_deleted;
        m_db.with_connection([&](sql::Connection& conn) {
            conn.prepare("DELETE FROM sync_cards WHERE href=?1").bind(1, std::string_view(row.href)).run();
        });
    }

    std::int64_t server_writes() const {
        return m_counts.server_added + m_counts.server_updated + m_counts.server_deleted;
    }

    // At most this many listings in one sync: the first, and those after our own writes.
    static constexpr int k_listings = 3;

    AppState& m_db;
    DavClient& m_dav;
    std::string m_book;
    // Restored from a backup since the last sync: what the store holds is sent, never deleted.
    bool m_restored;
    // The other computer's values a conflict replaced, by contact: they go with the card sent.
    std::map<std::int64_t, std::string> m_replaced;
    SyncCounts m_counts;
    std::optional<std::int64_t> m_new_rhythm;
    // Cards of contacts merged here into others, as listed (href and ETag): removed after the pushes.
    std::vector<std::pair<std::string, std::string>> m_merged_away;
};

} // namespace

SyncCounts run_sync(AppState& db, DavClient& dav, const Account& account, std::optional<std::int64_t> new_rhythm) {
    return Session(db, dav, account, new_rhythm).run(account.sync_token);
}

SyncPreview preview_sync(AppState& db, DavClient& dav, const Account& account, std::size_t max_pairs) {
    return Session(db, dav, account).preview(max_pairs);
}

} // namespace crm::sync
