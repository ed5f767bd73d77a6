# The facts the page, the tests and the benches share with the native side,
# read from where the native code keeps them and written out for each of
# them at configure time (CMake runs again when any of the files read here
# changes, so a build always has them fresh):
#   contract/contract.js       an ES module the page imports (served as crm://app/contract.js)
#   contract/crm_contract.py   the same for the Python tests and benches
#   contract/contract_check.hpp the same as C++, for the unit test that holds these readings to the compiled tables
# Read as text by CMake itself, not by a program built here, so the Windows
# cross build (whose programs cannot run on the build machine) gets the same files.
#
# Sources: the rows of k_contact_fields (src/core/fields.hpp), the command
# names of k_commands (src/core/dispatch.cpp), the limits listed below, and
# the product's name, id and version from the project.

# Limits the page or the tests use: FILE:CONSTANT, each an integer constant
# defined once in FILE; exported as its name without k_, in capitals.
set(CRM_CONTRACT_LIMITS
  src/core/calendar.hpp:k_quiet_days
  src/core/calendar.hpp:k_max_rhythm_days
  src/core/calendar.hpp:k_max_repeat_days
  src/core/calendar.hpp:k_max_repeat_months
  src/core/calendar.hpp:k_earliest_year
  src/core/calendar.hpp:k_latest_year
  src/core/commands/contact_window.hpp:k_window_rows
  src/core/commands/contact_window.hpp:k_window_max_rows
  src/core/commands/today.hpp:k_max_followups
  src/core/commands/today.hpp:k_max_quiet
  src/core/commands/commands.hpp:k_log_first_page
  src/core/commands/commands.hpp:k_log_max_page
  src/core/commands/import.hpp:k_problems_listed
)

set(CRM_CONTRACT_DIR ${PROJECT_BINARY_DIR}/contract)

function(crm_contract_fail message)
  message(FATAL_ERROR "contract.cmake: ${message}")
endfunction()

# The text between the line that holds `opening` and the next line that is `};`, on one line.
function(crm_contract_block file opening out)
  file(READ ${PROJECT_SOURCE_DIR}/${file} text)
  string(FIND "${text}" "${opening}" start)
  if(start LESS 0)
    crm_contract_fail("${file} has no `${opening}`")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "\n};" end)
  if(end LESS 0)
    crm_contract_fail("`${opening}` in ${file} has no closing `};`")
  endif()
  string(SUBSTRING "${text}" 0 ${end} text)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as a quoted string for JavaScript, Python and C++ alike.
function(crm_contract_quote value out)
  if(value MATCHES "[\\\\\"\n\r\t]")
    crm_contract_fail("`${value}` holds a quote, backslash or control character")
  endif()
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(contract_inputs src/core/fields.hpp src/core/dispatch.cpp)

# The fields: column, key, label, kind, CSV header, in table order.
crm_contract_block(src/core/fields.hpp "k_contact_fields[] = {" block)
set(field_row "{ *\"([a-z_]+)\", *\"([a-z_]+)\", *\"([^\"]*)\", *FieldKind::([a-z]+), *\"([^\"]*)\", *([0-9]+),")
string(REGEX MATCHALL "${field_row}" rows "${block}")
string(REGEX MATCHALL "&Contact::" members "${block}")
list(LENGTH rows field_count)
list(LENGTH members member_count)
if(field_count EQUAL 0 OR NOT field_count EQUAL member_count)
  crm_contract_fail("read ${field_count} of the ${member_count} rows of k_contact_fields; a row's form changed?")
endif()
set(js_fields "")
set(js_form_keys "")
set(py_fields "")
set(cpp_fields "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "${field_row}" _ "${row}")
  set(key "${CMAKE_MATCH_2}")
  crm_contract_quote("${CMAKE_MATCH_3}" label)
  set(kind "${CMAKE_MATCH_4}")
  crm_contract_quote("${CMAKE_MATCH_5}" header)
  string(APPEND js_fields "  Object.freeze({ key: '${key}', label: ${label}, kind: '${kind}', csvHeader: ${header} }),\n")
  # The form's element for the field: "f" and the key in camel case (next_action_note: fNextActionNote).
  string(REPLACE "_" ";" words "${key}")
  set(form_id "f")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND form_id "${first}${rest}")
  endforeach()
  string(APPEND js_form_keys "  ${form_id}: '${key}',\n")
  string(APPEND py_fields "    Field(\"${key}\", ${label}, \"${kind}\", ${header}),\n")
  string(APPEND cpp_fields "    {\"${key}\", ${label}, \"${kind}\", ${header}},\n")
endforeach()

# The commands: the name that opens each row of k_commands.
crm_contract_block(src/core/dispatch.cpp "k_commands[] = {" block)
string(REGEX MATCHALL "{ ?\"[a-z_]+\"," rows "${block}")
string(REGEX MATCHALL "const Context& c" handlers "${block}")
list(LENGTH rows command_count)
list(LENGTH handlers handler_count)
if(command_count EQUAL 0 OR NOT command_count EQUAL handler_count)
  crm_contract_fail("read ${command_count} names for the ${handler_count} handlers of k_commands")
endif()
set(js_commands "")
set(py_commands "")
set(cpp_commands "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "\"([a-z_]+)\"" _ "${row}")
  string(APPEND js_commands "  '${CMAKE_MATCH_1}',\n")
  string(APPEND py_commands "    \"${CMAKE_MATCH_1}\",\n")
  string(APPEND cpp_commands "    \"${CMAKE_MATCH_1}\",\n")
endforeach()

# The limits.
set(js_limits "")
set(py_limits "")
set(cpp_limits "")
foreach(entry IN LISTS CRM_CONTRACT_LIMITS)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 constant)
  list(APPEND contract_inputs ${file})
  file(READ ${PROJECT_SOURCE_DIR}/${file} text)
  # (No semicolon in the pattern: it would split the match into a list.)
  string(REGEX MATCHALL "constexpr [A-Za-z0-9_:]+ ${constant} = [0-9]+" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    crm_contract_fail("${file} defines `constexpr TYPE ${constant} = NUMBER;` ${count} times, not once")
  endif()
  string(REGEX MATCH "= ([0-9]+)" _ "${found}")
  set(value ${CMAKE_MATCH_1})
  string(REGEX REPLACE "^k_" "" name "${constant}")
  string(TOUPPER "${name}" name)
  string(APPEND js_limits "export const ${name} = ${value};\n")
  string(APPEND py_limits "${name} = ${value}\n")
  string(APPEND cpp_limits "    {\"${name}\", ${value}},\n")
endforeach()

crm_contract_quote("${CRM_PRODUCT_NAME}" product_name)
crm_contract_quote("${CRM_APP_ID}" app_id)
crm_contract_quote("${PROJECT_VERSION}" version)

set(generated "Generated from the native tables by native/cmake/contract.cmake; do not edit.")

file(CONFIGURE OUTPUT ${CRM_CONTRACT_DIR}/contract.js @ONLY CONTENT [[
// @generated@
// The facts the page shares with the native side.

export const PRODUCT_NAME = @product_name@;
export const APP_ID = @app_id@;
export const VERSION = @version@;

// The contact's fields in the order of the store's columns: the key in the
// answers and in save_contact's argument, the form's label and kind of entry
// (text, email, phone, lines, tags, date) and the export's header.
export const FIELDS = Object.freeze([
@js_fields@]);

// The form's element of each field by its id, in table order: the keys a save sends.
export const FORM_KEYS = Object.freeze({
@js_form_keys@});

// The names the bridge answers to.
export const COMMANDS = Object.freeze([
@js_commands@]);

@js_limits@]])

file(CONFIGURE OUTPUT ${CRM_CONTRACT_DIR}/crm_contract.py @ONLY CONTENT [[
"""@generated@

The facts the tests and benches share with the native side."""
import collections

PRODUCT_NAME = @product_name@
APP_ID = @app_id@
VERSION = @version@

# The contact's fields in the order of the store's columns: the key in the
# answers and in save_contact's argument, the form's label and kind of entry
# (text, email, phone, lines, tags, date) and the export's header.
Field = collections.namedtuple("Field", "key label kind csv_header")
FIELDS = (
@py_fields@)
FIELD_KEYS = tuple(f.key for f in FIELDS)

# The names the bridge answers to.
COMMANDS = (
@py_commands@)

@py_limits@]])

file(CONFIGURE OUTPUT ${CRM_CONTRACT_DIR}/contract_check.hpp @ONLY CONTENT [[
#pragma once
// @generated@
// What the build read from the native sources, for a test to hold to the compiled tables.

#include <string_view>

namespace crm::contract {

struct FieldFacts {
    std::string_view key, label, kind, csv_header;
};
inline constexpr FieldFacts k_fields[] = {
@cpp_fields@};

inline constexpr std::string_view k_commands[] = {
@cpp_commands@};

struct Limit {
    std::string_view name;
    long long value;
};
inline constexpr Limit k_limits[] = {
@cpp_limits@};

inline constexpr std::string_view k_product_name = @product_name@;
inline constexpr std::string_view k_app_id = @app_id@;
inline constexpr std::string_view k_version = @version@;

} // namespace crm::contract
]])

list(REMOVE_DUPLICATES contract_inputs)
list(TRANSFORM contract_inputs PREPEND ${PROJECT_SOURCE_DIR}/)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${contract_inputs})
