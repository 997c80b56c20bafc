#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/value_document.hpp"

// What the register and the value documents page say alike about one document.
namespace sandrel {

// A document number in a path: an optional '+' or '-', then decimal digits
// only, within the signed 64-bit range.
std::optional<std::int64_t> path_number(std::string_view text);

// "TILLGODOKVITTO 99 finns inte".
std::string not_found_text(tovarn::value_document::ValueDocumentType type, std::int64_t number);

// "TILLGODOKVITTO 4 är inte längre giltig": redeemed or voided.
std::string no_longer_valid_text(tovarn::value_document::ValueDocumentType type, std::int64_t number);

}  // namespace sandrel
