#pragma once

// Compact JSON text, written straight into one string: no white space
// between tokens, strings escaped by the JSON rules, integers in decimal.
// Keys come out in the order they are written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crm {

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    // Shorthands for one member of an object.
    JsonWriter& field(std::string_view name, std::string_view text);
    JsonWriter& field(std::string_view name, std::int64_t value) { return key(name).integer(value); }
    // A number, or null for nothing.
    JsonWriter& field(std::string_view name, const std::optional<std::int64_t>& value) {
        key(name);
        return value ? integer(*value) : null();
    }

    // Room for n bytes, so a long text is not copied as it grows.
    void reserve(std::size_t n) { m_out.reserve(n); }
    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void separate();
    std::string m_out;
    bool m_need_comma = false;
};

// The text as one JSON string literal, quotes included.
std::string json_quote(std::string_view text);

} // namespace crm
