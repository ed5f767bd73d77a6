/*
 * Writes the records as JSON, one write_json overload for each type. Those that hold a contact
 * share a pattern: open an object, let write_contact_members put in the fields of the record's
 * ContactView, then add the record's own members before closing it. Nested parts go through the
 * same overload set, so a report's lists reach the row overloads by way of the vector template in
 * the header.
 */
#include "core/records.hpp"

namespace crm {

void write_json(JsonWriter& out, const ContactDetails& d) {
    out.begin_object();
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        // A kind of which the contact has no details still gets its key, with an empty array.
        out.key(kind.json_key).begin_array();
        for (const Detail& detail : d.of(kind.kind)) {
            out.begin_object().field("label", detail.label).field("value", detail.value);
            out.key("preferred").boolean(detail.preferred).end_object();
        }
        out.end_array();
    }
    out.field("birthday", d.birthday).end_object();
}

void write_json(JsonWriter& out, const Contact& c) {
    out.begin_object();
    write_contact_members(out, c, ContactView::full);
    // These three members are optional: when one is not set its key is left out altogether, so a
    // reader can tell "not given" from an empty value.
    if (c.next_action_repeat) out.field(k_repeat_key, *c.next_action_repeat);
    if (c.keep_in_touch) out.field(k_rhythm_key, *c.keep_in_touch);
    if (c.details) {
        out.key(k_details_key);
        write_json(out, *c.details);
    }
    out.end_object();
}

void write_json(JsonWriter& out, const ContactListItem& c) {
    out.begin_object();
    write_contact_members(out, c.contact, ContactView::list);
    out.end_object();
}

void write_json(JsonWriter& out, const FollowUpItem& c) {
    out.begin_object();
    write_contact_members(out, c.contact, ContactView::due);
    out.field(k_repeat_key, c.repeat).field("days_late", c.days_late);
    out.end_object();
}

void write_json(JsonWriter& out, const ColdContactItem& c) {
    out.begin_object();
    // The same view as a birthday row's, so the two differ only in the members that follow.
    write_contact_members(out, c.contact, ContactView::quiet);
    out.field("last_contact", c.last_contact);
    out.field(k_rhythm_key, c.keep_in_touch).field("days_quiet", c.days_quiet);
    out.key("never_contacted").boolean(c.never_contacted);
    out.end_object();
}

void write_json(JsonWriter& out, const BirthdayItem& b) {
    out.begin_object();
    write_contact_members(out, b.contact, ContactView::quiet);
    out.field("birthday", b.birthday).field("on", b.on).field("days_until", b.days_until);
    out.end_object();
}

void write_json(JsonWriter& out, const TodayReport& r) {
    out.begin_object();
    out.key("followups");
    write_json(out, r.followups);
    out.key("cold");
    write_json(out, r.cold);
    out.key("birthdays");
    write_json(out, r.birthdays);
    // The totals stand beside the lists because a list may hold fewer rows than its total counts.
    out.field("followups_total", r.followups_total).field("cold_total", r.cold_total);
    out.end_object();
}

void write_json(JsonWriter& out, const Interaction& i) {
    out.begin_object().field("note", i.note).field("created_at", i.created_at).field("id", i.id).field("kind", i.kind);
    out.end_object();
}

void write_json(JsonWriter& out, const Business& b) {
    out.begin_object().field("name", b.name).field("email", b.email).field("phone", b.phone).end_object();
}

} // namespace crm
