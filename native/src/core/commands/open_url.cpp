#include "commands.hpp"

#include "url_policy.hpp"

namespace crm::commands {

void open_url(UrlOpener& opener, const std::string& url) {
    if (!is_openable_url(url)) throw CommandError("refused to open " + url + ": only mailto, tel, http and https addresses are opened");
    if (auto failure = opener.open(url)) throw CommandError(*failure);
}

} // namespace crm::commands
