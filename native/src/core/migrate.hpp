#pragma once

// The store's schema version (PRAGMA user_version) and its one migration
// path: an ordered list of steps, step N bringing a store from version N-1
// to version N. A store made before versions were recorded reads 0 and has
// the tables of version 1, which its first step creates only where missing.

#include <string>

#include "core/sqlite.hpp"

namespace crm {

// The version this program writes and reads: the number of steps.
int schema_version();

// The version recorded in conn's main database.
int stored_schema_version(sql::Connection& conn);

// Brings conn to version target (the current one when not given), one step
// per transaction, and puts back the business row if it is missing. Throws CommandError for a store of a newer version
// than this program knows, which it leaves untouched.
void migrate(sql::Connection& conn);
void migrate(sql::Connection& conn, int target);

// Makes the customers table again with the field columns it has first, in
// the order of the field table, each column and the table's other columns
// declared as they were and every row, id and the next id kept. Nothing when
// they are in that order already. A step that adds a field's column runs it.
void put_field_columns_first(sql::Connection& conn);

// "made by a newer version of Brindlecove CRM (schema version N; …)", for a
// store or a backup whose version is newer than this program's.
std::string made_by_newer_version(int found);

} // namespace crm
