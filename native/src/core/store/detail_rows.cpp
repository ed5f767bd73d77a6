/*
 * Keeps a contact's lists of values and its card in step with the one field per kind in the
 * customers row. On reading, DetailsReader loads the rows and lets the field win over the
 * preferred one. On saving, settle_details goes the other way and copies the preferred value into
 * the field, so it has to run before the customers row is written; store_details then writes the
 * lists and the card. DetailsWriter holds its statements for runs over many contacts and only adds
 * to what is stored.
 */
#include "core/store/detail_rows.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "core/import/duplicates.hpp"
#include "core/phone_key.hpp"

namespace crm::store {

// Equal text matches for every kind; beyond that, emails and phones are compared by their keys,
// and the other kinds do not match.
bool same_value(DetailKind kind, std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (kind == DetailKind::email) return import::email_key(a) == import::email_key(b);
    if (kind == DetailKind::phone) {
        // Read in the desktop's region: a contact's own numbers in two forms are one number.
        const PhoneRegion region = default_phone_region(std::string_view());
        const std::string key = phone_key(a, region);
        // Two different texts that both give an empty key would otherwise count as the same
        // number.
        return !key.empty() && key == phone_key(b, region);
    }
    return false;
}

namespace {

// Answers nothing for a name outside the table, which lets the reader pass over that row instead
// of failing.
std::optional<DetailKind> kind_named(std::string_view name) {
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        if (kind.name == name) return kind.kind;
    }
    return std::nullopt;
}

// The field wins over the stored preferred row: see the header.
void follow_field(std::vector<Detail>& list, const std::string& field) {
    if (is_blank(field)) { // white space is no value
        // Only the preferred entry goes; the contact's other values stay, and none of them is
        // promoted.
        std::erase_if(list, [](const Detail& d) { return d.preferred; });
        return;
    }
    Detail* chosen = nullptr;
    for (Detail& d : list) {
        // The first preferred entry wins and later marks are cleared, so at most one is left.
        if (d.preferred && chosen == nullptr) chosen = &d;
        else d.preferred = false;
    }
    // Without a marked entry, one whose text equals the field is marked where it stands; failing
    // that, the field goes in front with no label. The insert may move the list's storage, so
    // chosen must not be used after it.
    if (chosen == nullptr) {
        for (Detail& d : list) {
            if (d.value == field) {
                chosen = &d;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        list.insert(list.begin(), Detail{"", field, true});
        return;
    }
    // The entry keeps its label and position and takes the field's text: a preferred "a" with
    // field "b" is read as "b".
    chosen->value = field;
    chosen->preferred = true;
}

void write_list(sql::Connection& conn, std::int64_t id, DetailKind kind, const std::vector<Detail>& list) {
    const std::string_view name = info(kind).name;
    // The whole kind is replaced, so an empty list leaves no rows, and place numbers the new ones
    // from 0 in list order.
    conn.prepare("DELETE FROM contact_details WHERE customer_id=?1 AND kind=?2").bind(1, id).bind(2, name).run();
    auto insert = conn.prepare(
        "INSERT INTO contact_details (customer_id,kind,label,value,preferred,place) VALUES (?1,?2,?3,?4,?5,?6)");
    std::int64_t place = 0;
    for (const Detail& d : list) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
        insert.bind(1, id).bind(2, name).bind(3, d.label).bind(4, d.value);
        insert.bind(5, static_cast<std::int64_t>(d.preferred)).bind(6, place++).run();
    }
}

// An older page saved only the fields: the preferred row takes the field's
// value, or goes when the field was emptied; a second row holding that value
// goes, since it is now the preferred one.
void follow_field_in_rows(sql::Connection& conn, std::int64_t id, DetailKind kind, const std::string& field) {
    const std::string_view name = info(kind).name;
    if (field.empty()) {
        conn.prepare("DELETE FROM contact_details WHERE customer_id=?1 AND kind=?2 AND preferred=1")
            .bind(1, id)
            .bind(2, name)
            .run();
        return;
    }
    auto preferred_row = conn.prepare("SELECT 1 FROM contact_details WHERE customer_id=?1 AND kind=?2 AND preferred=1");
    if (!preferred_row.bind(1, id).bind(2, name).step()) return; // shown in front when read
    // With a preferred "1", another row "2" and the field now "2", this drops the other row and
    // the update below turns "1" into "2", leaving one row.
    conn.prepare("DELETE FROM contact_details WHERE customer_id=?1 AND kind=?2 AND preferred=0 AND value=?3")
        .bind(1, id)
        .bind(2, name)
        .bind(3, field)
        .run();
    conn.prepare("UPDATE contact_details SET value=?3 WHERE customer_id=?1 AND kind=?2 AND preferred=1")
        .bind(1, id)
        .bind(2, name)
        .bind(3, field)
        .run();
}

} // namespace

// An SQL expression, not a statement, for a random version 4 UUID in groups of 8-4-4-4-12 digits.
// Two random bytes give four hex digits, and substr from 2 keeps three of them behind the fixed 4
// and behind the variant digit, which is picked from 89ab at position 1 to 4.
const std::string& new_uid_sql() {
    static const std::string sql =
        "'urn:uuid:' || lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || "
        "substr(lower(hex(randomblob(2))),2) || '-' || substr('89ab',1+(abs(random())%4),1) || "
        "substr(lower(hex(randomblob(2))),2) || '-' || lower(hex(randomblob(6)))";
    return sql;
}

// Both statements are prepared once and reset for each contact read. The id settles the order of
// rows that share a place.
DetailsReader::DetailsReader(sql::Connection& conn)
    : m_rows(conn.prepare("SELECT kind,label,value,preferred FROM contact_details WHERE customer_id=?1 "
                          "ORDER BY place,id")),
      m_card(conn.prepare("SELECT birthday,uid FROM contact_cards WHERE customer_id=?1")) {}

// c must already hold its id and its fields, since the fields decide which value is preferred.
ContactDetails DetailsReader::read(const Contact& c) {
    ContactDetails out;
    m_rows.reset();
    m_rows.bind(1, c.id);
    while (m_rows.step()) {
        const auto kind = kind_named(m_rows.read_text(0));
        if (!kind) continue; // a kind this program does not know, written by another
        auto& list = out.of(*kind);
        if (list.size() >= k_max_details_per_kind) continue;
        list.push_back(Detail{m_rows.read_text(1), m_rows.read_text(2), m_rows.read_int(3) != 0});
    }
    // Runs for kinds without rows too, so a contact that has only the field still gets a list with
    // that value as preferred.
    for (const DetailKindInfo& kind : k_detail_kinds_info) follow_field(out.of(kind.kind), c.*kind.field);
    m_card.reset();
    if (m_card.bind(1, c.id).step()) {
        out.birthday = m_card.read_text(0);
        out.uid = m_card.read_text(1);
    }
    return out;
}

ContactDetails load_details(sql::Connection& conn, const Contact& c) { return DetailsReader(conn).read(c); }

// Changes c itself, kind by kind: when a later check throws, fields of earlier kinds may already
// be replaced, so c should not be saved after a failure.
void settle_details(Contact& c) {
    if (!c.details) return;
    ContactDetails& d = *c.details;
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        // A kind that the details do not carry keeps its field as given; store_details makes the
        // same distinction.
        if (!d.has(kind.kind)) continue;
        auto& list = d.of(kind.kind);
        const std::string what = std::string(kind.json_key);
        if (list.size() > k_max_details_per_kind) {
            throw CommandError("details: more than " + std::to_string(k_max_details_per_kind) + " " + what +
                               "; a contact keeps up to " + std::to_string(k_max_details_per_kind) + " of each kind");
        }
        int marked = 0;
        for (const Detail& detail : list) marked += detail.preferred ? 1 : 0;
        if (marked > 1) throw CommandError("details: more than one of the " + what + " is marked preferred");
        settle_preferred(list);
        const Detail* chosen = preferred(list);
        // Here the list wins over the field, and a list with no preferred value empties it.
        c.*kind.field = chosen ? chosen->value : std::string();
    }
    if (d.has_birthday()) {
        if (auto problem = birthday_problem(d.birthday)) throw CommandError("details: " + *problem);
    }
}

void store_details(sql::Connection& conn, std::int64_t id, const Contact& c) {
    // The card comes first because the birthday below is an UPDATE, which would change nothing
    // without a card row.
    give_card(conn, id, c.details ? std::string_view(c.details->uid) : std::string_view());
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        if (c.details && c.details->has(kind.kind)) {
            write_list(conn, id, kind.kind, c.details->of(kind.kind));
        } else {
            follow_field_in_rows(conn, id, kind.kind, c.*kind.field);
        }
    }
    if (c.details && c.details->has_birthday()) {
        // Replaces whatever birthday is stored, unlike the DetailsWriter statement, which fills
        // only an empty one.
        conn.prepare("UPDATE contact_cards SET birthday=?2 WHERE customer_id=?1")
            .bind(1, id)
            .bind(2, c.details->birthday)
            .run();
    }
}

namespace {

const std::string& give_card_sql() {
    // A given uid is used only when it is not empty and no card has it; otherwise a new one is
    // made. OR IGNORE leaves an existing card untouched, which depends on customer_id being unique
    // in the table.
    static const std::string sql = "INSERT OR IGNORE INTO contact_cards (customer_id,uid) VALUES (?1, CASE WHEN ?2!='' "
                                   "AND NOT EXISTS (SELECT 1 FROM contact_cards WHERE uid=?2) THEN ?2 ELSE " +
                                   new_uid_sql() + " END)";
    return sql;
}

} // namespace

void give_card(sql::Connection& conn, std::int64_t id, std::string_view uid) {
    conn.prepare(give_card_sql()).bind(1, id).bind(2, uid).run();
}

// Keeps a reference to conn, so the connection must outlive the writer.
DetailsWriter::DetailsWriter(sql::Connection& conn)
    : m_conn(conn), m_card(conn.prepare(give_card_sql())),
      m_detail(conn.prepare("INSERT INTO contact_details (customer_id,kind,label,value,preferred,place) "
                            "VALUES (?1,?2,?3,?4,?5,?6)")),
      m_birthday(conn.prepare("UPDATE contact_cards SET birthday=?2 WHERE customer_id=?1 AND birthday=''")),
      m_reader(conn) {}

void DetailsWriter::insert(std::int64_t id, DetailKind kind, const Detail& d, std::int64_t place) {
    m_detail.reset();
    m_detail.bind(1, id).bind(2, info(kind).name).bind(3, d.label).bind(4, d.value);
    m_detail.bind(5, static_cast<std::int64_t>(d.preferred)).bind(6, place).run();
}

// For a contact without detail rows: places start at 0, and nothing is compared with stored values
// or held to the limit per kind.
void DetailsWriter::add_new(std::int64_t id, const ContactDetails& d) {
    m_card.reset();
    m_card.bind(1, id).bind(2, d.uid).run();
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        std::int64_t place = 0;
        for (const Detail& detail : d.of(kind.kind)) insert(id, kind.kind, detail, place++);
    }
    if (!d.birthday.empty()) {
        m_birthday.reset();
        m_birthday.bind(1, id).bind(2, d.birthday).run();
    }
}

// Answers the ids of the detail rows it added and whether it set the birthday. A missing contact
// gives an empty list and false, with nothing written.
std::pair<std::vector<std::int64_t>, bool> DetailsWriter::add_missing(std::int64_t id, const ContactDetails& d) {
    std::pair<std::vector<std::int64_t>, bool> added{{}, false};
    Contact stored;
    {
        // The inner block ends this read before the inserts begin.
        auto row = m_conn.prepare("SELECT " + column_list(ContactView::full) + " FROM customers WHERE id=?1");
        if (!row.bind(1, id).step()) return added;
        read_contact(row, ContactView::full, stored);
    }
    const ContactDetails has = m_reader.read(stored);
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        const auto& own = has.of(kind.kind);
        // After every value the contact has, the field's own included.
        std::int64_t place = static_cast<std::int64_t>(own.size());
        std::size_t count = own.size();
        for (const Detail& detail : d.of(kind.kind)) {
            // count starts from what the contact already has, so values past the limit are left
            // out without an error.
            if (count >= k_max_details_per_kind) break;
            // An address the contact has, written another way, is the same place.
            const auto same = [&](const Detail& o) {
                return same_value(kind.kind, o.value, detail.value) ||
                       (kind.kind == DetailKind::address &&
                        import::address_key(o.value) == import::address_key(detail.value));
            };
            if (std::any_of(own.begin(), own.end(), same)) continue;
            // Added as not preferred, so the contact's own field keeps its value.
            insert(id, kind.kind, Detail{detail.label, detail.value, false}, place++);
            added.first.push_back(m_conn.last_insert_rowid());
            ++count;
        }
    }
    if (!d.birthday.empty() && has.birthday.empty()) {
        // Makes a card with a new uid if the contact has none, so that the birthday update finds a
        // row.
        m_card.reset();
        m_card.bind(1, id).bind(2, std::string_view()).run();
        m_birthday.reset();
        m_birthday.bind(1, id).bind(2, d.birthday).run();
        // Must directly follow the update, since changes() reports the latest finished statement.
        added.second = m_conn.changes() > 0;
    }
    return added;
}

void take_uid(sql::Connection& conn, std::int64_t id, std::string_view uid) {
    // When uniqueness forbids the new uid, OR IGNORE keeps the old one instead of failing. A
    // contact without a card gets none here.
    conn.prepare("UPDATE OR IGNORE contact_cards SET uid=?2 WHERE customer_id=?1").bind(1, id).bind(2, uid).run();
}

void give_cards_to_all(sql::Connection& conn) {
    // The random expression is evaluated for each selected row, so every new card gets its own
    // uid. NOT IN would select nothing if a customer_id were NULL.
    conn.execute("INSERT OR IGNORE INTO contact_cards (customer_id,uid) SELECT id, " + new_uid_sql() +
                 " FROM customers WHERE id NOT IN (SELECT customer_id FROM contact_cards)");
}

void remove_details(sql::Connection& conn, std::int64_t id) {
    conn.prepare("DELETE FROM contact_details WHERE customer_id=?1").bind(1, id).run();
    conn.prepare("DELETE FROM contact_cards WHERE customer_id=?1").bind(1, id).run();
}

} // namespace crm::store
