/*
 * Opens a URL through the given opener once url_refusal has no objection; refusals and failures
 * become CommandErrors.
 */
#include "core/commands/commands.hpp"

#include "core/url_policy.hpp"

namespace crm::commands {

void open_url(UrlOpener& opener, const std::string& url) {
    if (auto refusal = url_refusal(url)) throw CommandError("refused to open " + url + ": " + *refusal);
    if (auto failure = opener.open(url)) throw CommandError(*failure);
}

} // namespace crm::commands
