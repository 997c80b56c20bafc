#include "src/receipt_copy.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/journal.hpp"
#include "src/journal_fields.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/receipt_rebuild.hpp"

namespace tovarn::receipt_copy {
namespace {

using Json = nlohmann::json;
using journal::JournalEventType;
namespace fields = journal_fields;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_json_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the file may hold a value `"…receipt_number": n` at all. A file
// without one has no verification and no copy of receipt n, and its other
// events only build receipts that end inside it, so it cannot change the
// result. A key spelled with \u escapes is not seen here: any escape makes
// the file a candidate.
bool may_mention(std::string_view bytes, std::int64_t n) {
    if (bytes.find("\\u") != std::string_view::npos) return true;
    const std::string digits = std::to_string(n);
    constexpr std::string_view kKey = "receipt_number\"";
    const char* const end = bytes.data() + bytes.size();
    const char* at = bytes.data();
    while (at < end) {
        const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), kKey.data(), kKey.size());
        if (hit == nullptr) return false;
        const char* p = static_cast<const char*>(hit) + kKey.size();
        at = p;
        while (p < end && is_json_blank(*p)) ++p;
        if (p == end || *p != ':') continue;
        ++p;
        while (p < end && is_json_blank(*p)) ++p;
        // -0 reads as the integer 0.
        if (n == 0 && p < end && *p == '-') ++p;
        if (static_cast<std::size_t>(end - p) < digits.size() || std::memcmp(p, digits.data(), digits.size()) != 0)
            continue;
        p += digits.size();
        if (p == end || !is_digit(*p)) return true;
    }
    return false;
}

receipt::ReceiptLine line_of(const Json& event, const GroupLookup& groups) {
    fields::LineAdded added = fields::read_line_added(event);
    receipt::ReceiptLine& line = added.line;
    const auto group = groups ? groups(static_cast<std::uint32_t>(line.product_group_number)) : std::nullopt;
    line.vat_rate = added.vat_rate ? *added.vat_rate : group ? group->first : 0.25;
    line.product_group_name = added.name ? std::move(*added.name) : group ? group->second : std::string();
    return std::move(line);
}

// What the copy keeps of a payment attempt: the number it was made under.
struct Attempt {
    std::int64_t receipt_number = 0;
};

// Replays one period file, carrying the result over from earlier files.
void replay(std::string_view bytes, std::int64_t wanted, const GroupLookup& groups,
            std::optional<OriginalReceipt>& result) {
    receipt_rebuild::ReceiptRebuild<receipt::ReceiptLine, Attempt> rebuild;
    bool awaiting_layout = false;

    journal::for_each_line(bytes, [&](std::string_view line) {
        const auto parsed = journal::parse_line<Json>(line);
        if (!parsed || !parsed->is_object()) return;
        const Json& e = *parsed;
        const auto name = fields::text(e, "event_type");
        if (!name) return;
        const auto type = journal::event_type_from_name(*name);
        if (!type) return;
        const auto number = fields::integer(e, "receipt_number");

        switch (*type) {
            case JournalEventType::Payment:
                // An attempt without a number is none the unit can answer.
                if (number)
                    rebuild.payment(Attempt{*number}, [](auto&&...) {});
                else
                    rebuild.held().reset();
                break;
            case JournalEventType::LineAdded: {
                receipt::ReceiptLine added = line_of(e, groups);
                // A line without an id is found by no correction.
                const std::uint64_t id = added.event_id.value_or(std::numeric_limits<std::uint64_t>::max());
                rebuild.lines().add(id, std::move(added));
                break;
            }
            case JournalEventType::LineCorrected: {
                const auto id = fields::integer(e, "corrects_event_id").value_or(0);
                if (id < 0) break;  // no line carries a negative id
                const auto target = static_cast<std::uint64_t>(id);
                if (fields::boolean(e, "removed") == true) {
                    rebuild.lines().remove(target);
                } else if (const auto amount = fields::integer(e, "new_amount_minor")) {
                    if (receipt::ReceiptLine* corrected = rebuild.lines().find(target))
                        (void)receipt::set_corrected_amount(*corrected, *amount);
                }
                break;
            }
            case JournalEventType::ControlUnitVerification: {
                if (!number) break;
                // A card charge that could be neither voided nor registered
                // closes its receipt as a registration does, though it has no
                // copy: its lines are never the next receipt's.
                const bool closed = rebuild.answer(
                    receipt_rebuild::read_unit_answer(e),
                    [&](const Attempt&, const receipt_rebuild::UnitAnswer* answer,
                        receipt_rebuild::OpenLines<receipt::ReceiptLine>& lines) {
                        if (!answer->registered || *number != wanted) return;
                        receipt::Receipt sold;
                        lines.take([&](receipt::ReceiptLine&& l) { sold.lines.push_back(std::move(l)); });
                        result = OriginalReceipt{std::move(sold), std::nullopt, wanted, false};
                    });
                // A receipt's layout follows its own verification: once the
                // next receipt is closed, a layout still to come is that
                // receipt's, never the one asked for.
                if (closed) awaiting_layout = *number == wanted && fields::boolean(e, "success") == true;
                break;
            }
            case JournalEventType::ReceiptLayout:
                if (awaiting_layout && result) {
                    auto layout = receipt_layout::from_json_value(e);
                    result->layout = layout ? std::optional(std::move(*layout)) : std::nullopt;
                }
                awaiting_layout = false;
                break;
            case JournalEventType::ReceiptCopy: {
                const auto success = fields::boolean(e, "success");
                if (result && success && fields::integer(e, "original_receipt_number") == wanted && *success) {
                    result->copy_made = true;
                }
                break;
            }
            default:
                break;
        }
    });
}

}  // namespace

std::optional<OriginalReceipt> find_original(const std::filesystem::path& journal_dir, std::int64_t open_period,
                                             std::int64_t receipt_number, const GroupLookup& groups) {
    std::optional<OriginalReceipt> result;
    std::string bytes;
    for (std::int64_t period = 1; period <= std::max<std::int64_t>(open_period, 1); ++period) {
        if (!journal::read_period_file(journal_dir, period, bytes)) continue;
        if (!may_mention(bytes, receipt_number)) continue;
        replay(bytes, receipt_number, groups, result);
    }
    return result;
}

}  // namespace tovarn::receipt_copy
