#include "csv.hpp"

namespace crm::csv {

void append_field(std::string& out, std::string_view value) {
    if (value.find_first_of(",\"\n\r") == std::string_view::npos) {
        out.append(value);
        return;
    }
    out += '"';
    std::size_t start = 0;
    for (std::size_t quote = value.find('"'); quote != std::string_view::npos; quote = value.find('"', start)) {
        out.append(value.substr(start, quote + 1 - start));
        out += '"';
        start = quote + 1;
    }
    out.append(value.substr(start));
    out += '"';
}

} // namespace crm::csv
