/*
 * Finds contacts that may be the same person, and who already holds an email or phone. Each
 * contact's values are folded into keys, contacts sharing a key are paired (for some keys only if
 * their names agree too), and the pairs are merged, stripped of those the user has ruled out, cut
 * to a limit and joined into groups. Ruled-out pairs are stored smaller id first, the same order
 * the search gives its own pairs, so the two can be compared directly.
 */
#include "core/commands/duplicates.hpp"

#include <algorithm>
#include <map>
#include <cstdint>
#include <unordered_map>

#include "core/store/phone_region.hpp"
#include "core/error.hpp"
#include "core/import/duplicates.hpp"
#include "core/json_writer.hpp"

namespace crm::commands {

std::string_view reason_name(DuplicateReason reason) {
    switch (reason) {
    case DuplicateReason::email: return "email";
    case DuplicateReason::phone: return "phone";
    case DuplicateReason::name_company: return "name_company";
    case DuplicateReason::swapped_name: return "swapped_name";
    }
    return "email";
}

namespace {

// What the rules compare of one candidate, folded once.
struct Folded {
    std::string name, any_order, company;
    std::vector<std::string> words; // the name's, sorted
};

Folded fold_candidate(const DuplicateCandidate& c) {
    Folded f{import::name_key(c.name), import::any_order_name_key(c.name), import::name_key(c.company), {}};
    // Splits at single spaces. For a key "ana maria" start goes 0, 4, 10: the last word ends at
    // the size instead of at npos, and the step past it ends the loop.
    for (std::size_t start = 0; start < f.name.size();) {
        const auto end = std::min(f.name.find(' ', start), f.name.size());
        f.words.push_back(f.name.substr(start, end - start));
        start = end + 1;
    }
    // Sorted because similar_names runs std::includes on the words, and because swapped_names
    // compares them without regard to order.
    std::sort(f.words.begin(), f.words.end());
    return f;
}

// Every word of the shorter name among the longer's, or the same letters in any order.
bool similar_names(const Folded& x, const Folded& y) {
    // Without this a contact with no name would be similar to everyone, since an empty word list
    // is included in any other.
    if (x.name.empty() || y.name.empty()) return false;
    if (x.any_order == y.any_order) return true;
    const Folded& shorter = x.words.size() <= y.words.size() ? x : y;
    const Folded& longer = &shorter == &x ? y : x;
    // "ana" is similar to "ana silva", while "rui silva" and "ana silva" are not, as "rui" is
    // missing from the other. A word repeated in the shorter name must be repeated in the longer
    // one as well.
    return std::includes(longer.words.begin(), longer.words.end(), shorter.words.begin(), shorter.words.end());
}

// The same words in another order ("Côté Ana"), or one name the other's
// words written together in another order (高橋美咲 and 美咲 高橋).
bool swapped_names(const Folded& x, const Folded& y) {
    // Names that read exactly the same are not swapped; they are left to the other reasons.
    if (x.name == y.name || x.name.empty()) return false;
    if (x.words.size() > 1 && x.words == y.words) return true;
    const Folded& one = x.words.size() == 1 ? x : y;
    const Folded& other = &one == &x ? y : x;
    if (one.words.size() != 1 || other.words.size() != 2) return false;
    // The words were sorted, so their written order is lost and both ways of joining them are
    // tried. The name already equal to one joining differs from the other contact's only by the
    // space, and counts too.
    return one.name == other.words[0] + other.words[1] || one.name == other.words[1] + other.words[0];
}

// The last digits a number's key cannot do without: a cheap test before the key is made.
std::string tail_digits(std::string_view phone) {
    std::string digits;
    for (const char c : phone) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // Too few digits give an empty string, which callers take as a number not to be compared at
    // all.
    return digits.size() < k_phone_key_digits ? std::string() : digits.substr(digits.size() - k_phone_key_digits);
}

using Key = std::pair<std::int64_t, std::int64_t>;

// The pairs as found, one entry per pair and reason, made one entry per pair when taken.
class PairSet {
public:
    // The smaller id goes first, so a pair found from either side gets the same key. The reason's
    // value is used as a bit position in one byte, so it must stay below 8.
    void add(std::int64_t x, std::int64_t y, DuplicateReason reason) {
        if (x == y) return;
        m_found.push_back(
            {{std::min(x, y), std::max(x, y)}, static_cast<std::uint8_t>(1u << static_cast<unsigned>(reason))});
    }
    // The first `limit` pairs by a then b; total, how many there are.
    std::vector<DuplicatePair> take(const std::set<Key>& not_pairs, std::size_t limit, std::size_t& total) {
        // Sorting brings the entries of one pair together: (3,7) found by email and again by phone
        // becomes one pair with both bits set. It also makes the result independent of the hash
        // maps' order.
        std::sort(m_found.begin(), m_found.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
        std::vector<DuplicatePair> out;
        total = 0;
        for (std::size_t i = 0; i < m_found.size();) {
            const Key key = m_found[i].first;
            std::uint8_t reasons = 0;
            for (; i < m_found.size() && m_found[i].first == key; ++i) reasons |= m_found[i].second;
            if (not_pairs.contains(key)) continue;
            // Goes on past the limit instead of stopping, so that total counts every pair that was
            // not ruled out, while only the first ones are kept.
            if (++total > limit) continue;
            DuplicatePair pair{key.first, key.second, {}};
            for (const DuplicateReason r : k_reasons) {
                if (reasons & (1u << static_cast<unsigned>(r))) pair.reasons.push_back(r);
            }
            out.push_back(std::move(pair));
        }
        return out;
    }

private:
    static constexpr DuplicateReason k_reasons[] = {DuplicateReason::email, DuplicateReason::phone,
                                                    DuplicateReason::name_company, DuplicateReason::swapped_name};
    std::vector<std::pair<Key, std::uint8_t>> m_found; // each reason a bit
};

using Holders = std::unordered_map<std::string, std::vector<std::size_t>>;

void hold(Holders& holders, std::string key, std::size_t index) {
    if (key.empty()) return;
    auto& list = holders[std::move(key)];
    // Indexes reach a key in rising order, so looking at the last one is enough to hold a contact
    // once when two of its values fold to the same key.
    if (list.empty() || list.back() != index) list.push_back(index);
}

// Each pair of a key's holders that accept(x, y) lets through; a key held
// by very many pairs only those whose names read the same in any order.
template <class Accept>
void pair_holders(const Holders& holders, const std::vector<Folded>& folded,
                  const std::vector<DuplicateCandidate>& candidates, DuplicateReason reason, PairSet& pairs,
                  Accept&& accept) {
    for (const auto& [key, list] : holders) {
        if (list.size() < 2) continue;
        // A key with n holders means n * (n - 1) / 2 comparisons, 499,500 for 1,000 holders. Above
        // the limit the holders are split by name first, and nameless contacts and names that are
        // themselves over the limit are passed over.
        if (list.size() > k_most_holders_compared) {
            std::unordered_map<std::string, std::vector<std::size_t>> by_name;
            for (const std::size_t i : list) by_name[folded[i].any_order].push_back(i);
            for (const auto& [name, same] : by_name) {
                if (name.empty() || same.size() > k_most_holders_compared) continue;
                for (std::size_t x = 0; x < same.size(); ++x)
                    for (std::size_t y = x + 1; y < same.size(); ++y)
                        if (accept(same[x], same[y])) pairs.add(candidates[same[x]].id, candidates[same[y]].id, reason);
            }
            continue;
        }
        for (std::size_t x = 0; x < list.size(); ++x)
            for (std::size_t y = x + 1; y < list.size(); ++y)
                if (accept(list[x], list[y])) pairs.add(candidates[list[x]].id, candidates[list[y]].id, reason);
    }
}

} // namespace

DuplicateList duplicate_pairs(const std::vector<DuplicateCandidate>& candidates, const PhoneRegion& region,
                              const std::set<Key>& not_pairs, std::size_t limit) {
    // Shares its indexes with candidates: the holder lists, the tails and the accept functions all
    // use one index for both vectors, so each candidate must add exactly one entry.
    std::vector<Folded> folded;
    folded.reserve(candidates.size());
    Holders emails, phones, names_at, any_order;
    // Numbers by their last digits: only those that share them can be one number, and only
    // those are read (reading a number is most of the work at 100,000 contacts).
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, const std::string*>>> tails;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const DuplicateCandidate& c = candidates[i];
        folded.push_back(fold_candidate(c));
        const Folded& f = folded.back();
        for (const std::string& email : c.emails) hold(emails, import::email_key(email), i);
        for (const std::string& phone : c.phones) {
            // Keeps a pointer to the phone's text rather than a copy; it stays valid because
            // candidates is not changed while tails is in use.
            if (std::string tail = tail_digits(phone); !tail.empty()) tails[std::move(tail)].emplace_back(i, &phone);
        }
        // The line break keeps name and company apart, so that "ana b" at "c" and "ana" at "b c"
        // do not make the same key. Both parts are needed: a name alone is no reason here.
        if (!f.name.empty() && !f.company.empty()) hold(names_at, f.name + '\n' + f.company, i);
        hold(any_order, f.any_order, i);
    }
    for (const auto& [tail, held] : tails) {
        // A number whose tail nobody else has cannot form a pair, so its key is never made.
        if (held.size() < 2) continue;
        for (const auto& [i, phone] : held) hold(phones, phone_key(*phone, region), i);
    }
    PairSet pairs;
    const auto always = [](std::size_t, std::size_t) { return true; };
    pair_holders(emails, folded, candidates, DuplicateReason::email, pairs, always);
    // People can share a phone, so the number counts only when the names are similar too. A
    // contact without a name is therefore never paired by phone.
    pair_holders(phones, folded, candidates, DuplicateReason::phone, pairs,
                 [&](std::size_t x, std::size_t y) { return similar_names(folded[x], folded[y]); });
    pair_holders(names_at, folded, candidates, DuplicateReason::name_company, pairs, always);
    pair_holders(any_order, folded, candidates, DuplicateReason::swapped_name, pairs,
                 [&](std::size_t x, std::size_t y) { return swapped_names(folded[x], folded[y]); });
    DuplicateList out;
    out.pairs = pairs.take(not_pairs, limit, out.total);
    return out;
}

std::vector<std::vector<std::int64_t>> duplicate_groups(const std::vector<DuplicatePair>& pairs) {
    std::map<std::int64_t, std::int64_t> parent;
    // Follows the parents up to the id that is its own parent, shortening the path on the way. An
    // id seen for the first time starts as its own root.
    const auto root = [&](std::int64_t id) {
        parent.try_emplace(id, id);
        while (parent[id] != id) id = parent[id] = parent[parent[id]];
        return id;
    };
    for (const DuplicatePair& p : pairs) {
        const std::int64_t x = root(p.a), y = root(p.b);
        // The larger root goes under the smaller, so a group's root is its smallest id. Pairs
        // (1,5), (5,9) and (2,3) put 5 and 9 under 1 and 3 under 2, giving {1,5,9} and {2,3}.
        if (x != y) parent[std::max(x, y)] = std::min(x, y);
    }
    std::map<std::int64_t, std::vector<std::int64_t>> groups;
    // The map runs by id, so ids rise within a group and groups come by their smallest id. Calling
    // root here changes only values, as every id is already in the map, so the loop stays valid.
    for (const auto& [id, up] : parent) groups[root(id)].push_back(id);
    std::vector<std::vector<std::int64_t>> out;
    for (auto& [first, ids] : groups) out.push_back(std::move(ids));
    return out;
}

namespace {

std::vector<DuplicateCandidate> load_candidates(sql::Connection& conn) {
    std::vector<DuplicateCandidate> out;
    std::unordered_map<std::int64_t, std::size_t> at;
    for (auto stmt = conn.prepare(k_duplicate_candidates_sql); stmt.step();) {
        DuplicateCandidate c{stmt.read_int(0), stmt.read_text(1), stmt.read_text(2), {}, {}};
        if (std::string email = stmt.read_text(3); !email.empty()) c.emails.push_back(std::move(email));
        if (std::string phone = stmt.read_text(4); !phone.empty()) c.phones.push_back(std::move(phone));
        // Keeps the position rather than a pointer, since out may move its elements as it grows.
        // The size before the push is the index the contact is about to get.
        at.emplace(c.id, out.size());
        out.push_back(std::move(c));
    }
    for (auto stmt = conn.prepare(k_duplicate_details_sql); stmt.step();) {
        const auto it = at.find(stmt.read_int(0));
        if (it == at.end()) continue;
        DuplicateCandidate& c = out[it->second];
        // Any kind other than "email" goes to the phones, so the query must return no kinds but
        // these two.
        auto& list = stmt.text_view(1) == "email" ? c.emails : c.phones;
        std::string value = stmt.read_text(2);
        // A detail that repeats the contact's own email or phone, letter for letter, is not added
        // twice.
        if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
    }
    return out;
}

} // namespace

std::string find_duplicates(AppState& db) {
    return db.with_connection([](sql::Connection& conn) {
        std::set<Key> not_pairs;
        for (auto stmt = conn.prepare("SELECT a,b FROM not_duplicates"); stmt.step();)
            not_pairs.emplace(stmt.read_int(0), stmt.read_int(1));
        const std::vector<DuplicateCandidate> candidates = load_candidates(conn);
        const DuplicateList found =
            duplicate_pairs(candidates, store::phone_region(conn), not_pairs, k_duplicate_pairs_listed);
        const std::vector<DuplicatePair>& pairs = found.pairs;
        const auto total = static_cast<std::int64_t>(found.total);
        // Points at the names inside candidates, which outlives this map. The ids of the pairs
        // come from the same candidates, so the lookups below find a name for each.
        std::unordered_map<std::int64_t, const std::string*> names;
        for (const DuplicateCandidate& c : candidates) names.emplace(c.id, &c.name);
        JsonWriter out;
        out.begin_object().key("pairs").begin_array();
        for (const DuplicatePair& p : pairs) {
            out.begin_object()
                .field("a", p.a)
                .field("b", p.b)
                .field("a_name", *names[p.a])
                .field("b_name", *names[p.b]);
            out.key("reasons").begin_array();
            for (const DuplicateReason r : p.reasons) out.string(reason_name(r));
            out.end_array().end_object();
        }
        out.end_array().key("groups").begin_array();
        // Groups are built from the listed pairs alone. When total is above the limit, contacts
        // linked only by an unlisted pair do not appear together.
        for (const auto& group : duplicate_groups(pairs)) {
            out.begin_array();
            for (const std::int64_t id : group) out.integer(id);
            out.end_array();
        }
        out.end_array().field("total", total).end_object();
        return out.take();
    });
}

namespace {

std::string holder_json(std::int64_t id, std::string_view name, std::string_view by) {
    JsonWriter out;
    out.begin_object().field("id", id).field("name", name).field("by", by).end_object();
    return out.take();
}

} // namespace

std::string held_by(AppState& db, std::string_view email, std::string_view phone) {
    return db.with_connection([&](sql::Connection& conn) -> std::string {
        // The email is tried first, and a holder found by it ends the search; the phone is looked
        // at only when the email is empty or nobody has it.
        if (const std::string key = import::email_key(email); !key.empty()) {
            // The stored address is trimmed and lowercased in the query to be comparable with the
            // key. A contact with a blank name is shown by its company, and the lowest id wins
            // when several hold the address.
            auto stmt = conn.prepare(
                "SELECT c.id, CASE WHEN trim(coalesce(c.name,''))<>'' THEN c.name ELSE coalesce(c.company,'') END FROM "
                "customers c WHERE lower(trim(c.email,' '||char(9,10,13)))=?1 OR c.id IN (SELECT customer_id FROM "
                "contact_details WHERE kind='email' AND lower(trim(value,' '||char(9,10,13)))=?1) ORDER BY c.id LIMIT "
                "1");
            stmt.bind(1, std::string_view(key));
            if (stmt.step()) return holder_json(stmt.read_int(0), stmt.text_view(1), "email");
        }
        const std::string tail = tail_digits(phone);
        if (tail.empty()) return "null";
        const PhoneRegion region = store::phone_region(conn);
        const std::string key = phone_key(phone, region);
        auto stmt = conn.prepare(
            "SELECT c.id, CASE WHEN trim(coalesce(c.name,''))<>'' THEN c.name ELSE coalesce(c.company,'') END, p.value "
            "FROM (SELECT id AS customer_id, phone AS value FROM customers WHERE coalesce(phone,'')<>'' UNION ALL "
            "SELECT customer_id, value FROM contact_details WHERE kind='phone') p JOIN customers c ON "
            "c.id=p.customer_id "
            "ORDER BY c.id");
        while (stmt.step()) {
            const std::string_view held = stmt.text_view(2);
            // The digits are compared first because that is cheap; the full key is made only for
            // numbers with the same tail. The rows come by contact id, so the first match is the
            // lowest id.
            if (tail_digits(held) == tail && phone_key(held, region) == key)
                return holder_json(stmt.read_int(0), stmt.text_view(1), "phone");
        }
        return "null";
    });
}

void not_duplicates(AppState& db, std::int64_t a, std::int64_t b) {
    if (a == b) throw CommandError("a contact is always the same person as itself");
    db.with_connection([&](sql::Connection& conn) {
        // Both contacts must exist before anything is written, and the error names the first id
        // that does not.
        for (const std::int64_t id : {a, b}) {
            if (!conn.prepare("SELECT 1 FROM customers WHERE id=?1").bind(1, id).step())
                throw CommandError("no contact with id " + std::to_string(id));
        }
        // The smaller id is stored as a, because find_duplicates looks pairs up in that order; a
        // pair stored the other way round would never be matched and would be listed again.
        conn.prepare("INSERT OR IGNORE INTO not_duplicates (a,b) VALUES (?1,?2)")
            .bind(1, std::min(a, b))
            .bind(2, std::max(a, b))
            .run();
    });
}

} // namespace crm::commands
