/*
 * Turns one message text into a Request without throwing on malformed JSON. Text that is not a
 * JSON object gives an empty Request, with no id and is_call false. The id is read separately from
 * the call, so a message with a good id but a bad command can still be answered with an error.
 */
#include "bridge/request.hpp"

#include <nlohmann/json.hpp>

#include "core/secret_memory.hpp"

namespace crm::bridge {

namespace {

std::optional<CallId> call_id(const nlohmann::json& message) {
    const auto id = message.find("id");
    // The parser stores only non-negative whole numbers as unsigned, so -1, 1.0 and "7" all give
    // no id.
    if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
    const auto number = id->get<std::uint64_t>();
    return number <= k_max_call_id ? std::optional<CallId>(number) : std::nullopt;
}

std::optional<std::string> string_member(const nlohmann::json& message, const char* name) {
    const auto member = message.find(name);
    if (member == message.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

void wipe_strings(nlohmann::json& value) {
    if (value.is_string()) wipe(value.get_ref<std::string&>());
    if (value.is_structured()) {
        for (auto& member : value) wipe_strings(member);
    }
}

} // namespace

Request read_request(std::string_view message) {
    Request request;
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object()) return request;
    request.id = call_id(parsed);
    const bool has_args = parsed.contains("args");
    std::optional<std::string> command = string_member(parsed, "cmd");
    std::optional<std::string> args = string_member(parsed, "args");
    // Args that are present but not a string spoil the call; absent args do not.
    request.is_call = command.has_value() && (!has_args || args.has_value());
    if (request.is_call) {
        request.command = std::move(*command);
        request.args = std::move(args).value_or("");
    } else if (args) {
        wipe(*args);
    }
    wipe_strings(parsed); // the copies read above are the only ones left
    return request;
}

} // namespace crm::bridge
