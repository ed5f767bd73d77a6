#pragma once

// Reading contacts out of an imported file: CSV or vCard, told apart by the
// content. Pure functions over the file's bytes; nothing here touches the
// store.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"

namespace crm::import {

enum class Format { csv, vcard };

// What an import reads, chosen so that every real export fits with room to
// spare (a mail program's CSV has under 100 columns; a card, under 100
// properties; 100,000 contacts make about 30 MB of CSV) while a crafted file
// cannot make the reading take memory or time out of proportion to it.
// Beyond them the file is refused with a message.
inline constexpr std::size_t k_max_file_bytes = std::size_t{256} << 20;
inline constexpr std::size_t k_max_fields_per_record = 1000;
inline constexpr std::size_t k_max_properties_per_card = 5000;

// A card beyond k_max_properties_per_card: the whole file is refused.
class TooManyProperties : public CommandError {
public:
    using CommandError::CommandError;
};

// 1,000 for 1000: the limits as messages give them.
std::string with_thousands(std::size_t n);

// Where a record's name came from: its own name, or the first of its
// company, e-mail and phone when it had none.
enum class NameFrom { name, company, email, phone };

// What a reader hands on, in file order.
class Sink {
public:
    virtual ~Sink() = default;
    // A record worth storing (it has a name), with the line it starts on. The
    // record is reused between calls: a sink that keeps it copies it.
    virtual void record(std::int64_t line, const Contact& contact, NameFrom name_from) = 0;
    // Something wrong at line; skipped tells that a record was left out for it.
    virtual void problem(std::int64_t line, const std::string& message, bool skipped) = 0;
    // One value the store has no place for, under its column's header (CSV)
    // or its property's name (vCard).
    virtual void not_kept(std::string_view /*column*/) {}
    // One value left out on purpose, as what it is: a mail program's own group ("* myContacts").
    virtual void ignored(std::string_view /*what*/) {}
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
