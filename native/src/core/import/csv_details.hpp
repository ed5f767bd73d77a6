#pragma once

// The columns of a CSV header that hold a contact's details: every e-mail,
// phone and address a mail program exports, each with the label its column
// or its type column gives, and the birthday.

#include <cstddef>
#include <string>
#include <vector>

#include "core/fields.hpp"

namespace crm::import {

class CsvDetails {
public:
    // header: the header row's first count fields.
    CsvDetails(const std::vector<std::string>& header, std::size_t count);

    // Fills c.details from one record whose fields are filled already: each
    // kind's values in column order, the one in the contact's own field
    // preferred. Marks in used the columns it took a value from, or whose
    // value the store holds in another column's (an address's parts in its
    // whole), and those it leaves out on purpose, adding to ignored what
    // they held (Outlook's e-mail type "SMTP").
    void build(const std::vector<std::string>& fields, std::size_t count, Contact& c, std::vector<bool>& used,
               std::vector<std::string>& ignored) const;

    // The columns of an address's parts, npos where the header has none.
    struct AddressParts {
        std::vector<std::size_t> street; // its lines: street, extended address, PO box
        std::size_t city = std::string::npos, region = std::string::npos, postal = std::string::npos,
                    country = std::string::npos;
    };

private:
    struct Column {
        DetailKind kind;
        std::size_t value;                              // the column of the value
        std::size_t label_column;                       // the column of its type or label; npos: none
        std::string label;                              // else the label the header itself gives
        bool several = false;                           // values joined by " ::: " in one field
        AddressParts parts;                             // a whole address's parts in columns beside it
        std::size_t type_column = std::string::npos;    // an e-mail's transport type (Outlook's "SMTP")
        std::size_t display_column = std::string::npos; // an e-mail's display name, "Name (address)"
    };
    // An address in parts only (Outlook's, Thunderbird's).
    struct PartsAddress {
        std::string label;
        AddressParts parts;
    };

    std::vector<Column> m_columns;
    std::vector<PartsAddress> m_addresses;
    std::size_t m_birthday = std::string::npos;
};

} // namespace crm::import
