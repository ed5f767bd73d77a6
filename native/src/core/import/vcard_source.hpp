#pragma once

// Where in a card's text each value this program holds was read from, so
// that a card written back can keep every line whose value did not change
// exactly as it was.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.hpp"

namespace crm::import {

// What a card's properties give the contact: each field of the table (at
// its place there), then the card's own values.
enum class Held : std::size_t {
    name = field_index("name"),
    company = field_index("company"),
    tags = field_index("tags"),
    uid = k_contact_field_count,
    n,
    birthday,
};
inline constexpr std::size_t k_held_count = k_contact_field_count + 3;

constexpr Held held_of(const ContactField& field) { return static_cast<Held>(index_of(field)); }
// The list a detail kind's values come from.
inline Held held_of(DetailKind kind) { return held_of(field_of(kind)); }

struct CardSource {
    struct Line {
        std::size_t begin = 0, end = 0; // in the text: the logical line with its folds and line end
        std::string group;              // as written, "" for none
        std::string name;               // upper case, without its group
        // A quoted-printable value ending in "=" with no line joined after
        // it (a soft break just before END:VCARD): the "=" is read as it is.
        bool ends_in_soft_break = false;
    };
    std::string version;     // VERSION's value as written ("3.0")
    bool version_21 = false; // read as 2.1, whose folds keep their white space
    std::vector<Line> lines; // every property between BEGIN and END, in card order
    std::size_t end = 0;     // where the END:VCARD line begins
    // The lines each kind of value was read from, in the order read: one
    // line per detail of a list, the first taken of a single value.
    std::array<std::vector<std::size_t>, k_held_count> held;

    const std::vector<std::size_t>& of(Held h) const { return held[static_cast<std::size_t>(h)]; }
    std::vector<std::size_t>& of(Held h) { return held[static_cast<std::size_t>(h)]; }
};

struct SourcedCard {
    Contact contact; // with its details
    CardSource source;
};

// The first property of text as the reader takes it (a line of a card's
// source with its folds and line end): folds and quoted-printable soft
// breaks joined as they are in a card of its version.
std::string logical_line(std::string_view text, bool version_21);

// The one card text holds, with where each value came from; nothing when
// the text is not exactly one card with a name.
std::optional<SourcedCard> read_sourced_card(std::string_view text);

} // namespace crm::import
