#include "sync/card_merge.hpp"

#include <array>
#include <vector>

#include "details.hpp"
#include "import/read.hpp"
#include "import/text.hpp"
#include "error.hpp"
#include "import/vcard_write.hpp"

namespace crm::sync {

namespace {

// One logical line with its folded continuations and line ends, as raw text.
std::vector<std::string_view> logical_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        do {
            const auto newline = text.find('\n', end);
            end = newline == std::string_view::npos ? text.size() : newline + 1;
        } while (end < text.size() && (text[end] == ' ' || text[end] == '\t'));
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The value of a raw line, unfolded, without its line end.
std::string unfolded_value(std::string_view line) {
    std::string joined;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r') continue;
        if (line[i] == '\n') {
            if (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) ++i;
            continue;
        }
        joined += line[i];
    }
    bool quoted = false;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == '"') quoted = !quoted;
        if (joined[i] == ':' && !quoted) return joined.substr(i + 1);
    }
    return {};
}

// How many lines of each name a card of ours stands for: the reader takes the
// first of a single one, up to the limit of a detail list, and every CATEGORIES.
struct Ours {
    std::string_view name;
    std::size_t count;
};
constexpr std::size_t k_all = static_cast<std::size_t>(-1);
constexpr std::array<Ours, 12> k_ours = {{
    {"PRODID", 1},
    {"UID", 1},
    {"FN", 1},
    {"ORG", 1},
    {"EMAIL", k_max_details_per_kind},
    {"TEL", k_max_details_per_kind},
    {"ADR", k_max_details_per_kind},
    {"BDAY", 1},
    {"CATEGORIES", k_all},
    {"NOTE", 1},
    {vcard::k_next_action, 1},
    {vcard::k_next_action_note, 1},
}};

std::string n_value(std::string_view name) {
    const std::string text(name);
    const auto last_space = text.find_last_of(' ');
    if (last_space == std::string::npos) return vcard::escape_text(text) + ";;;;";
    return vcard::escape_text(text.substr(last_space + 1)) + ";" + vcard::escape_text(text.substr(0, last_space)) + ";;;";
}

} // namespace

std::string property_name(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && line[end] != ';' && line[end] != ':' && line[end] != '\r' && line[end] != '\n') ++end;
    std::string_view name = line.substr(0, end);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    std::string upper;
    for (const char ch : name) upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    return upper;
}

std::string merge_card(std::string_view server_card, std::string_view ours, std::string_view server_name,
                       std::string_view ours_name) {
    if (server_card.empty()) return std::string(ours);
    // Our properties: the lines between VERSION and END of our card.
    std::string ours_body;
    for (const std::string_view line : logical_lines(ours)) {
        const std::string name = property_name(line);
        if (name != "BEGIN" && name != "END" && name != "VERSION") ours_body += line;
    }
    const bool renamed = server_name != ours_name;
    std::array<std::size_t, k_ours.size()> dropped{};
    bool n_dropped = false, inside = false, written = false, ended = false;
    std::string out;
    out.reserve(server_card.size() + ours_body.size());
    for (const std::string_view line : logical_lines(server_card)) {
        const std::string name = property_name(line);
        if (name == "BEGIN" && import::equals_ascii_nocase(unfolded_value(line), "vcard")) inside = true;
        if (inside && name == "END") {
            if (!written) out += ours_body;
            if (n_dropped) vcard::append_folded(out, "N:" + n_value(ours_name));
            written = ended = true;
            inside = false;
        }
        if (inside && name != "BEGIN") {
            bool drop = false;
            for (std::size_t i = 0; i < k_ours.size() && !drop; ++i) {
                if (name != k_ours[i].name || dropped[i] >= k_ours[i].count) continue;
                // A birthday the reader could not read is not ours: it stays.
                if (name == "BDAY" && !parse_birthday(unfolded_value(line))) continue;
                ++dropped[i];
                drop = true;
            }
            if (!drop && renamed && !n_dropped && name == "N") drop = n_dropped = true;
            if (drop) {
                // Ours go where the first of them was, before any the reader would take second.
                if (!written && name != "N") {
                    out += ours_body;
                    written = true;
                }
                continue;
            }
        }
        out += line;
    }
    return ended ? out : std::string(ours);
}

std::optional<Contact> read_card(std::string_view text, std::string* problem) {
    struct One : import::Sink {
        std::optional<Contact> contact;
        int cards = 0;
        std::string first_problem;
        void record(std::int64_t, const Contact& c, import::NameFrom) override {
            if (++cards == 1) contact = c;
        }
        void problem(std::int64_t, const std::string& text, bool) override {
            if (first_problem.empty()) first_problem = text;
        }
    } one;
    try {
        import::read_vcard(text, one);
    } catch (const CommandError& e) {
        one.first_problem = e.what();
        one.cards = 0;
    }
    if (one.cards == 1) return one.contact;
    if (problem != nullptr) {
        *problem = one.cards > 1 ? "it holds more than one card"
                   : one.first_problem.empty() ? "it is not a vCard this program can read"
                                               : one.first_problem;
    }
    return std::nullopt;
}

std::string card_name(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || property_name(line) != "FN") continue;
        std::string_view name = line.substr(colon + 1);
        // A line's worth, not cut inside a character.
        if (name.size() > 200) {
            std::size_t cut = 200;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
            name = name.substr(0, cut);
        }
        return std::string(name);
    }
    return {};
}

} // namespace crm::sync
