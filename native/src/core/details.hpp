#pragma once

// A contact's details beyond its nine fields: every e-mail, phone and postal
// address with a label, and a birthday. The contact's own email, phone and
// address fields hold the preferred value of each kind, so that everything
// reading only those fields (the list, Today, the CSV export) sees the one
// the user chose.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crm {

struct Contact;

enum class DetailKind : std::size_t { email = 0, phone = 1, address = 2 };
inline constexpr std::size_t k_detail_kinds = 3;

struct DetailKindInfo {
    DetailKind kind;
    std::string_view name;       // as stored in contact_details.kind
    std::string_view json_key;   // the list's key inside "details"
    std::string Contact::*field; // the contact's field holding the preferred value
};

// In the order details are listed, stored and written.
extern const std::array<DetailKindInfo, k_detail_kinds> k_detail_kinds_info;

const DetailKindInfo& info(DetailKind kind);

// The labels the page offers; any other text is the user's own label.
inline constexpr std::string_view k_label_work = "work";
inline constexpr std::string_view k_label_home = "home";
inline constexpr std::string_view k_label_mobile = "mobile";
inline constexpr std::string_view k_label_other = "other";

// The most values of one kind a contact keeps: far beyond any real address
// book, and small enough that a crafted file or call cannot grow one contact
// without bound.
inline constexpr std::size_t k_max_details_per_kind = 100;

struct Detail {
    std::string label;
    std::string value;
    bool preferred = false;
    bool operator==(const Detail&) const = default;
};

// The birthday as stored and sent: "YYYY-MM-DD", "--MM-DD" without a year, or
// "" for none.
struct ContactDetails {
    std::array<std::vector<Detail>, k_detail_kinds> lists;
    std::string birthday;
    // The contact's vCard UID as the store keeps it, or as an imported card
    // gives it; never sent or taken on the bridge.
    std::string uid;
    // Which parts a save_contact argument carries (bit i: list i, then the
    // birthday); a part left out is left as it is stored. Whole everywhere else.
    unsigned given = k_all_parts;

    static constexpr unsigned k_all_parts = (1u << (k_detail_kinds + 1)) - 1;
    static constexpr unsigned k_birthday_part = 1u << k_detail_kinds;
    static constexpr unsigned part(DetailKind kind) { return 1u << static_cast<std::size_t>(kind); }

    std::vector<Detail>& of(DetailKind kind) { return lists[static_cast<std::size_t>(kind)]; }
    const std::vector<Detail>& of(DetailKind kind) const { return lists[static_cast<std::size_t>(kind)]; }
    bool has(DetailKind kind) const { return (given & part(kind)) != 0; }
    bool has_birthday() const { return (given & k_birthday_part) != 0; }
    bool operator==(const ContactDetails&) const = default;
};

// The preferred detail of a list: the first one marked, or nothing.
const Detail* preferred(const std::vector<Detail>& list);

// Drops values that are only white space and makes exactly one value of a
// non-empty list preferred: the first one marked, else the first one.
void settle_preferred(std::vector<Detail>& list);

// Nothing when text is a birthday as stored (see ContactDetails), else why not.
std::optional<std::string> birthday_problem(std::string_view text);

// A birthday written some other way ("1980-3-7", "19800307", "--0307",
// "1980-03-07T00:00:00Z"), in the stored form; nothing when it is not a date.
std::optional<std::string> parse_birthday(std::string_view text);

} // namespace crm
