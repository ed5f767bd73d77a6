/*
 * Works out in memory what two contacts become as one, without reading or writing the store.
 * merge_pair starts from a copy of the kept contact and lays the other's values over it: single
 * values by the chosen side, lists and tags as a union, notes joined, and the follow-up and rhythm
 * by their own rules. The caller supplies which contact was edited last, and gets back the
 * follow-up that gave way as text for the log.
 */
#include "core/commands/merge_pair.hpp"

#include <algorithm>
#include <limits>

#include "core/commands/commands.hpp"
#include "core/store/detail_rows.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace {

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The chosen side's value; an empty one never wins over a value.
const std::string& chosen(const std::string& keep, const std::string& other, Side side) {
    // Blank sides are settled before the choice is looked at: with "Ann" kept and a blank other,
    // Side::other still gives "Ann".
    if (is_blank(other)) return keep;
    if (is_blank(keep)) return other;
    return side == Side::keep ? keep : other;
}

// Both sides' values, the kept contact's first, each once; the chosen side's
// preferred value stays the preferred one.
std::vector<Detail> both_lists(DetailKind kind, const std::vector<Detail>& keep, const std::vector<Detail>& other,
                               Side side) {
    std::vector<Detail> out = keep;
    for (const Detail& d : other) {
        // Compared with out as it grows, not with keep alone, so a value the other contact lists
        // twice is added once.
        const bool held = std::any_of(out.begin(), out.end(),
                                      [&](const Detail& o) { return store::same_value(kind, o.value, d.value); });
        if (!held) out.push_back(d);
    }
    // The chosen side may have no preferred value; then the other side's is taken, and with
    // neither first stays null and no value is marked.
    const Detail* first = preferred(side == Side::keep ? keep : other);
    if (!first) first = preferred(side == Side::keep ? other : keep);
    bool marked = false;
    for (Detail& d : out) {
        // Every mark is set afresh, since the values copied from both sides can bring a mark each.
        // Only the first match gets it, so at most one value is preferred.
        d.preferred = !marked && first && store::same_value(kind, d.value, first->value);
        marked = marked || d.preferred;
    }
    return out;
}

std::string both_tags(const std::string& keep, const std::string& other) {
    std::string out = keep;
    std::string_view rest = other;
    while (true) {
        const auto comma = rest.find(',');
        // On the last tag comma is npos, and substr then takes all that is left. "vip, client" and
        // "client, press" become "vip, client, press"; empty pieces between commas are skipped.
        const std::string_view tag = trimmed(rest.substr(0, comma));
        if (!tag.empty() && !has_tag(out, tag)) out.append(trimmed(out).empty() ? "" : ", ").append(tag);
        if (comma == std::string_view::npos) return out;
        rest.remove_prefix(comma + 1);
    }
}

std::string joined_notes(const std::string& keep, const std::string& other) {
    // Notes that differ only in the white space around them count as the same and are not doubled.
    if (is_blank(other) || trimmed(keep) == trimmed(other)) return keep;
    if (is_blank(keep)) return other;
    return keep + "\n\n" + other;
}

bool has_followup(const Contact& c) { return !is_blank(c.next_action) || !is_blank(c.next_action_note); }

// The earlier follow-up; a follow-up without a date comes after every dated one, the kept contact's first on a tie.
bool other_first(const Contact& keep, const Contact& other) {
    // The order of these tests matters: a missing follow-up loses first, then a missing date, and
    // only two dated ones are compared. The dates are compared as text, which gives their order
    // when they are written year first.
    if (!has_followup(other)) return false;
    if (!has_followup(keep)) return true;
    if (is_blank(keep.next_action)) return !is_blank(other.next_action);
    return !is_blank(other.next_action) && other.next_action < keep.next_action;
}

std::string followup_text(const Contact& c) {
    std::string out = "Follow-up of " + std::string(shown_name(c.name, c.company)) + " before the merge:";
    if (!is_blank(c.next_action)) out += " " + c.next_action;
    // The dash separates the note from a date; without a date the note follows the colon directly.
    if (!is_blank(c.next_action_note)) out += (is_blank(c.next_action) ? " " : " — ") + c.next_action_note;
    if (c.next_action_repeat && !c.next_action_repeat->empty()) out += " (repeats " + *c.next_action_repeat + ")";
    return out;
}

// The shorter rhythm; 0 ("Don't remind me") is longer than any.
std::int64_t shorter_rhythm(std::int64_t a, std::int64_t b) {
    // 0 is measured as the largest number, so 0 and 30 give 30, while 0 and 0 stay 0.
    const auto length = [](std::int64_t days) { return days == 0 ? std::numeric_limits<std::int64_t>::max() : days; };
    return length(a) <= length(b) ? a : b;
}

} // namespace

bool is_chosen_field(std::string_view key) {
    return std::find(std::begin(k_chosen_fields), std::end(k_chosen_fields), key) != std::end(k_chosen_fields);
}

MergedPair merge_pair(const Contact& keep, const Contact& other, bool other_newer, const MergeChoices& choices) {
    // An explicit choice wins over the default, field by field, so a merge can mix both sides.
    const auto side = [&](std::string_view key) {
        const auto found = choices.find(key);
        if (found != choices.end()) return found->second;
        return other_newer ? Side::other : Side::keep;
    };
    // Whatever is not set below, the id and UID among it, stays the kept contact's.
    MergedPair out{keep, std::nullopt};
    Contact& c = out.contact;
    c.name = chosen(keep.name, other.name, side("name"));
    c.company = chosen(keep.company, other.company, side("company"));
    c.tags = both_tags(keep.tags, other.tags);
    c.notes = joined_notes(keep.notes, other.notes);

    const ContactDetails none;
    const ContactDetails& kd = keep.details ? *keep.details : none;
    const ContactDetails& od = other.details ? *other.details : none;
    ContactDetails merged = kd;
    // The lists below are built from both contacts, so every part is marked as given, whatever the
    // kept contact's own details said.
    merged.given = ContactDetails::k_all_parts;
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        // The result is used without a test for the end, so each detail kind's field must have its
        // entry in k_contact_fields.
        const auto field = std::find_if(std::begin(k_contact_fields), std::end(k_contact_fields),
                                        [&](const ContactField& f) { return f.member == kind.field; });
        const Side s = side(field->key);
        merged.of(kind.kind) = both_lists(kind.kind, kd.of(kind.kind), od.of(kind.kind), s);
        // The contact's single field repeats the preferred value of the merged list, so it is set
        // from that list and not chosen separately; an empty list empties it.
        const Detail* first = preferred(merged.of(kind.kind));
        c.*kind.field = first ? first->value : std::string();
    }
    merged.birthday = chosen(kd.birthday, od.birthday, side(k_birthday_choice));
    c.details = std::move(merged);

    // The note names the follow-up that loses. With 2025-03-10 kept and 2025-03-01 on the other,
    // the other's goes into the contact and the kept one's into the note.
    if (has_followup(keep) && has_followup(other)) {
        out.followup_note = followup_text(other_first(keep, other) ? keep : other);
    }
    if (other_first(keep, other)) {
        // Date, note and repeat move together, so one contact's repeat never ends up on the
        // other's date.
        c.next_action = other.next_action;
        c.next_action_note = other.next_action_note;
        c.next_action_repeat = other.next_action_repeat;
    }
    if (keep.keep_in_touch && other.keep_in_touch) {
        c.keep_in_touch = shorter_rhythm(*keep.keep_in_touch, *other.keep_in_touch);
    }
    return out;
}

} // namespace crm::commands
