#include "records.hpp"

namespace crm {

void write_json(JsonWriter& out, const Contact& c) {
    out.begin_object();
    write_contact_members(out, c, ContactView::full);
    if (c.next_action_repeat) out.field(k_repeat_key, *c.next_action_repeat);
    if (c.keep_in_touch) out.field(k_rhythm_key, *c.keep_in_touch);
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
    write_contact_members(out, c.contact, ContactView::quiet);
    out.field("last_contact", c.last_contact);
    out.field(k_rhythm_key, c.keep_in_touch).field("days_quiet", c.days_quiet);
    out.key("never_contacted").boolean(c.never_contacted);
    out.end_object();
}

void write_json(JsonWriter& out, const TodayReport& r) {
    out.begin_object();
    out.key("followups");
    write_json(out, r.followups);
    out.key("cold");
    write_json(out, r.cold);
    out.end_object();
}

void write_json(JsonWriter& out, const Interaction& i) {
    out.begin_object().field("note", i.note).field("created_at", i.created_at).field("id", i.id).end_object();
}

void write_json(JsonWriter& out, const Business& b) {
    out.begin_object().field("name", b.name).field("email", b.email).field("phone", b.phone).end_object();
}

} // namespace crm
