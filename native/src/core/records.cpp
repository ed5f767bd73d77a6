#include "records.hpp"

namespace crm {

void write_json(JsonWriter& out, const Contact& c) {
    out.begin_object()
        .field("id", c.id)
        .field("name", c.name)
        .field("company", c.company)
        .field("email", c.email)
        .field("phone", c.phone)
        .field("address", c.address)
        .field("tags", c.tags)
        .field("notes", c.notes)
        .field("next_action", c.next_action)
        .field("next_action_note", c.next_action_note)
        .end_object();
}

void write_json(JsonWriter& out, const ContactListItem& c) {
    out.begin_object()
        .field("id", c.id)
        .field("name", c.name)
        .field("company", c.company)
        .field("email", c.email)
        .field("phone", c.phone)
        .field("tags", c.tags)
        .field("next_action", c.next_action)
        .end_object();
}

void write_json(JsonWriter& out, const FollowUpItem& c) {
    out.begin_object()
        .field("id", c.id)
        .field("name", c.name)
        .field("company", c.company)
        .field("email", c.email)
        .field("phone", c.phone)
        .field("next_action", c.next_action)
        .field("next_action_note", c.next_action_note)
        .end_object();
}

void write_json(JsonWriter& out, const ColdContactItem& c) {
    out.begin_object()
        .field("id", c.id)
        .field("name", c.name)
        .field("company", c.company)
        .field("email", c.email)
        .field("phone", c.phone)
        .field("last_contact", c.last_contact)
        .end_object();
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
    out.begin_object().field("note", i.note).field("created_at", i.created_at).end_object();
}

void write_json(JsonWriter& out, const Business& b) {
    out.begin_object().field("name", b.name).field("email", b.email).field("phone", b.phone).end_object();
}

} // namespace crm
