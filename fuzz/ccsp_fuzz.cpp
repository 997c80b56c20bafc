// Any bytes from the control unit's line: a frame is read or refused without
// a fault, and a frame that is read builds again into one that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/ccsp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)tovarn::ccsp::parse_fields(bytes);
    if (const auto found = tovarn::ccsp::parse_ccsp_first(bytes); found && found->end > bytes.size()) std::abort();
    const auto msg = tovarn::ccsp::parse_ccsp(bytes);
    if (!msg) return 0;
    const auto frame = tovarn::ccsp::build_ccsp(msg->command, msg->fields);
    // A frame read may still be one the writer refuses (a body of blanks it
    // would write longer); what it writes must read back the same.
    if (!frame) return 0;
    // The reader takes a frame of 12 bytes (a command without fields) only
    // when a byte follows it, so one follows here.
    const auto again = tovarn::ccsp::parse_ccsp(*frame + '\r');
    if (!again) std::abort();
    const auto rebuilt = tovarn::ccsp::build_ccsp(again->command, again->fields);
    if (!rebuilt || *rebuilt != *frame) std::abort();
    return 0;
}
