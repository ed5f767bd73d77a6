#pragma once

// Decoding of one command's argument object. The first argument that is
// absent or of the wrong JSON type ends the invocation with the decoding
// message: invalid args `KEY` for command `NAME`: REASON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/records.hpp"

namespace crm {

class Args {
public:
    // args may be null: no argument object was sent.
    Args(std::string_view command, const nlohmann::json* args) : m_command(command), m_args(args) {}

    std::int64_t integer(const char* key) const;
    // An argument that may be left out: absent, it is `absent`.
    std::int64_t integer_or(const char* key, std::int64_t absent) const;
    std::string string(const char* key) const;
    std::string string_or(const char* key, const std::string& absent) const;
    // True when no argument object was sent.
    bool none() const { return m_args == nullptr; }
    // True when the argument object holds key.
    bool has(const char* key) const;
    // A sequence of integers.
    std::vector<std::int64_t> integers(const char* key) const;
    bool boolean(const char* key) const;
    Contact contact(const char* key) const;
    // An optional sequence of integers; nothing when the key is absent.
    std::optional<std::vector<std::int64_t>> integers_or_nothing(const char* key) const;
    Business business(const char* key) const;
    // An optional sequence of {"line": N, "choice": TEXT}; empty when the key is absent.
    std::vector<std::pair<std::int64_t, std::string>> line_choices(const char* key) const;
    // An optional object of strings ({"name": "other"}), in key order; empty when the key is absent.
    std::vector<std::pair<std::string, std::string>> strings_by_key(const char* key) const;

private:
    const nlohmann::json& require(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& reason) const;

    std::string_view m_command;
    const nlohmann::json* m_args;
};

} // namespace crm
