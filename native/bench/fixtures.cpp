/*
 * Builds benchmark databases of a chosen size and keeps them in a cache folder, one per size, day
 * and k_version. fixture_dir returns a finished one or has generate fill a new store: word pools
 * go into a temporary table, one INSERT ... SELECT makes the contacts, and a second derives the
 * notes from them. All variety comes from arithmetic on row numbers and the day's anchor, so
 * nothing is random. writable_copy puts a disposable copy beside the cached file, which keeps the
 * cached one unchanged by benchmarks that write.
 */
#include "fixtures.hpp"

#include <string>
#include <vector>

#include "core/sqlite.hpp"
#include "core/store.hpp"

namespace crm::bench {

namespace fs = std::filesystem;

namespace {

// Bump when the generated rows change, so stale caches are not reused.
constexpr const char* k_version = "v1";

// One pool; its kind is the key that pick and the temporary table share, and a word's position in
// the vector is its k.
struct WordList {
    const char* kind;
    std::vector<const char*> words;
};

// Word pools for realistic lengths; a few names are accented or start in
// lower case, as real address books have them.
const std::vector<WordList> k_pools = {
    {"first",
     {"Anna", "Ben",  "Chloé",  "David", "Emma",  "Farid", "Grace", "Hugo",  "Isla", "James", "Kasia",  "Liam",
      "Maya", "Noah", "Olivia", "Émile", "Priya", "Quinn", "Rosa",  "Søren", "Tom",  "Zoë",   "łukasz", "Yusuf"}},
    {"last", {"Smith",    "Jones",    "Taylor",   "Brown",   "Williams", "Wilson", "Johnson", "Davies",
              "Robinson", "Wright",   "Thompson", "Evans",   "Walker",   "White",  "Roberts", "Green",
              "Hall",     "de Vries", "Nowak",    "O'Brien", "Müller",   "Okafor", "Patel",   "Nguyen"}},
    {"trade",
     {"Bakery", "Plumbing & Heating", "Design Studio", "Accountants", "Garden Centre", "Builders Ltd", "Florist",
      "Cycle Repairs", "Dental Practice", "Print Shop", "Coffee Roasters", "Joinery"}},
    {"street",
     {"High Street", "Station Road", "Church Lane", "Mill Road", "Park Avenue", "Victoria Street", "Queen's Road",
      "Orchard Close", "Bridge Street", "Market Place"}},
    {"town", {"Bristol", "Leeds", "York", "Norwich", "Bath", "Exeter", "Durham", "Chester", "Ipswich", "Truro"}},
    {"tags",
     {"customer", "lead", "supplier", "customer, wholesale", "lead, trade show", "partner", "customer, vip",
      "supplier, local", "", "prospect"}},
    {"notes",
     {"Prefers email in the morning; slow to answer the phone.",
      "Met at the spring trade fair, interested in the larger order size.",
      "Pays on 30 days, always on time. Ask about the \"loyalty\" discount.",
      "Has two sites; deliveries go to the second one, not the office.",
      "Referred by a friend of the owner.\nLikes a call before quotes are sent.",
      "Seasonal buyer: busy from March to June, quiet the rest of the year."}},
    {"todo",
     {"Call about the spring order", "Send the updated price list", "Follow up on the quote",
      "Check the invoice was received", "Book a visit", "Ask for a review"}},
    {"log",
     {"Called, left a message", "Sent the quote by email", "Meeting at their office, went well", "Reached out",
      "Invoice paid", "Asked about delivery times, replied the same day", "Phoned to confirm the order, all fine",
      "Sent a thank-you card"}},
};

// Returns SQL text, not a word: a subquery that looks up one pool entry for each row. The hash is
// put in brackets so that the modulo covers the whole expression. With the 8 "log" entries, id 1
// and n 2 give (1*7 + 2*3)%8 = 5; without brackets the result would be 7 + 6 = 13, past the pool's
// end. The hash must not be negative, as SQLite's % keeps the sign.
std::string pick(const char* kind, const std::string& hash) {
    for (const auto& pool : k_pools) {
        if (std::string(pool.kind) == kind) {
            return "(SELECT v FROM temp.pool WHERE kind='" + std::string(kind) + "' AND k=(" + hash + ")%" +
                   std::to_string(pool.words.size()) + ")";
        }
    }
    // An unknown kind gives a NULL value, and any || it takes part in becomes NULL as well.
    return "NULL";
}

void fill_pools(sql::Connection& conn) {
    // A temporary table belongs to this connection and stays out of crm.db. Its primary key makes
    // each lookup of kind and k an index search.
    conn.execute("CREATE TEMP TABLE pool (kind TEXT, k INTEGER, v TEXT, PRIMARY KEY (kind, k))");
    for (const auto& pool : k_pools) {
        for (std::size_t k = 0; k < pool.words.size(); ++k) {
            conn.prepare("INSERT INTO temp.pool VALUES (?1, ?2, ?3)")
                .bind(1, std::string_view(pool.kind))
                .bind(2, static_cast<std::int64_t>(k))
                .bind(3, std::string_view(pool.words[k]))
                .run();
        }
    }
}

// Contacts are inserted in order of creation, so ids grow with created_at as
// in a real file. h1..h3 are cheap deterministic hashes of the row number.
std::string contacts_sql() {
    // ?1 is the number of contacts and ?2 the anchor. Row 1 has h1 = 427799, h2 = 48422 and h3 =
    // 69070, so first name 23, last name 14 and trade 10: Yusuf Roberts of Roberts Coffee
    // Roasters, created 427799*31 = 13261769 seconds (about 153 days) before the anchor. Every
    // third row gets a next action, from 60 days before the anchor to 60 after. Changing any of
    // this arithmetic changes the rows, so it needs a new k_version.
    const std::string first = pick("first", "h1"), last = pick("last", "h2");
    return "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM seq WHERE i<?1), "
           "h AS (SELECT i, (i*2654435761)%1000003 AS h1, (i*40503+7919)%999983 AS h2, "
           "(i*69069+1)%1000033 AS h3 FROM seq), "
           "w AS (SELECT *, " +
           first + " AS fn, " + last +
           " AS ln FROM h) "
           "INSERT INTO customers (name,company,email,phone,address,tags,notes,next_action,next_action_note,"
           "created_at,updated_at) "
           "SELECT fn || ' ' || ln, ln || ' ' || " +
           pick("trade", "h3") +
           ", "
           "lower(fn) || '.' || lower(replace(replace(ln,' ',''),'''','')) || '@' || "
           "lower(replace(replace(ln,' ',''),'''','')) || 'trading.co.uk', "
           "printf('+44 %d %04d %04d', 20 + h1%80, h2%10000, h3%10000), "
           "printf('%d %s, %s', 1 + h3%180, " +
           pick("street", "h1") + ", " + pick("town", "h2") + "), " + pick("tags", "h3 / 7") + ", " +
           pick("notes", "h1 / 11") + " || ' ' || " + pick("notes", "h2 / 13") +
           ", "
           "CASE WHEN i%3=0 THEN date(?2, printf('%+d days', h3%121 - 60)) ELSE '' END, "
           "CASE WHEN i%3=0 THEN " +
           pick("todo", "h2 / 3") +
           " ELSE '' END, "
           "datetime(?2, printf('-%d seconds', (h1*31)%31536000)) AS made, "
           "datetime(?2, printf('-%d seconds', (h1*31)%31536000)) "
           "FROM w ORDER BY made, i";
}

// Ten notes per contact between its creation and the anchor, the last one
// at about 10/11 of that span, logged in time order so ids grow with time.
std::string notes_sql() {
    // A contact with id 1 created 1100000 seconds before the anchor gets its first note at 100000
    // - 131 = 99869 seconds and its tenth at 1000000 - 8924 = 991076. The part subtracted is at
    // most 1/40 of the span, less than the 1/11 between notes, so a contact's notes keep their
    // order. The 11 is k_notes_per_contact + 1 and must change with it, or later notes would pass
    // the anchor. The 1 + keeps the modulus above zero for an empty span.
    return "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n+1 FROM k WHERE n<" +
           std::to_string(k_notes_per_contact - 1) +
           "), "
           "span AS (SELECT id, created_at, strftime('%s', ?2) - strftime('%s', created_at) AS secs FROM customers) "
           "INSERT INTO customer_interactions (customer_id, note, created_at) "
           "SELECT id, " +
           pick("log", "id*7 + n*3") +
           ", "
           "datetime(created_at, printf('+%d seconds', secs*(n+1)/11 - (id*131 + n*977)%(1 + secs/40))) AS at "
           "FROM span, k ORDER BY at, id";
}

void generate(const fs::path& dir, int contacts, const std::string& anchor) {
    auto state = open_store(dir); // the store's own schema and seed row
    state->with_connection([&](sql::Connection& conn) {
        fill_pools(conn);
        // Contacts go in before notes, whose query reads them back, and one transaction spares a
        // commit for each statement.
        sql::Transaction tx(conn);
        conn.prepare(contacts_sql()).bind(1, std::int64_t{contacts}).bind(2, std::string_view(anchor)).run();
        conn.prepare(notes_sql()).bind(2, std::string_view(anchor)).run();
        tx.commit();
        conn.execute("DROP TABLE temp.pool");
        return 0;
    });
}

// Midnight of the current UTC date, as SQLite's 'now' is in UTC. Leaving out the time of day is
// what makes runs on the same day agree.
std::string today_anchor() {
    auto conn = sql::Connection::open(":memory:", 0);
    auto stmt = conn.prepare("SELECT date('now') || ' 00:00:00'");
    stmt.step();
    return stmt.read_text(0);
}

// The closing dash keeps the sizes apart: "contacts-1000-" does not match a folder for 10000
// contacts.
std::string prefix(int contacts) { return "contacts-" + std::to_string(contacts) + "-"; }

} // namespace

fs::path fixture_dir(const fs::path& cache, int contacts) {
    const std::string anchor = today_anchor();
    const fs::path dir = cache / (prefix(contacts) + anchor.substr(0, 10) + "-" + k_version);
    // crm.db under the final name means a complete fixture, because generation happens under
    // another name.
    if (fs::exists(dir / "crm.db")) return dir;

    fs::create_directories(cache);
    for (const auto& entry : fs::directory_iterator(cache)) {
        if (entry.path().filename().string().rfind(prefix(contacts), 0) == 0) fs::remove_all(entry.path());
    }
    // An interrupted run leaves only this folder behind, which the next one clears. The rename
    // stays within the cache folder and shows the result under its final name in one step.
    const fs::path partial = cache / (prefix(contacts) + "partial");
    fs::remove_all(partial);
    generate(partial, contacts, anchor);
    fs::rename(partial, dir);
    return dir;
}

// Each call deletes the previous copy of this size, so no store may still be open on it. The
// "work-" name keeps it out of fixture_dir's clean-up.
fs::path writable_copy(const fs::path& cache, int contacts) {
    const fs::path source = fixture_dir(cache, contacts);
    const fs::path dir = cache / ("work-" + std::to_string(contacts));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(source / "crm.db", dir / "crm.db");
    return dir;
}

} // namespace crm::bench
