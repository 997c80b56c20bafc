// Any bytes from the Nets terminal: every message parses to one value without
// a fault, every text comes out as valid UTF-8, and masking keeps the length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "base/src/utf8.hpp"
#include "src/nets_ecr.hpp"

namespace {

void require_text(std::string_view text) {
    if (!base::utf8::is_valid(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovarn::nets_ecr;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Inbound parsed = parse_inbound(bytes);
    if (const auto* display = std::get_if<Display>(&parsed)) require_text(display->text);
    if (const auto* print = std::get_if<PrintText>(&parsed)) {
        if (print->lines.empty()) std::abort();
        for (const auto& line : print->lines) require_text(line);
    }
    if (const auto* local = std::get_if<LocalMode>(&parsed)) require_text(local->result.pan);
    if (const auto span = pan_span(bytes); span && span->offset + span->length > bytes.size()) std::abort();
    if (mask_pan(bytes).size() != bytes.size()) std::abort();
    (void)parse_issuer_totals(bytes);
    (void)parse_report_header(bytes);
    (void)parse_number(bytes);
    return 0;
}
