/*
 * Appends an argument list to the function expression, so the script calls it when loaded.
 */
#include "bridge/script.hpp"

namespace crm::bridge {

std::string init_script(std::string_view post_function) {
    std::string script(bridge_script());
    script += "(";
    script += post_function;
    script += ");\n";
    return script;
}

} // namespace crm::bridge
