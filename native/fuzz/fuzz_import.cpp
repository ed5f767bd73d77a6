// The import readers fed arbitrary bytes.
//
// Beyond "no crash, no hang, no sanitizer report": a file is either refused
// with an error before any record or problem is handed on, or read into
// records and problems. Every record has a name that is not blank and only
// valid UTF-8 without NUL in its fields, lines never go backwards, and the
// records written out by this program's CSV export read back field for field;
// a card written back to a server as sync does keeps what was not edited.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"
#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/import/read.hpp"
#include "core/sync/card_merge.hpp"
#include "core/unicode.hpp"
#include "fuzz_support.hpp"

namespace {

using crm::fuzz::check;

constexpr const char* k_now = "20270104T091500Z";

struct Kept {
    std::int64_t line;
    crm::Contact contact;
};

class Collect : public crm::import::Sink {
public:
    std::vector<Kept> records;
    std::size_t problems = 0;
    std::int64_t last_line = 0;

    void record(std::int64_t line, const crm::Contact& c, crm::import::NameFrom) override {
        seen(line);
        check(!crm::is_blank(c.name), "a record without a name", c.name);
        for (const std::string* field : fields(c)) {
            check(crm::fuzz::valid_utf8(*field), "a field that is not UTF-8", *field);
            check(field->find('\0') == std::string::npos, "a NUL in a field", *field);
        }
        records.push_back({line, c});
    }
    void problem(std::int64_t line, const std::string& message, bool) override {
        seen(line);
        check(!message.empty() && crm::fuzz::valid_utf8(message), "a problem without a UTF-8 message", message);
        ++problems;
    }

    // In the order of the export's columns.
    static std::vector<const std::string*> fields(const crm::Contact& c) {
        std::vector<const std::string*> out;
        for (const crm::ContactField* field : crm::k_csv_fields) out.push_back(&(c.*field->member));
        return out;
    }

private:
    void seen(std::int64_t line) {
        check(line >= 1 && line >= last_line, "lines out of order", std::to_string(line));
        last_line = line;
    }
};

// A server's card written back: unchanged, it is itself; with the note and
// a tag changed here, it reads back as the contact edited, nothing else moved.
void check_written_back(std::string_view bytes) {
    const auto card = crm::sync::read_card(bytes);
    if (!card) return;
    check(crm::sync::merge_card(bytes, *card, k_now) == bytes, "an unchanged card was rewritten", std::string(bytes));
    crm::Contact edited = *card;
    edited.notes = "Asked for a quote";
    edited.tags = "fuzz";
    const std::string merged = crm::sync::merge_card(bytes, edited, k_now);
    const auto back = crm::sync::read_card(merged);
    check(back.has_value(), "a card written back does not read", merged);
    check(back->notes == edited.notes && back->tags == edited.tags, "a card written back lost its edit", merged);
    // A value written anew drops control characters; one with none reads back as it was.
    bool plain = crm::fuzz::plain(card->name) && crm::fuzz::plain(card->company);
    for (const auto& list : card->details->lists) {
        for (const crm::Detail& d : list) plain = plain && crm::fuzz::plain(d.value) && crm::fuzz::plain(d.label);
    }
    if (plain) {
        check(back->name == edited.name && back->company == edited.company && *back->details == *edited.details,
              "a card written back reads otherwise", merged);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Collect sink;
    try {
        crm::import::read_contacts(bytes, sink);
    } catch (const crm::CommandError& e) {
        check(sink.records.empty() && sink.problems == 0, "refused after handing on records", e.what());
        check(crm::fuzz::valid_utf8(e.what()), "refusal not UTF-8", e.what());
        return 0;
    }
    if (sink.records.empty()) return 0;

    std::string exported = crm::csv::header_line();
    for (const Kept& kept : sink.records) {
        bool first = true;
        for (const std::string* field : Collect::fields(kept.contact)) {
            if (!first) exported += ',';
            first = false;
            crm::csv::append_field(exported, *field);
        }
        exported += crm::csv::k_line_end;
    }
    Collect again;
    crm::import::read_contacts(exported, again);
    check(again.problems == 0 && again.records.size() == sink.records.size(), "the export did not read back", exported);
    for (std::size_t i = 0; i < sink.records.size(); ++i) {
        const auto a = Collect::fields(sink.records[i].contact);
        const auto b = Collect::fields(again.records[i].contact);
        for (std::size_t k = 0; k < a.size(); ++k) check(*a[k] == *b[k], "a field changed on the way back", *a[k]);
    }
    check_written_back(bytes);
    return 0;
}
