// The CSV writer, read back by an RFC 4180 reader written here on its own.
//
// Each input becomes a few rows of field values, one per contact field (arbitrary bytes, NUL,
// CR, LF, commas and quotes included) and a storage class for each value.
// They go two ways:
// 1. straight through crm::csv::append_field, one line per row;
// 2. into the customers table (made and written as another tool might, its
//    columns untyped so integers, reals and blobs stay what they are) and out
//    through the export_csv command with a scripted save dialog.
// Both outputs must parse as RFC 4180 with CR LF line ends and give back
// every field byte for byte (values that are not valid UTF-8 text export as
// empty fields), quoting exactly the fields that need it, rows ordered by
// name.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"
#include "core/fields.hpp"
#include "fuzz_support.hpp"

namespace {

using crm::fuzz::check;
using Row = std::vector<std::string>;

constexpr std::size_t k_fields = crm::k_contact_field_count;

struct Parsed {
    std::vector<Row> rows;
    std::vector<std::vector<bool>> quoted;
};

// RFC 4180: fields separated by commas, every record ended by CR LF; a field
// is either plain (no comma, quote, CR or LF) or quoted with "" for a quote.
std::optional<Parsed> read_rfc4180(std::string_view s) {
    Parsed out;
    std::size_t i = 0;
    while (i < s.size()) {
        Row row;
        std::vector<bool> quoted;
        for (;;) {
            std::string field;
            if (i < s.size() && s[i] == '"') {
                quoted.push_back(true);
                ++i;
                for (;;) {
                    if (i >= s.size()) return std::nullopt; // unterminated quote
                    if (s[i] == '"') {
                        if (i + 1 < s.size() && s[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += s[i++];
                }
            } else {
                quoted.push_back(false);
                while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n' && s[i] != '"') field += s[i++];
            }
            row.push_back(std::move(field));
            if (i >= s.size()) return std::nullopt; // a record without its CR LF
            if (s[i] == ',') {
                ++i;
                continue;
            }
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
                i += 2;
                break;
            }
            return std::nullopt; // a quote inside a plain field, a bare CR or LF, text after a closing quote
        }
        out.rows.push_back(std::move(row));
        out.quoted.push_back(std::move(quoted));
    }
    return out;
}

bool needs_quotes(std::string_view v) { return v.find_first_of(",\"\r\n") != std::string_view::npos; }

// Every field back byte for byte, and quoted exactly when it must be.
void check_fields(const Parsed& parsed, std::size_t first, const std::vector<Row>& expected, const char* where) {
    check(parsed.rows.size() == first + expected.size(), where, "row count");
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const Row& got = parsed.rows[first + r];
        check(got.size() == k_fields, where, "field count");
        for (std::size_t f = 0; f < k_fields; ++f) {
            check(got[f] == expected[r][f], where, "field differs");
            check(parsed.quoted[first + r][f] == needs_quotes(expected[r][f]), where, "quoting");
        }
    }
}

enum class Kind : std::uint8_t { text, null, integer, real, blob };

struct Value {
    Kind kind;
    std::string bytes;
    // What the export must write for it: the text itself, or nothing.
    std::string exported() const { return kind == Kind::text && crm::fuzz::valid_utf8(bytes) ? bytes : std::string(); }
};

// Columns declared without a type keep every storage class as bound; in the
// store's own TEXT columns SQLite would turn numbers into text.
std::string untyped_customers() {
    std::string sql = "CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, ";
    for (const auto& field : crm::k_contact_fields) sql.append(field.column).append(", ");
    return sql + "created_at DEFAULT (datetime('now')), updated_at DEFAULT (datetime('now')))";
}

// The row's values bind to ?1..?N in the order of the export's columns.
std::string insert_in_export_order() {
    std::string values;
    for (std::size_t i = 1; i <= k_fields; ++i) values += (i > 1 ? ",?" : "?") + std::to_string(i);
    return "INSERT INTO customers (" + crm::csv::contact_columns() + ") VALUES (" + values + ")";
}

crm::fuzz::World& world() {
    static const std::string schema = untyped_customers();
    static crm::fuzz::World w(schema.c_str());
    return w;
}

void store_rows(const std::vector<std::array<Value, k_fields>>& rows) {
    world().state->with_connection([&rows](crm::sql::Connection& conn) {
        conn.execute("DELETE FROM customers");
        conn.execute("BEGIN");
        // Through the C API: the store's own layer only ever binds text.
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(conn.handle(), insert_in_export_order().c_str(), -1, &raw, nullptr);
        check(raw != nullptr, "prepare insert", conn.error_message());
        for (const auto& row : rows) {
            sqlite3_reset(raw);
            sqlite3_clear_bindings(raw);
            for (std::size_t f = 0; f < k_fields; ++f) {
                const Value& v = row[f];
                const int i = static_cast<int>(f) + 1;
                const auto n = static_cast<sqlite3_uint64>(v.bytes.size());
                switch (v.kind) {
                case Kind::text: sqlite3_bind_text64(raw, i, v.bytes.data(), n, SQLITE_TRANSIENT, SQLITE_UTF8); break;
                case Kind::null: break;
                case Kind::integer: sqlite3_bind_int64(raw, i, static_cast<sqlite3_int64>(n) - 3); break;
                case Kind::real: sqlite3_bind_double(raw, i, 0.5 + static_cast<double>(n)); break;
                case Kind::blob: sqlite3_bind_blob64(raw, i, v.bytes.data(), n, SQLITE_TRANSIENT); break;
                }
            }
            check(sqlite3_step(raw) == SQLITE_DONE, "insert", conn.error_message());
        }
        sqlite3_finalize(raw);
        conn.execute("COMMIT");
    });
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::array<Value, k_fields>> rows(in.ConsumeIntegralInRange<std::size_t>(0, 6));
    for (auto& row : rows) {
        for (auto& v : row) {
            const auto selector = in.ConsumeIntegral<std::uint8_t>();
            // Mostly text: other storage classes only come from other tools.
            v.kind = selector < 200 ? Kind::text : static_cast<Kind>(1 + selector % 4);
            v.bytes = in.ConsumeRandomLengthString(256);
        }
    }

    // 1. The field writer alone.
    std::string direct;
    std::vector<Row> direct_expected;
    for (const auto& row : rows) {
        Row expected;
        for (std::size_t f = 0; f < k_fields; ++f) {
            if (f > 0) direct += ',';
            crm::csv::append_field(direct, row[f].bytes);
            expected.push_back(row[f].bytes);
        }
        direct += crm::csv::k_line_end;
        direct_expected.push_back(std::move(expected));
    }
    const auto parsed_direct = read_rfc4180(direct);
    check(parsed_direct.has_value(), "append_field output is not RFC 4180", direct);
    check_fields(*parsed_direct, 0, direct_expected, "append_field");

    // 2. The export command over the same values stored in the table.
    auto& w = world();
    store_rows(rows);
    const auto target = w.dir / "out.csv";
    w.platform.save_dialog.answer = target;
    const crm::Reply reply = w.dispatcher->invoke("export_csv", nullptr);
    check(reply.ok, "export_csv failed", reply.text);
    const std::string file = read_file(target);
    check(file.rfind(crm::csv::header_line(), 0) == 0, "header");
    const auto parsed = read_rfc4180(file);
    check(parsed.has_value(), "export is not RFC 4180", file);
    check(!parsed->quoted[0][0], "header quoted");

    // Rows come ordered by name; equal names in no defined order. Compare as
    // sorted lists, and check the order itself when every name is text.
    std::vector<Row> expected;
    for (const auto& row : rows) {
        Row r;
        for (const auto& v : row) r.push_back(v.exported());
        expected.push_back(std::move(r));
    }
    std::vector<Row> got(parsed->rows.begin() + 1, parsed->rows.end());
    check(got.size() == expected.size(), "export row count");
    for (const auto& row : got) check(row.size() == k_fields, "export field count");
    const bool names_are_text =
        std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row[0].kind == Kind::text; });
    if (names_are_text &&
        std::all_of(rows.begin(), rows.end(), [](const auto& row) { return crm::fuzz::valid_utf8(row[0].bytes); })) {
        for (std::size_t r = 1; r < got.size(); ++r) {
            // BINARY collation: the bytes, then the length.
            check(got[r - 1][0] <= got[r][0], "export rows out of name order");
        }
    }
    auto sorted_expected = expected;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    std::sort(got.begin(), got.end());
    check(got == sorted_expected, "export fields differ", file);
    // And each field quoted exactly when it must be.
    for (std::size_t r = 1; r < parsed->rows.size(); ++r) {
        for (std::size_t f = 0; f < k_fields; ++f) {
            check(parsed->quoted[r][f] == needs_quotes(parsed->rows[r][f]), "export quoting");
        }
    }
    return 0;
}
