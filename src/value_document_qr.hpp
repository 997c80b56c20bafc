#pragma once

#include <string_view>

// The signed codes printed on value documents.
namespace tovarn::value_document_qr {

// Whether scanned input is meant as a value document's QR text rather than a
// product code: a JSON object whose "t" is one of the kinds' codes. Nothing
// else is checked; the code itself may still be refused.
bool looks_like_value_document(std::string_view scanned);

}  // namespace tovarn::value_document_qr
