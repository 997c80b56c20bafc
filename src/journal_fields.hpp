#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/receipt.hpp"

// Reading the data of journal lines that may have been written by an older
// till or mended by hand: every value is taken only when it has the kind it
// should have, and otherwise reads as absent.
namespace tovarn::journal_fields {

// The value under `key`, or none.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
// A JSON integer that fits 64 signed bits.
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key);
// Checked at full width, so that 4294967297 is not taken as 1.
std::optional<std::int32_t> integer32(const nlohmann::json& object, const char* key);
std::optional<std::string> text(const nlohmann::json& object, const char* key);
std::optional<bool> boolean(const nlohmann::json& object, const char* key);
// Any JSON number, integers included.
std::optional<double> number(const nlohmann::json& object, const char* key);

// A LINE_ADDED event as it stands in the file, before the product group is
// asked for what the event lacks.
struct LineAdded {
    // The group's number, amount, quantity, unit price, weight, article
    // number and event id as written; the event id is absent when it is not
    // an integer of 0 or more.
    receipt::ReceiptLine line;
    std::optional<double> vat_rate;
    std::optional<std::string> name;
    std::optional<bool> is_service;
};
LineAdded read_line_added(const nlohmann::json& event);

}  // namespace tovarn::journal_fields
