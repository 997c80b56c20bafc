#pragma once

#include <string_view>

#include "src/journal_fields.hpp"

namespace tovarn::journal_fields {

// Reads a line in the form the journal writes its own events: one object with
// no white space whose members are texts without escapes, numbers, true,
// false or null. Sets the members, the texts pointing into the line, and
// returns true only for such a line, read exactly as a full parser reads it;
// false for anything else (nesting, escapes, white space, bad UTF-8, numbers
// beyond 64 bits, a torn line), which the caller gives to a full parser.
bool read_compact_line(std::string_view line, Fields& fields);

}  // namespace tovarn::journal_fields
