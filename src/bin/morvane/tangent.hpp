#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/keyboard.hpp"
#include "src/printer_http_sink.hpp"
#include "src/till.hpp"

// What the till program carries out of a key press beyond the till's own
// state: the printouts the till leaves for it, the bookkeeping export of a Z
// report and the operator's message. Runs on the till thread and blocks it
// while the printer service answers.
namespace morvane::tangent {

// What the operator reads after a key: what went wrong, and apart from it
// what was done that is worth saying (a journal export written).
struct KeyMessages {
    std::optional<std::string> error;
    std::optional<std::string> info;
};

// Hands the key to the till, then prints and exports what it left (only with
// a printer service). The error is the till's, followed by the failed
// printouts, "; " between them; none when there is nothing to say.
KeyMessages handle_key_press(tovarn::till::Till& till, std::uint32_t scancode,
                             tovarn::keyboard::KeyEventType event_type, bool caps_lock,
                             const std::optional<std::string>& base_url);

// Delivers what the Z closes still owe (see Till::voucher_backlog): every
// voucher's printout and archive files no one has answered. True when
// something is still owed afterwards, to be tried again later; without a
// printer service nothing can be delivered.
bool deliver_voucher_backlog(tovarn::till::Till& till, const std::optional<std::string>& base_url);

// Prints the value documents issued since the last call; the layouts are
// taken whether they print or not. Gives the till's value-document warnings
// (taken too) and the failed printouts' notes, "; " between them, or none.
std::optional<std::string> print_issued_value_documents(tovarn::till::Till& till,
                                                        const std::optional<std::string>& base_url);

// The printing step of print_issued_value_documents, for layouts in hand.
std::optional<std::string> print_value_documents(
    const std::vector<tovarn::receipt_layout::ReceiptLayout>& layouts,
    const std::optional<std::string>& base_url);

// The printer of the paid receipt that the receipt key hands out: one send,
// then feed and cut; false when the receipt did not print.
tovarn::printer_http_sink::LayoutPrinter receipt_printer_via_http(std::string base_url);

// "a; b": the notes that are there, in order.
std::optional<std::string> join_notes(std::optional<std::string> first,
                                      const std::optional<std::string>& second);

}  // namespace morvane::tangent
