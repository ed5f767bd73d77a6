#pragma once

// The columns of a CSV header that hold a contact's details: every e-mail,
// phone and address a mail program exports, each with the label its column
// or its type column gives, and the birthday.

#include <cstddef>
#include <string>
#include <vector>

#include "fields.hpp"

namespace crm::import {

class CsvDetails {
public:
    // header: the header row's first count fields.
    CsvDetails(const std::vector<std::string>& header, std::size_t count);

    // Fills c.details from one record whose fields are filled already: each
    // kind's values in column order, the one in the contact's own field
    // preferred. Marks in used the columns it took a value from.
    void build(const std::vector<std::string>& fields, std::size_t count, Contact& c, std::vector<bool>& used) const;

private:
    struct Column {
        DetailKind kind;
        std::size_t value;              // the column of the value
        std::size_t label_column;       // the column of its type or label; npos: none
        std::string label;              // else the label the header itself gives
        bool several = false;           // values joined by " ::: " in one field
    };
    // street, city, state, postal code, country: columns or npos.
    struct AddressParts {
        std::string label;
        std::size_t parts[5];
    };

    std::vector<Column> m_columns;
    std::vector<AddressParts> m_addresses;
    std::size_t m_birthday = std::string::npos;
};

} // namespace crm::import
