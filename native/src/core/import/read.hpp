#pragma once

// Reading contacts out of an imported file: CSV or vCard, told apart by the
// content. Pure functions over the file's bytes; nothing here touches the
// store.

#include <cstdint>
#include <string>
#include <string_view>

#include "records.hpp"

namespace crm::import {

enum class Format { csv, vcard };

// What a reader hands on, in file order.
class Sink {
public:
    virtual ~Sink() = default;
    // A record worth storing (it has a name), with the line it starts on. The
    // record is reused between calls: a sink that keeps it copies it.
    virtual void record(std::int64_t line, const Contact& contact) = 0;
    // Something wrong at line; skipped tells that a record was left out for it.
    virtual void problem(std::int64_t line, const std::string& message, bool skipped) = 0;
};

// Reads every record of a CSV or vCard file. Throws CommandError, before
// anything reaches the sink, when the file is neither.
Format read_contacts(std::string_view bytes, Sink& sink);

// The pieces, for their tests. The CSV reader takes UTF-8 text; the vCard
// reader takes bytes and decodes each value by its CHARSET.
void read_csv(std::string_view text, Sink& sink);
void read_vcard(std::string_view bytes, Sink& sink);

// The last step of both readers: a record with no name takes its company,
// else its e-mail, else its phone; a record with none of these is reported
// as a skipped problem instead of handed on.
void deliver(Sink& sink, std::int64_t line, Contact& contact);

} // namespace crm::import
