/*
 * Brings contacts from a CSV or vCard file into the store in two steps, and can take an import
 * back. The preview reads the file through a sink that only counts and samples, then leaves the
 * path, size and hash in the ledger under a token. The commit takes that token, checks that the
 * file is unchanged and reads it again through a sink that writes, all in one transaction. Both
 * sinks feed the index of known contacts by the same rules, so that a record meets the same match
 * in both. What a commit added or filled becomes a batch, which undo works through.
 */
#include "core/commands/import.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "core/calendar.hpp"
#include "core/commands/commands.hpp"
#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/file_write.hpp"
#include "core/import/duplicates.hpp"
#include "core/import/read.hpp"
#include "core/json_writer.hpp"
#include "core/os/os.hpp"
#include "core/store/contacts.hpp"
#include "core/store/detail_rows.hpp"
#include "core/store/phone_region.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace {

using import::DuplicateIndex;
using import::Known;
using import::Match;
using import::NameFrom;

constexpr std::size_t k_sample_size = 20;
// Listed one by one, each with its own choice; any more follow the choice for all.
constexpr std::size_t k_duplicates_listed = 500;
// Columns and properties named one by one; any more are counted together.
constexpr std::size_t k_unkept_listed = 100;
constexpr std::string_view k_other_columns = "(other columns)";
constexpr std::string_view k_other_values = "(other values)";

// Values counted by name, in the order first met; past k_unkept_listed names, the rest under others.
class Tally {
public:
    explicit Tally(std::string_view others) : m_others(others) {}

    void count(std::string_view name) {
        auto it = m_at.find(std::string(name));
        if (it == m_at.end()) {
            if (counts.size() == k_unkept_listed) name = m_others;
            it = m_at.find(std::string(name));
            if (it == m_at.end()) {
                // The size is read before the new entry is appended, so it is that entry's
                // position.
                it = m_at.emplace(std::string(name), counts.size()).first;
                counts.emplace_back(std::string(name), 0);
            }
        }
        ++counts[it->second].second;
    }

    std::vector<std::pair<std::string, std::int64_t>> counts; // name, values

private:
    // Only a view is kept, so the text has to outlive the tally, as the constants above do.
    std::string_view m_others;
    // Holds positions in counts and not pointers, since the vector moves its entries as it grows.
    std::unordered_map<std::string, std::size_t> m_at;
};

// No value from the read means that the file is over the limit. The shift by 20 turns bytes into
// units of 1,048,576 for the message.
std::string read_import_file(const std::filesystem::path& path) {
    std::optional<std::string> bytes = read_file_up_to(path, import::k_max_file_bytes);
    if (!bytes) {
        throw CommandError("the file is larger than " + std::to_string(import::k_max_file_bytes >> 20) +
                           " MB, more than any contact export: an import reads files up to that size");
    }
    return std::move(*bytes);
}

const char* format_name(import::Format format) { return format == import::Format::vcard ? "vcard" : "csv"; }

// Null for the other sources of a name; write_record then leaves "name_from" out.
const char* name_from_key(NameFrom from) {
    switch (from) {
    case NameFrom::company: return "company";
    case NameFrom::email: return "email";
    case NameFrom::phone: return "phone";
    default: return nullptr;
    }
}

// Makes each stored contact known to the index and remembers its position there by row id, which
// the second query needs to attach further e-mails and phones to the right contact. Ordering by id
// gives the index the same sequence on each load.
void load_store(sql::Connection& conn, DuplicateIndex& index) {
    std::unordered_map<std::int64_t, std::size_t> at;
    auto stmt = conn.prepare("SELECT id, name, company, email, phone FROM customers ORDER BY id");
    while (stmt.step()) {
        Known known;
        known.id = stmt.read_int(0);
        for (int column = 1; column <= 4; ++column) {
            // The column numbers follow the order of the SELECT above. NULL and invalid text are
            // loaded as empty.
            std::string& out = column == 1   ? known.name
                               : column == 2 ? known.company
                               : column == 3 ? known.email
                                             : known.phone;
            out = stmt.try_text(column).value_or(std::string_view());
        }
        const std::int64_t id = known.id;
        at[id] = index.add(std::move(known));
    }
    // Every other e-mail and phone of a stored contact is one of its keys too.
    auto details = conn.prepare("SELECT customer_id, kind, value FROM contact_details "
                                "WHERE kind IN ('email','phone') ORDER BY customer_id, place, id");
    while (details.step()) {
        // SQLite can hold a value of another type in a column, so an owner that is no integer is
        // passed over. So is a detail whose contact is not among the rows loaded above.
        if (details.column_type(0) != SQLITE_INTEGER) continue;
        const auto found = at.find(details.read_int(0));
        const auto value = details.try_text(2);
        if (found == at.end() || !value) continue;
        if (details.try_text(1) == std::optional<std::string_view>("email")) {
            index.add_email(*value, found->second);
        } else {
            // A phone counts as a match only together with the name, so the owner's name goes
            // along with the number.
            index.add_phone(index.known(found->second).name, *value, found->second);
        }
    }
}

Known known_from(std::int64_t id, const Contact& c) { return Known{id, c.name, c.company, c.email, c.phone}; }

// Marks an import under way for the thread that asks how far it is.
class ProgressScope {
public:
    // The scale is lines of the file: total is the number of line breaks plus one, and done is the
    // line of the record being read. "a\nb" gives 2. A stop request left from before is dropped
    // here, and running is raised last, when the numbers of this import are in place.
    ProgressScope(ImportProgress& progress, bool writing, std::string_view bytes) : m_progress(progress) {
        m_progress.writing = writing;
        m_progress.done = 0;
        m_progress.total = static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
        m_progress.cancel = false;
        m_progress.running = true;
    }
    // Runs when an error or a stop request leaves the scope too, so a failed import does not stay
    // marked as running.
    ~ProgressScope() { m_progress.running = false; }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // At each record: how far the reading is; a preview asked to stop stops here.
    void at(std::int64_t line) {
        m_progress.done = line;
        // The flag is ignored while writing, so a commit either runs to its end or fails for a
        // reason of its own.
        if (!m_progress.writing && m_progress.cancel) throw CommandError(k_preview_cancelled);
    }

private:
    ImportProgress& m_progress;
};

struct DuplicateRow {
    std::int64_t line;
    Contact record;
    NameFrom name_from;
    // Its known is a position in the index, turned into a contact only when the JSON is written,
    // so the index has to live until then.
    Match match;
};

// Counts, the first records and problems, the duplicates and what is not
// kept, for the preview.
class PreviewSink : public import::Sink {
public:
    PreviewSink(DuplicateIndex& index, ProgressScope& progress) : m_index(index), m_progress(progress) {}

    // Counts each record once, as new or as a duplicate. A duplicate's keys are added to the
    // contact it matched: if a stored contact has e-mail E, a record with E and F matches it, and
    // a later record with only F then matches it too.
    void record(std::int64_t line, const Contact& c, NameFrom from) override {
        m_progress.at(line);
        ++total;
        if (const auto match = m_index.find(c)) {
            ++duplicates;
            m_index.add_keys(c, match->known);
            if (duplicate_rows.size() < k_duplicates_listed) duplicate_rows.push_back({line, c, from, *match});
        } else {
            ++added;
            m_index.add(known_from(-line, c));
        }
        // Duplicates are sampled as well as new records.
        if (sample.size() < k_sample_size) sample.emplace_back(c, from);
    }
    void problem(std::int64_t line, const std::string& message, bool skipped) override {
        // A problem that did not cost the record adds nothing to the counts, so total stays the
        // sum of new, duplicate and invalid records.
        m_progress.at(line);
        if (skipped) {
            ++total;
            ++invalid;
        }
        // Past the limit problems are no longer listed, but the counts above go on.
        if (problems.size() < k_problems_listed) problems.emplace_back(line, message);
    }
    void not_kept(std::string_view column) override { unkept.count(column); }
    void ignored(std::string_view what) override { left_out.count(what); }

    std::int64_t total = 0, added = 0, duplicates = 0, invalid = 0;
    std::vector<std::pair<Contact, NameFrom>> sample;
    std::vector<std::pair<std::int64_t, std::string>> problems;
    std::vector<DuplicateRow> duplicate_rows;
    Tally unkept{k_other_columns};  // by column
    Tally left_out{k_other_values}; // by what it is

private:
    DuplicateIndex& m_index;
    ProgressScope& m_progress;
};

// Fills the empty fields of a stored contact from a record, remembering what
// it filled so that an undo can empty them again.
class FieldFiller {
public:
    // Prepares two statements per field, one for NULL and one for an empty text, and keeps them
    // for the whole import. The emptiness test is part of the WHERE, so a field that holds
    // something is not overwritten.
    explicit FieldFiller(sql::Connection& conn) {
        for (const ContactField& field : k_contact_fields) {
            const std::string set = "UPDATE customers SET " + std::string(field.column) + " = ?1 WHERE id = ?2 AND " +
                                    std::string(field.column);
            m_if_null.push_back(conn.prepare(set + " IS NULL"));
            m_if_empty.push_back(conn.prepare(set + " = ''"));
        }
    }

    // True when any field was filled.
    bool fill(sql::Connection& conn, std::int64_t id, const Contact& c, std::vector<FilledField>& filled) {
        bool any = false;
        for (std::size_t field = 0; field < k_contact_field_count; ++field) {
            const std::string& value = c.*k_contact_fields[field].member;
            if (is_blank(value)) continue;
            // At most one of the two forms can match. Which one did is remembered, so that an undo
            // can put back NULL or the empty text, whichever was there.
            for (const bool was_null : {true, false}) {
                sql::Statement& stmt = was_null ? m_if_null[field] : m_if_empty[field];
                stmt.reset();
                stmt.bind(1, value).bind(2, id).run();
                if (conn.changes() == 0) continue;
                // The field is stored as its position in k_contact_fields, which undo_import uses
                // to find the column again.
                filled.push_back(FilledField{id, field, was_null, value});
                any = true;
                break;
            }
        }
        return any;
    }

private:
    // Both follow the order of k_contact_fields, so one index serves the field and its two
    // statements.
    std::vector<sql::Statement> m_if_null, m_if_empty;
};

// Writes each record as it is read, inside the caller's transaction.
class InsertSink : public import::Sink {
public:
    InsertSink(sql::Connection& conn, DuplicateIndex& index, ProgressScope& progress, Duplicates duplicates,
               const DuplicateChoices& choices)
        : m_conn(conn), m_index(index), m_progress(progress), m_duplicates(duplicates), m_choices(choices),
          m_insert(conn.prepare(store::contact_sql::insert())), m_filler(conn), m_details(conn) {}

    // A match is skipped, used to fill gaps in the contact it matches, or, under the remaining
    // choice, inserted as a contact of its own like a record without a match.
    void record(std::int64_t line, const Contact& c, NameFrom) override {
        m_progress.at(line);
        const auto match = m_index.find(c);
        if (match) {
            // Its keys go to the contact it matches, as in the preview, so
            // that a later record matches the same contact whatever is chosen here.
            m_index.add_keys(c, match->known);
            // Choices are keyed by the record's line in the preview. They still fit because
            // import_commit has checked that the bytes are the same.
            const auto chosen = m_choices.find(line);
            const Duplicates choice = chosen == m_choices.end() ? m_duplicates : chosen->second;
            if (choice == Duplicates::skip) {
                ++skipped;
                return;
            }
            if (choice == Duplicates::update) {
                // The ids here are real row ids even for records of this same file, since each new
                // one is indexed under the row it got. A later record can therefore fill a contact
                // inserted moments before.
                const std::int64_t id = m_index.known(match->known).id;
                bool any = m_filler.fill(m_conn, id, c, batch.filled);
                if (c.details) {
                    auto [rows, birthday] = m_details.add_missing(id, *c.details);
                    any = any || !rows.empty() || birthday;
                    batch.added_details.insert(batch.added_details.end(), rows.begin(), rows.end());
                    // The value is kept beside the id so that an undo can tell whether the
                    // birthday is still the imported one.
                    if (birthday) batch.filled_birthdays.push_back({id, c.details->birthday});
                }
                if (any) ++batch.updated;
                else ++skipped;
                return;
            }
        }
        m_insert.reset();
        bind_contact_fields(m_insert, c);
        m_insert.run();
        // Read before the details are written, because an insert of theirs would replace this
        // number.
        const std::int64_t id = m_conn.last_insert_rowid();
        m_details.add_new(id, c.details ? *c.details : ContactDetails{});
        // Ids that follow one another are kept as one run: 5, 6, 7 and 9 become (5,7) and (9,9).
        // The rhythm update and the undo work on whole ranges, so a run must not span an id this
        // import did not insert.
        if (!batch.runs.empty() && batch.runs.back().second + 1 == id) {
            batch.runs.back().second = id;
        } else {
            batch.runs.emplace_back(id, id);
        }
        // A duplicate inserted by choice stays out of the index. Its keys already lead to the
        // contact it matched, and later records have to find that one, as they did in the preview.
        if (!match) m_index.add(known_from(id, c));
        ++batch.added;
    }
    void problem(std::int64_t line, const std::string&, bool skipped_record) override {
        m_progress.at(line);
        if (skipped_record) ++skipped;
    }

    ImportBatch batch;
    std::int64_t skipped = 0;

private:
    sql::Connection& m_conn;
    DuplicateIndex& m_index;
    ProgressScope& m_progress;
    Duplicates m_duplicates;
    const DuplicateChoices& m_choices;
    sql::Statement m_insert;
    FieldFiller m_filler;
    store::DetailsWriter m_details;
};

void write_record(JsonWriter& out, const Contact& c, NameFrom from) {
    out.begin_object();
    for (const ContactField& field : k_contact_fields) out.field(field.key, c.*field.member);
    if (c.details) {
        out.key(k_details_key);
        write_json(out, *c.details);
    }
    if (const char* key = name_from_key(from)) out.field("name_from", key);
    out.end_object();
}

void write_known(JsonWriter& out, const Known& known) {
    out.begin_object();
    if (known.id > 0) {
        out.field("id", known.id);
    } else {
        out.field("line", -known.id); // an earlier record of the same file
    }
    out.field("name", known.name).field("company", known.company).field("email", known.email);
    out.field("phone", known.phone).end_object();
}

} // namespace

// FNV-1a, 64 bits: tells a changed file from the previewed one.
std::uint64_t hash_of(std::string_view bytes) {
    // This and the multiplier below are the standard constants of the 64-bit FNV-1a hash. The
    // product wraps around at 64 bits, which unsigned arithmetic allows.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char ch : bytes) {
        // Without the cast, a platform with signed char would widen the byte 0xE9 to
        // 0xFFFFFFFFFFFFFFE9 and change the upper bits of the hash as well.
        hash ^= static_cast<unsigned char>(ch);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Returns nothing when the user closes the dialog. Otherwise it writes nothing to the store: the
// result is JSON with the counts, the lists and the token that import_commit needs.
std::optional<std::string> import_preview(AppState& db, OpenDialog& dialog, ImportLedger& ledger) {
    const auto path = dialog.choose_open_path(
        {FileFilter{"Contacts (CSV, vCard)", {"csv", "vcf", "vcard"}}, FileFilter{"All files", {}}});
    if (!path) return std::nullopt;
    const std::string bytes = read_import_file(*path);

    ProgressScope progress(ledger.progress(), false, bytes);
    // The index is handed out of the callback, so the connection is held only while the store is
    // loaded and not while the file is parsed.
    DuplicateIndex index = db.with_connection([](sql::Connection& conn) {
        DuplicateIndex loaded(store::phone_region(conn));
        load_store(conn, loaded);
        return loaded;
    });
    PreviewSink sink(index, progress);
    const import::Format format = import::read_contacts(bytes, sink);

    const std::string file = to_valid_utf8(path_to_utf8(*path));
    // Issued only after the whole file was read, so a preview that failed or was stopped leaves no
    // token behind.
    const std::string token = ledger.add_preview(PreviewedFile{*path, bytes.size(), hash_of(bytes)});

    JsonWriter out;
    out.begin_object().field("file", file).field("format", format_name(format));
    out.field("total", sink.total).field("new", sink.added).field("duplicates", sink.duplicates);
    out.field("invalid", sink.invalid).field("keep_in_touch", k_import_rhythm_days);
    out.key("sample").begin_array();
    for (const auto& [c, from] : sink.sample) write_record(out, c, from);
    out.end_array();
    out.key("problems").begin_array();
    for (const auto& [line, message] : sink.problems) {
        out.begin_object().field("line", line).field("message", message).end_object();
    }
    out.end_array();
    out.key("duplicate_rows").begin_array();
    for (const DuplicateRow& row : sink.duplicate_rows) {
        out.begin_object().field("line", row.line);
        out.field("by", row.match.by == import::MatchBy::email ? "email" : "phone and name");
        out.key("record");
        write_record(out, row.record, row.name_from);
        out.key("match");
        write_known(out, index.known(row.match.known));
        out.end_object();
    }
    out.end_array();
    out.key("not_kept").begin_array();
    for (const auto& [column, values] : sink.unkept.counts) {
        out.begin_object().field("column", to_valid_utf8(column)).field("values", values).end_object();
    }
    out.end_array();
    out.key("ignored").begin_array();
    for (const auto& [what, values] : sink.left_out.counts) {
        out.begin_object().field("what", to_valid_utf8(what)).field("values", values).end_object();
    }
    out.end_array();
    out.field("token", token).end_object();
    return out.take();
}

std::string import_commit(AppState& db, ImportLedger& ledger, const std::string& token, Duplicates duplicates,
                          const DuplicateChoices& choices, std::int64_t keep_in_touch) {
    // Checked before the token is taken, so a wrong number does not use up the preview.
    check_rhythm(keep_in_touch);
    const auto previewed = ledger.take_preview(token);
    if (!previewed) throw CommandError("this preview was already imported or is unknown: choose the file again");
    std::string bytes;
    try {
        bytes = read_import_file(previewed->path);
    } catch (const CommandError& e) {
        throw CommandError("the file cannot be read again (" + std::string(e.what()) + "): choose the file again");
    }
    // The sizes are compared first, which spares hashing a file that has plainly changed.
    if (bytes.size() != previewed->size || hash_of(bytes) != previewed->hash) {
        throw CommandError("the file has changed since the preview: choose the file again to see it as it is now");
    }

    ProgressScope progress(ledger.progress(), true, bytes);
    return db.with_connection([&](sql::Connection& conn) {
        // Loading, matching and writing share one transaction, so a failure at any record leaves
        // the store as it was. The index is loaded anew because the store may have changed since
        // the preview.
        sql::Transaction transaction(conn);
        DuplicateIndex index(store::phone_region(conn));
        load_store(conn, index);
        InsertSink sink(conn, index, progress, duplicates, choices);
        import::read_contacts(bytes, sink);
        // Runs hold only inserted ids, so a stored contact that was merely updated keeps its own
        // rhythm.
        if (keep_in_touch != k_quiet_days) {
            auto rhythm =
                conn.prepare("UPDATE customers SET " + std::string(k_rhythm_column) + "=?3 WHERE id BETWEEN ?1 AND ?2");
            for (const auto& [first, last] : sink.batch.runs) {
                rhythm.reset();
                rhythm.bind(1, first).bind(2, last).bind(3, keep_in_touch).run();
            }
        }
        // The batch goes to the ledger only after this, so an import that was rolled back is not
        // offered for undo.
        transaction.commit();

        sink.batch.file = to_valid_utf8(path_to_utf8(previewed->path.filename()));
        // Copied out first, because the batch is moved into the ledger on the next line.
        const std::int64_t added = sink.batch.added, updated = sink.batch.updated;
        const std::int64_t batch = ledger.add_batch(std::move(sink.batch));
        JsonWriter out;
        out.begin_object().field("added", added).field("updated", updated).field("skipped", sink.skipped);
        out.field("batch", batch).end_object();
        return out.take();
    });
}

// Deletes the contacts the import inserted, then takes back what it filled in or added to others.
// The answer gives the contacts removed and the contacts restored.
std::string undo_import(AppState& db, ImportLedger& ledger, std::int64_t id) {
    const auto batch = ledger.batch(id);
    if (!batch) {
        throw CommandError("import " + std::to_string(id) + " cannot be undone: it was undone already or is unknown");
    }
    // A failed undo (say the store was busy) may be tried again.
    const auto [removed, restored] = db.with_connection([&](sql::Connection& conn) {
        sql::Transaction transaction(conn);
        auto notes = conn.prepare("DELETE FROM customer_interactions WHERE customer_id BETWEEN ?1 AND ?2");
        auto details = conn.prepare("DELETE FROM contact_details WHERE customer_id BETWEEN ?1 AND ?2");
        auto cards = conn.prepare("DELETE FROM contact_cards WHERE customer_id BETWEEN ?1 AND ?2");
        auto contacts = conn.prepare("DELETE FROM customers WHERE id BETWEEN ?1 AND ?2");
        std::int64_t removed = 0;
        for (const auto& [first, last] : batch->runs) {
            // Rows that belong to a contact go before the contact itself, including notes written
            // since the import. The change count is read only after the last DELETE, so removed
            // counts contacts and not their notes or details.
            for (sql::Statement* stmt : {&notes, &details, &cards}) {
                stmt->reset();
                stmt->bind(1, first).bind(2, last).run();
            }
            contacts.reset();
            contacts.bind(1, first).bind(2, last).run();
            removed += conn.changes();
        }
        // A filled field is emptied again only while it still holds what the import put there.
        std::vector<std::int64_t> restored_ids;
        // Fills made to contacts that this import had itself inserted match no row any more, since
        // those were deleted above, and so are not counted as restored.
        for (auto it = batch->filled.rbegin(); it != batch->filled.rend(); ++it) {
            const std::string column(k_contact_fields[it->field].column);
            conn.prepare("UPDATE customers SET " + column + " = " + (it->was_null ? "NULL" : "''") +
                         " WHERE id = ?1 AND " + column + " = ?2")
                .bind(1, it->id)
                .bind(2, it->value)
                .run();
            // Each contact is listed once, however many of its fields were emptied: three fields
            // of one contact count as one restored.
            if (conn.changes() > 0 &&
                std::find(restored_ids.begin(), restored_ids.end(), it->id) == restored_ids.end()) {
                restored_ids.push_back(it->id);
            }
        }
        // The details added to stored contacts go, and a birthday filled in is emptied while it is still that one.
        const auto restored_one = [&restored_ids](std::int64_t id) {
            if (std::find(restored_ids.begin(), restored_ids.end(), id) == restored_ids.end())
                restored_ids.push_back(id);
        };
        for (const std::int64_t row : batch->added_details) {
            auto owner = conn.prepare("SELECT customer_id FROM contact_details WHERE id=?1");
            // The row may be gone already, removed since the import or together with its contact
            // above. The owner is read before the DELETE, as it could not be looked up afterwards.
            if (!owner.bind(1, row).step() || owner.column_type(0) != SQLITE_INTEGER) continue;
            const std::int64_t id = owner.read_int(0);
            conn.prepare("DELETE FROM contact_details WHERE id=?1").bind(1, row).run();
            restored_one(id);
        }
        for (const FilledBirthday& filled : batch->filled_birthdays) {
            conn.prepare("UPDATE contact_cards SET birthday='' WHERE customer_id=?1 AND birthday=?2")
                .bind(1, filled.id)
                .bind(2, filled.value)
                .run();
            if (conn.changes() > 0) restored_one(filled.id);
        }
        transaction.commit();
        return std::pair<std::int64_t, std::int64_t>(removed, static_cast<std::int64_t>(restored_ids.size()));
    });
    // Reached only once the transaction has committed; an error above leaves the batch in the
    // ledger.
    ledger.forget_batch(id);
    JsonWriter out;
    out.begin_object().field("removed", removed).field("restored", restored).end_object();
    return out.take();
}

// Walks the batches backwards, so the last one in the ledger's order comes first.
std::string list_imports(const ImportLedger& ledger) {
    auto batches = ledger.batches();
    JsonWriter out;
    out.begin_array();
    for (auto it = batches.rbegin(); it != batches.rend(); ++it) {
        out.begin_object().field("batch", it->first).field("file", it->second.file);
        out.field("added", it->second.added).field("updated", it->second.updated).end_object();
    }
    out.end_array();
    return out.take();
}

// Gives the JSON text null when no import is running. Otherwise done and total are in lines of the
// file, not in contacts.
std::string import_progress(ImportLedger& ledger) {
    ImportProgress& progress = ledger.progress();
    if (!progress.running) return "null";
    JsonWriter out;
    out.begin_object().field("phase", progress.writing ? "writing" : "reading").field("done", progress.done.load());
    out.field("total", progress.total.load()).end_object();
    return out.take();
}

// Only raises a flag: a preview stops at its next record or problem, and a commit takes no notice.
// Raised while nothing runs, it is cleared when the next import starts.
void import_cancel(ImportLedger& ledger) { ledger.progress().cancel = true; }

} // namespace crm::commands
