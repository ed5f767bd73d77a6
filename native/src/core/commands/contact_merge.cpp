#include "core/commands/contact_merge.hpp"

#include <tuple>

#include "core/calendar.hpp"
#include "core/store/detail_rows.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace {

// What a part becomes: the user's value when they changed it, else the
// store's; clash when the store's was changed too, to something else.
template <class T>
struct Pick {
    const T& value;
    bool user;
    bool clash;
};

template <class T>
Pick<T> pick(const T& base, const T& mine, const T& theirs) {
    if (mine == base) return {theirs, false, false};
    return {mine, true, theirs != base && theirs != mine};
}

void keep(std::vector<store::NotedValue>& kept, std::string_view what, std::string_view value) {
    kept.push_back({std::string(what), std::string(value)});
}

// A list of details as the form shows it: the preferred value's label (the
// value itself is the contact's field) and the other values in order.
struct Split {
    std::string label;
    std::vector<Detail> others;
    bool operator==(const Split&) const = default;
};

Split split(const std::vector<Detail>& list) {
    Split out;
    for (const Detail& d : list) {
        if (d.preferred) out.label = d.label;
        else out.others.push_back(d);
    }
    return out;
}

const Detail* find(DetailKind kind, const std::vector<Detail>& list, std::string_view value) {
    for (const Detail& d : list) {
        if (store::same_value(kind, d.value, value)) return &d;
    }
    return nullptr;
}

// Value by value: one the user removed goes, one the store lost goes unless
// the user relabelled it, a label changed on one side only takes that
// side's, and values added on either side are all kept (the user's in their
// place, the store's after them).
std::vector<Detail> merge_others(DetailKind kind, const std::vector<Detail>& base, const std::vector<Detail>& mine,
                                 const std::vector<Detail>& theirs) {
    if (mine == base) return theirs;
    if (theirs == base) return mine;
    std::vector<Detail> out;
    for (const Detail& m : mine) {
        const Detail* b = find(kind, base, m.value);
        const Detail* t = find(kind, theirs, m.value);
        if (b != nullptr && t == nullptr && m.label == b->label) continue;
        Detail kept = m;
        if (b != nullptr && t != nullptr && m.label == b->label) kept.label = t->label;
        out.push_back(std::move(kept));
    }
    for (const Detail& t : theirs) {
        if (find(kind, base, t.value) == nullptr && find(kind, mine, t.value) == nullptr) out.push_back(t);
    }
    return out;
}

std::string followup_text(const Contact& c) {
    if (c.next_action_note.empty()) return c.next_action;
    return c.next_action.empty() ? c.next_action_note : c.next_action + " " + c.next_action_note;
}

std::string rhythm_text(std::int64_t days) {
    return days == 0 ? "don't remind me" : "every " + std::to_string(days) + " days";
}

// The details lists and birthday that mine carries, merged into out.
void merge_details(const Contact& base, const Contact& mine, const Contact& theirs, Merged<Contact>& merged) {
    Contact& out = merged.value;
    ContactDetails& details = *out.details;
    const ContactDetails* was = base.details ? &*base.details : nullptr;
    const ContactDetails& now = *theirs.details;
    unsigned given = 0;
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        if (!mine.details->has(kind.kind)) continue;
        const unsigned part = ContactDetails::part(kind.kind);
        if (was == nullptr || !was->has(kind.kind)) { // nothing to compare with: as sent
            given |= part;
            continue;
        }
        const Split b = split(was->of(kind.kind)), m = split(mine.details->of(kind.kind)), t = split(now.of(kind.kind));
        if (m == b && mine.*kind.field == base.*kind.field) continue; // left as it is stored
        const std::string& field = out.*kind.field;
        std::vector<Detail> list;
        if (!is_blank(field)) list.push_back(Detail{pick(b.label, m.label, t.label).value, field, true});
        for (Detail& d : merge_others(kind.kind, b.others, m.others, t.others)) {
            if (!store::same_value(kind.kind, d.value, field)) list.push_back(std::move(d));
        }
        details.of(kind.kind) = std::move(list);
        given |= part;
    }
    if (mine.details->has_birthday()) {
        if (was == nullptr || !was->has_birthday()) {
            given |= ContactDetails::k_birthday_part;
        } else {
            const auto p = pick(was->birthday, mine.details->birthday, now.birthday);
            if (p.user) given |= ContactDetails::k_birthday_part;
            if (p.clash) keep(merged.kept, "birthday", now.birthday);
        }
    }
    details.given = given;
}

} // namespace

Merged<Contact> merge_contact(const Contact& base, const Contact& mine, const Contact& theirs) {
    Merged<Contact> merged{mine, {}};
    Contact& out = merged.value;
    out.id = theirs.id;
    for (const ContactField& field : k_contact_fields) {
        if (field.member == &Contact::next_action || field.member == &Contact::next_action_note) continue;
        const auto p = pick(base.*field.member, mine.*field.member, theirs.*field.member);
        out.*field.member = p.value;
        if (p.clash) keep(merged.kept, field.noted, theirs.*field.member);
    }

    // A part the base lacks is taken as the store has it; one mine lacks, as the base has it.
    const std::string theirs_repeat = theirs.next_action_repeat.value_or("");
    const std::string base_repeat = base.next_action_repeat.value_or(theirs_repeat);
    const std::string mine_repeat = mine.next_action_repeat.value_or(base_repeat);
    const auto was = std::tie(base.next_action, base.next_action_note, base_repeat);
    const auto typed = std::tie(mine.next_action, mine.next_action_note, mine_repeat);
    const auto now = std::tie(theirs.next_action, theirs.next_action_note, theirs_repeat);
    if (typed == was) {
        out.next_action = theirs.next_action;
        out.next_action_note = theirs.next_action_note;
        out.next_action_repeat.reset();
    } else if (now != was && now != typed) {
        keep(merged.kept, "follow-up", followup_text(theirs));
    }

    const std::int64_t theirs_rhythm = theirs.keep_in_touch.value_or(k_quiet_days);
    const std::int64_t base_rhythm = base.keep_in_touch.value_or(theirs_rhythm);
    const std::int64_t mine_rhythm = mine.keep_in_touch.value_or(base_rhythm);
    const auto rhythm = pick(base_rhythm, mine_rhythm, theirs_rhythm);
    if (!rhythm.user) out.keep_in_touch.reset();
    if (rhythm.clash) keep(merged.kept, "keep in touch", rhythm_text(theirs_rhythm));

    if (mine.details && theirs.details) merge_details(base, mine, theirs, merged);
    return merged;
}

Merged<Business> merge_business(const Business& base, const Business& mine, const Business& theirs) {
    Merged<Business> merged{mine, {}};
    const std::pair<const char*, std::string Business::*> fields[] = {
        {"name", &Business::name}, {"e-mail", &Business::email}, {"phone", &Business::phone}};
    for (const auto& [label, member] : fields) {
        const auto p = pick(base.*member, mine.*member, theirs.*member);
        merged.value.*member = p.value;
        if (p.clash) keep(merged.kept, label, theirs.*member);
    }
    return merged;
}

std::string kept_values(const std::vector<store::NotedValue>& kept) { return store::noted_values(kept, "elsewhere"); }

std::string kept_note(const std::vector<store::NotedValue>& kept) {
    return "Changed elsewhere while edited here: " + kept_values(kept);
}

} // namespace crm::commands
