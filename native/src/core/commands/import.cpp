#include "import.hpp"

#include <filesystem>
#include <random>
#include <unordered_set>

#include "commands.hpp"
#include "error.hpp"
#include "fields.hpp"
#include "file_write.hpp"
#include "import/read.hpp"
#include "import/text.hpp"
#include "json_writer.hpp"
#include "paths.hpp"
#include "unicode.hpp"

namespace crm::commands {

namespace {

constexpr std::size_t k_sample_size = 20;
constexpr std::size_t k_problems_listed = 50;
constexpr std::size_t k_phone_digits = 7;

// What makes two contacts the same person here: the e-mail, trimmed and in
// any case, or the phone's digits when there are 7 or more.
class DuplicateKeys {
public:
    void add_store(sql::Connection& conn) {
        auto stmt = conn.prepare("SELECT email, phone FROM customers");
        while (stmt.step()) {
            add(stmt.try_text(0).value_or(std::string_view()), stmt.try_text(1).value_or(std::string_view()));
        }
    }

    // True when the record matches one seen before; its keys are remembered either way.
    bool check_and_add(const Contact& c) {
        const std::string email = email_key(c.email), phone = phone_key(c.phone);
        const bool duplicate = (!email.empty() && m_emails.count(email)) || (!phone.empty() && m_phones.count(phone));
        add_keys(email, phone);
        return duplicate;
    }

private:
    void add(std::string_view email, std::string_view phone) { add_keys(email_key(email), phone_key(phone)); }
    void add_keys(const std::string& email, const std::string& phone) {
        if (!email.empty()) m_emails.insert(email);
        if (!phone.empty()) m_phones.insert(phone);
    }

    static std::string email_key(std::string_view email) {
        std::string key;
        const auto first = email.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) return key;
        email = email.substr(first, email.find_last_not_of(" \t\r\n") - first + 1);
        key.reserve(email.size());
        for (const char ch : email) key += import::ascii_lower(ch);
        return key;
    }
    static std::string phone_key(std::string_view phone) {
        std::string digits;
        for (const char ch : phone) {
            if (ch >= '0' && ch <= '9') digits += ch;
        }
        return digits.size() >= k_phone_digits ? digits : std::string();
    }

    std::unordered_set<std::string> m_emails, m_phones;
};

const char* format_name(import::Format format) { return format == import::Format::vcard ? "vcard" : "csv"; }

// Counts, the first records and the first problems, for the preview.
class PreviewSink : public import::Sink {
public:
    explicit PreviewSink(DuplicateKeys& keys) : m_keys(keys) {}

    void record(std::int64_t, const Contact& c) override {
        ++total;
        if (m_keys.check_and_add(c)) {
            ++duplicates;
        } else {
            ++added;
        }
        if (sample.size() < k_sample_size) sample.push_back(c);
    }
    void problem(std::int64_t line, const std::string& message, bool skipped) override {
        if (skipped) {
            ++total;
            ++invalid;
        }
        if (problems.size() < k_problems_listed) problems.emplace_back(line, message);
    }

    std::int64_t total = 0, added = 0, duplicates = 0, invalid = 0;
    std::vector<Contact> sample;
    std::vector<std::pair<std::int64_t, std::string>> problems;

private:
    DuplicateKeys& m_keys;
};

// Writes each record as it is read, inside the caller's transaction.
class InsertSink : public import::Sink {
public:
    InsertSink(sql::Connection& conn, DuplicateKeys& keys, Duplicates duplicates)
        : m_conn(conn), m_keys(keys), m_duplicates(duplicates),
          m_insert(conn.prepare(contact_sql::insert())) {}

    void record(std::int64_t, const Contact& c) override {
        if (m_keys.check_and_add(c) && m_duplicates == Duplicates::skip) {
            ++skipped;
            return;
        }
        m_insert.reset();
        bind_contact_fields(m_insert, c);
        m_insert.run();
        const std::int64_t id = m_conn.last_insert_rowid();
        if (!runs.empty() && runs.back().second + 1 == id) {
            runs.back().second = id;
        } else {
            runs.emplace_back(id, id);
        }
        ++added;
    }
    void problem(std::int64_t, const std::string&, bool skipped_record) override {
        if (skipped_record) ++skipped;
    }

    std::int64_t added = 0, skipped = 0;
    IdRuns runs;

private:
    sql::Connection& m_conn;
    DuplicateKeys& m_keys;
    Duplicates m_duplicates;
    sql::Statement m_insert;
};

} // namespace

// FNV-1a, 64 bits: tells a changed file from the previewed one.
std::uint64_t hash_of(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char ch : bytes) {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string new_token() {
    std::random_device random;
    static const char k_hex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = random();
        for (int k = 0; k < 8; ++k, word >>= 4) token += k_hex[word & 0xF];
    }
    return token;
}

std::string ImportLedger::add_preview(PreviewedFile file) {
    std::string token = new_token();
    m_previews[token] = std::move(file);
    return token;
}

std::optional<PreviewedFile> ImportLedger::take_preview(const std::string& token) {
    const auto it = m_previews.find(token);
    if (it == m_previews.end()) return std::nullopt;
    PreviewedFile file = std::move(it->second);
    m_previews.erase(it);
    return file;
}

std::int64_t ImportLedger::add_batch(IdRuns runs) {
    m_batches[++m_last_batch] = std::move(runs);
    return m_last_batch;
}

const IdRuns* ImportLedger::batch_runs(std::int64_t batch) const {
    const auto it = m_batches.find(batch);
    return it == m_batches.end() ? nullptr : &it->second;
}

std::optional<std::string> import_preview(AppState& db, OpenDialog& dialog, ImportLedger& ledger) {
    const auto path = dialog.choose_open_path(
        {FileFilter{"Contacts (CSV, vCard)", {"csv", "vcf", "vcard"}}, FileFilter{"All files", {}}});
    if (!path) return std::nullopt;
    const std::string bytes = read_whole_file(*path);

    DuplicateKeys keys;
    db.with_connection([&keys](sql::Connection& conn) { keys.add_store(conn); });
    PreviewSink sink(keys);
    const import::Format format = import::read_contacts(bytes, sink);

    const std::string file = to_valid_utf8(path_to_utf8(*path));
    const std::string token = ledger.add_preview(PreviewedFile{*path, bytes.size(), hash_of(bytes)});

    JsonWriter out;
    out.begin_object().field("file", file).field("format", format_name(format));
    out.field("total", sink.total).field("new", sink.added).field("duplicates", sink.duplicates);
    out.field("invalid", sink.invalid);
    out.key("sample").begin_array();
    for (const Contact& c : sink.sample) {
        out.begin_object();
        for (const ContactField& field : k_contact_fields) out.field(field.key, c.*field.member);
        out.end_object();
    }
    out.end_array();
    out.key("problems").begin_array();
    for (const auto& [line, message] : sink.problems) {
        out.begin_object().field("line", line).field("message", message).end_object();
    }
    out.end_array();
    out.field("token", token).end_object();
    return out.take();
}

std::string import_commit(AppState& db, ImportLedger& ledger, const std::string& token, Duplicates duplicates) {
    const auto previewed = ledger.take_preview(token);
    if (!previewed) throw CommandError("this preview was already imported or is unknown: choose the file again");
    std::string bytes;
    try {
        bytes = read_whole_file(previewed->path);
    } catch (const CommandError& e) {
        throw CommandError("the file cannot be read again (" + std::string(e.what()) + "): choose the file again");
    }
    if (bytes.size() != previewed->size || hash_of(bytes) != previewed->hash) {
        throw CommandError("the file has changed since the preview: choose the file again to see it as it is now");
    }

    return db.with_connection([&](sql::Connection& conn) {
        sql::Transaction transaction(conn);
        DuplicateKeys keys;
        keys.add_store(conn);
        InsertSink sink(conn, keys, duplicates);
        import::read_contacts(bytes, sink);
        transaction.commit();

        const std::int64_t batch = ledger.add_batch(std::move(sink.runs));
        JsonWriter out;
        out.begin_object().field("added", sink.added).field("skipped", sink.skipped).field("batch", batch).end_object();
        return out.take();
    });
}

std::int64_t undo_import(AppState& db, ImportLedger& ledger, std::int64_t batch) {
    const IdRuns* runs = ledger.batch_runs(batch);
    if (runs == nullptr) {
        throw CommandError("import " + std::to_string(batch) + " cannot be undone: it was undone already or is unknown");
    }
    // A failed undo (say the store was busy) may be tried again.
    const std::int64_t removed = db.with_connection([&](sql::Connection& conn) {
            sql::Transaction transaction(conn);
            auto notes = conn.prepare("DELETE FROM customer_interactions WHERE customer_id BETWEEN ?1 AND ?2");
            auto contacts = conn.prepare("DELETE FROM customers WHERE id BETWEEN ?1 AND ?2");
            std::int64_t removed = 0;
            for (const auto& [first, last] : *runs) {
                notes.reset();
                notes.bind(1, first).bind(2, last).run();
                contacts.reset();
                contacts.bind(1, first).bind(2, last).run();
                removed += conn.changes();
            }
            transaction.commit();
            return removed;
        });
    ledger.forget_batch(batch);
    return removed;
}

} // namespace crm::commands
