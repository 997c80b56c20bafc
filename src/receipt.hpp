#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "src/product_group.hpp"

// The sale receipt in memory: its lines, its payments and whether it is
// closed, with the money rules every sale obeys.
namespace tovarn::receipt {

class PaymentMethod {
public:
    enum Value : std::uint8_t { Cash, Card, Swish, Invoice, Credit };

    constexpr PaymentMethod(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The name written to the journal: "CASH", "CARD", "SWISH", "INVOICE", "CREDIT".
    std::string_view name() const;
    // The method whose name equals `name` upper-cased (full Unicode case
    // mapping, so "swıſh" is Swish); no trimming.
    static std::optional<PaymentMethod> from_name(std::string_view name);

    static constexpr std::array<Value, 5> kAll = {Cash, Card, Swish, Invoice, Credit};

private:
    Value value_;
};

struct ReceiptLine {
    std::int32_t product_group_number = 0;
    std::string product_group_name;  // the group's name, or the product's for a product line
    std::optional<std::string> sku;
    std::int32_t quantity = 1;
    std::int64_t unit_price_minor = 0;  // per kilogram when weighed
    std::optional<std::int64_t> weight_milli;
    std::int64_t amount_minor = 0;  // VAT included
    double vat_rate = 0;            // a fraction
    std::optional<std::uint64_t> event_id;  // the journal event that added the line

    friend bool operator==(const ReceiptLine&, const ReceiptLine&) = default;
};

struct Payment {
    std::int64_t amount_minor = 0;
    PaymentMethod method = PaymentMethod::Cash;

    friend bool operator==(const Payment&, const Payment&) = default;
};

struct VatBreakdownRow {
    product_group::VatRate rate;
    std::int64_t net_minor = 0;
    std::int64_t vat_minor = 0;
    std::int64_t gross_minor = 0;
};

struct ReceiptError {
    std::string message;
};

template <typename T>
using Result = base::Result<T, ReceiptError>;

// Gives the line a corrected amount and the unit price that goes with it;
// false, and the line unchanged, for an amount below one öre.
bool set_corrected_amount(ReceiptLine& line, std::int64_t new_amount_minor);

struct Receipt {
    static constexpr std::int32_t kMaxQuantity = 99;

    std::vector<ReceiptLine> lines;
    std::vector<Payment> payments;
    bool closed = false;

    // An open amount on a product group: the line takes its name, number and rate.
    Result<ReceiptLine> add_line_with_quantity(const product_group::ProductGroup& group,
                                               std::int64_t unit_price_minor, std::int32_t quantity,
                                               std::optional<std::int64_t> weight_milli,
                                               std::optional<std::uint64_t> event_id);
    Result<ReceiptLine> add_product_line_with_quantity(std::int32_t product_group_number, std::string text,
                                                       std::optional<std::string> sku, std::int64_t unit_price_minor,
                                                       double vat_rate, std::int32_t quantity,
                                                       std::optional<std::int64_t> weight_milli,
                                                       std::optional<std::uint64_t> event_id);
    // The checks both add operations make, in their order, without adding:
    // the line's amount, or why the receipt would refuse it. The till asks
    // before it journals a line, so that a line the receipt refuses is never
    // written. Beyond the add operations' own rules, the receipt's total must
    // stay within 64 bits.
    Result<std::int64_t> check_new_line(std::int64_t unit_price_minor, std::int32_t quantity,
                                        std::optional<std::int64_t> weight_milli) const;
    // Both act on the first line with that event id.
    Result<ReceiptLine> remove_line(std::uint64_t event_id);
    Result<ReceiptLine> correct_line(std::uint64_t event_id, std::int64_t new_amount_minor);
    // Closes the receipt once the payments cover the lines; overpaying is the till's business.
    Result<Payment> pay(PaymentMethod method, std::int64_t amount_minor);

    // One row per distinct rate, ascending; the VAT is rounded line by line.
    // Fails only on a rate that is not a number.
    Result<std::vector<VatBreakdownRow>> vat_breakdown() const;

    // Sums as every caller computes them (saturating rather than overflowing).
    std::int64_t line_total() const;
    std::int64_t paid_total() const;
};

}  // namespace tovarn::receipt
