#include "bridge/answer.hpp"

namespace crm::bridge {

std::string page_answer(CallId id, Reply reply) {
    const std::string head = R"({"id":)" + std::to_string(id) + R"(,"ok":)";
    if (!reply.ok) return head + R"(false,"error":)" + reply.error_json() + "}";
    reply.text.insert(0, head + R"(true,"value":)"); // within the string's own room when it has some
    reply.text += '}';
    return std::move(reply.text);
}

} // namespace crm::bridge
