// Any bytes from a Swedbank Pay terminal, as the answer to a request and as a
// request of its own: nothing faults, every text read out is valid UTF-8, and
// every answer the till gives is a well-formed document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/utf8.hpp"
#include "src/swedbankpay_listener.hpp"
#include "src/swedbankpay_messages.hpp"

namespace {

void require_text(std::string_view text) {
    if (!base::utf8::is_valid(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovarn::swedbankpay;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* expected : {"LoginResponse", "LogoutResponse", "PaymentResponse", "ReversalResponse"}) {
        if (const auto outcome = parse_response(bytes, expected)) {
            for (const auto& line : outcome->receipt_lines) require_text(line);
            if (outcome->response_code) require_text(*outcome->response_code);
            (void)describe(*outcome);
            (void)payment_result(*outcome);
        }
    }
    for (const auto& line : decode_receipt(bytes).lines) require_text(line);
    const auto answer = answer_terminal(base::utf8::lossy(bytes), [](const std::optional<std::string>& text) {
        if (text) require_text(*text);
    });
    pugi::xml_document document;
    if (answer && !parse_xml(document, *answer)) std::abort();
    return 0;
}
