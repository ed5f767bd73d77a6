/*
 * Turns a command's JSON arguments into typed values, or throws a CommandError that names the key
 * and the command. The Args readers find a value through require or has, check its JSON type and
 * pass nested parts to the free functions. Those return a reason instead of throwing, so each
 * level can append where the value stood before fail builds the one message. Results are built in
 * locals, so a failed read hands nothing half-filled to the caller. Checks cover shape, type,
 * integer range and list length, not whether a value makes sense to the command.
 */
#include "core/args.hpp"

#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace crm {

namespace {

using json = nlohmann::json;

// What was found, in the words of the decoding message.
std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: {
        // Long texts are not repeated back: a wrong-typed 10 MB note makes a short message.
        const auto& text = value.get_ref<const std::string&>();
        // The limit is in bytes: a text of 41 bytes is reported as just "string". The replace
        // handler matters because dump would otherwise throw on invalid UTF-8, hiding the decoding
        // error being described.
        return text.size() <= 40 ? "string " + value.dump(-1, ' ', false, json::error_handler_t::replace) : "string";
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::string wrong_type(const json& value, const char* expected) {
    return "invalid type: " + describe(value) + ", expected " + expected;
}

// Decodes one integer; returns an error reason, or nothing on success.
std::optional<std::string> read_integer(const json& value, std::int64_t& out) {
    // is_number_integer is also true for unsigned values, so the second test leaves only the
    // negative ones the parser stored as signed.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<std::int64_t>();
        return std::nullopt;
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Without this check the cast would turn large values negative: 9223372036854775807
        // passes, 9223372036854775808 is refused. A number written 1.0 is a float and falls
        // through to the type error.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(u);
            return std::nullopt;
        }
        return "invalid value: integer `" + std::to_string(u) + "`, expected i64";
    }
    return wrong_type(value, "i64");
}

// Reads the listed text keys of a record; an absent key keeps "".
template <class Fields>
std::optional<std::string> read_text_fields(const json& record, const Fields& fields) {
    // The loop goes over the listed fields, not the record, so keys the list does not name are
    // ignored. On a wrong type the earlier targets are already written; callers must drop the
    // whole record.
    for (const auto& [key, target] : fields) {
        const auto it = record.find(key);
        if (it == record.end()) continue;
        if (!it->is_string()) return wrong_type(*it, "a string") + " for key `" + std::string(key) + "`";
        *target = it->template get<std::string>();
    }
    return std::nullopt;
}

// A detail: {"label": TEXT, "value": TEXT, "preferred": BOOL}; label and preferred may be left out.
std::optional<std::string> read_detail(const json& item, Detail& out) {
    if (!item.is_object()) return wrong_type(item, "struct Detail");
    const std::pair<std::string_view, std::string*> texts[] = {{"label", &out.label}, {"value", &out.value}};
    if (auto problem = read_text_fields(item, texts)) return problem;
    // Tested after the types, so {"value": null} is reported as a wrong type and only a truly
    // absent key as missing.
    if (!item.contains("value")) return std::string("missing field `value`");
    if (const auto it = item.find("preferred"); it != item.end()) {
        if (!it->is_boolean()) return wrong_type(*it, "a boolean") + " for key `preferred`";
        out.preferred = it->get<bool>();
    }
    return std::nullopt;
}

// The details object: each list and the birthday may be left out.
std::optional<std::string> read_details(const json& value, ContactDetails& out) {
    if (!value.is_object()) return wrong_type(value, "struct Details") + " for key `details`";
    // given collects one bit for each part the object contains. It lets a later reader tell a list
    // sent empty from a list left out, which the lists alone cannot show.
    out.given = 0;
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        const auto it = value.find(kind.json_key);
        if (it == value.end()) continue;
        const std::string where = " in `details." + std::string(kind.json_key) + "`";
        if (!it->is_array()) return wrong_type(*it, "a sequence") + where;
        // Counted before anything is copied: a list of a million entries is refused at once.
        if (it->size() > k_max_details_per_kind) {
            return "more than " + std::to_string(k_max_details_per_kind) + " entries" + where;
        }
        // Set before the items are read, so an empty array still counts as given and contributes
        // no entries.
        out.given |= ContactDetails::part(kind.kind);
        for (const json& item : *it) {
            // The entry is appended first and filled in place. The reason grows outwards:
            // read_detail names the fault, and the suffix adds which list held it.
            if (auto problem = read_detail(item, out.of(kind.kind).emplace_back())) return *problem + where;
        }
    }
    if (const auto it = value.find("birthday"); it != value.end()) {
        if (!it->is_string()) return wrong_type(*it, "a string") + " for key `details.birthday`";
        // An empty birthday text also sets the bit, so it differs from an absent key.
        out.given |= ContactDetails::k_birthday_part;
        out.birthday = it->get<std::string>();
    }
    return std::nullopt;
}

} // namespace

void Args::fail(const char* key, const std::string& reason) const {
    // Must always throw: require has no return after calling it, and other readers use iterators
    // and values right after a failed check on the strength of it.
    throw CommandError("invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
                       "`: " + reason);
}

const json& Args::require(const char* key) const {
    // No arguments at all, or arguments that are not an object, end in the same missing-key error.
    // A key holding null counts as present, so it is returned here and refused by the caller's
    // type check.
    if (m_args != nullptr && m_args->is_object()) {
        const auto it = m_args->find(key);
        if (it != m_args->end()) return *it;
    }
    fail(key, "command " + std::string(m_command) + " missing required key " + key);
}

std::int64_t Args::integer(const char* key) const {
    std::int64_t out = 0;
    if (auto problem = read_integer(require(key), out)) fail(key, *problem);
    return out;
}

// The fallback covers only a missing key; null or a wrong type still throws.
std::int64_t Args::integer_or(const char* key, std::int64_t absent) const { return has(key) ? integer(key) : absent; }

bool Args::has(const char* key) const { return m_args != nullptr && m_args->is_object() && m_args->contains(key); }

std::string Args::string_or(const char* key, const std::string& absent) const {
    return has(key) ? string(key) : absent;
}

std::vector<std::int64_t> Args::integers(const char* key) const {
    const json& value = require(key);
    if (!value.is_array()) fail(key, wrong_type(value, "a sequence"));
    // Sized up front so that each element decodes into its own place, in the order sent. One bad
    // element refuses the whole list.
    std::vector<std::int64_t> out(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto problem = read_integer(value[i], out[i])) fail(key, *problem);
    }
    return out;
}

std::string Args::string(const char* key) const {
    const json& value = require(key);
    if (!value.is_string()) fail(key, wrong_type(value, "a string"));
    return value.get<std::string>();
}

bool Args::boolean(const char* key) const {
    const json& value = require(key);
    if (!value.is_boolean()) fail(key, wrong_type(value, "a boolean"));
    return value.get<bool>();
}

Contact Args::contact(const char* key) const {
    const json& value = require(key);
    if (!value.is_object()) fail(key, wrong_type(value, "struct ContactInput"));
    Contact c;
    // Without the key, c.id keeps the value a new Contact starts with; no error is raised.
    if (const auto it = value.find(k_contact_id); it != value.end()) {
        if (auto problem = read_integer(*it, c.id)) fail(key, *problem + " for key `id`");
    }
    std::array<std::pair<std::string_view, std::string*>, k_contact_field_count> fields;
    for (std::size_t i = 0; i < k_contact_field_count; ++i) {
        // Pairs each key with the address of its member in c, so an entry added to
        // k_contact_fields is decoded with no change here. The addresses point into this local,
        // which must not move before read_text_fields has run.
        fields[i] = {k_contact_fields[i].key, &(c.*k_contact_fields[i].member)};
    }
    if (auto problem = read_text_fields(value, fields)) fail(key, *problem);
    if (const auto it = value.find(k_details_key); it != value.end()) {
        // Emplaced only when the key is there, so a contact sent without details stays distinct
        // from one sent with {}, whose given is 0.
        if (auto problem = read_details(*it, c.details.emplace())) fail(key, *problem);
    }
    if (const auto it = value.find(k_repeat_key); it != value.end()) {
        if (!it->is_string()) fail(key, wrong_type(*it, "a string") + " for key `" + std::string(k_repeat_key) + "`");
        c.next_action_repeat = it->get<std::string>();
    }
    if (const auto it = value.find(k_rhythm_key); it != value.end()) {
        std::int64_t days = 0;
        if (auto problem = read_integer(*it, days))
            fail(key, *problem + " for key `" + std::string(k_rhythm_key) + "`");
        // Assigned only when the key was sent and decoded, so a contact without it keeps the
        // member's initial state.
        c.keep_in_touch = days;
    }
    return c;
}

std::vector<std::pair<std::int64_t, std::string>> Args::line_choices(const char* key) const {
    std::vector<std::pair<std::int64_t, std::string>> out;
    // An absent key gives an empty list, the same as []. A key holding null is present and fails
    // the sequence check.
    if (m_args == nullptr || !m_args->is_object() || !m_args->contains(key)) return out;
    const json& value = require(key);
    if (!value.is_array()) fail(key, wrong_type(value, "a sequence"));
    for (const json& item : value) {
        if (!item.is_object()) fail(key, wrong_type(item, "struct LineChoice"));
        std::int64_t line = 0;
        const auto line_it = item.find("line");
        if (line_it == item.end()) fail(key, "missing field `line`");
        if (auto problem = read_integer(*line_it, line)) fail(key, *problem + " for key `line`");
        const auto choice_it = item.find("choice");
        if (choice_it == item.end()) fail(key, "missing field `choice`");
        if (!choice_it->is_string()) fail(key, wrong_type(*choice_it, "a string") + " for key `choice`");
        out.emplace_back(line, choice_it->get<std::string>());
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Args::strings_by_key(const char* key) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (m_args == nullptr || !m_args->is_object() || !m_args->contains(key)) return out;
    const json& value = require(key);
    if (!value.is_object()) fail(key, wrong_type(value, "a map"));
    // nlohmann's default object is sorted by key, so {"b":"1","a":"2"} yields a before b, whatever
    // order was sent.
    for (const auto& [name, item] : value.items()) {
        if (!item.is_string()) fail(key, wrong_type(item, "a string") + " for key `" + name + "`");
        out.emplace_back(name, item.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::int64_t>> Args::integers_or_nothing(const char* key) const {
    // Here absence is a result of its own: no key gives nullopt while [] gives an empty vector.
    // Args::integers throws for the missing key instead.
    if (m_args == nullptr || !m_args->is_object() || !m_args->contains(key)) return std::nullopt;
    const json& value = require(key);
    if (!value.is_array()) fail(key, wrong_type(value, "a sequence"));
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    for (const json& item : value) {
        // Appends a zero and decodes into it; a failure throws, so that placeholder never reaches
        // the caller.
        if (auto problem = read_integer(item, out.emplace_back())) fail(key, *problem);
    }
    return out;
}

Business Args::business(const char* key) const {
    const json& value = require(key);
    if (!value.is_object()) fail(key, wrong_type(value, "struct BusinessInput"));
    Business b;
    const std::pair<std::string_view, std::string*> fields[] = {
        {"name", &b.name}, {"email", &b.email}, {"phone", &b.phone}};
    // Each of the three texts may be left out and then stays "", so {} is accepted and an absent
    // phone looks the same as an empty one.
    if (auto problem = read_text_fields(value, fields)) fail(key, *problem);
    return b;
}

} // namespace crm
