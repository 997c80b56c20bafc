// Any upload to the printer service: the first line is the Content-Type
// header's value, the rest the body. Every field is read or the form refused;
// a field's bytes lie inside the body, and each field read moves on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pellico/src/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    const std::string_view content_type = input.substr(0, line_end);
    const std::string_view body = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    auto form = pellico::multipart::Form::open(content_type, body);
    if (!form) return 0;
    // Every field takes at least its delimiter's bytes, so a body cannot hold more.
    for (std::size_t fields = 0;; ++fields) {
        if (fields > body.size()) std::abort();
        const auto head = form->next_field();
        if (!head || !*head) return 0;
        const auto bytes = form->read_field();
        if (!bytes) return 0;
        if (!bytes->empty() && (bytes->data() < body.data() || bytes->data() + bytes->size() > body.data() + body.size()))
            std::abort();
    }
}
