#include "src/card_payment_config.hpp"

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::card_payment_config {
namespace {

using base::json::Value;
using Kind = Value::Kind;

std::optional<std::string> text_of(const Value& root, std::string_view key) {
    const Value* v = root.find(key);  // nothing in a value that is no object
    if (v == nullptr || v->kind != Kind::String) return std::nullopt;
    return v->text;
}

base::Unexpected<CardPaymentConfigError> refuse(const std::filesystem::path& path, std::string_view message) {
    return base::fail(CardPaymentConfigError{base::config_error(path, message)});
}

}  // namespace

base::Result<CardPaymentConfig, CardPaymentConfigError> CardPaymentConfig::load(
    const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return default_();
        return base::fail(CardPaymentConfigError{parsed.error().message});
    }
    // Valid JSON that is not an object reads as an object without keys.
    const Value& root = *parsed;
    CardPaymentConfig c;

    if (auto provider = text_of(root, "provider")) {
        if (*provider == "none") {
            c.provider = CardPaymentProvider::None;
        } else if (*provider == "nets") {
            c.provider = CardPaymentProvider::Nets;
        } else if (*provider == "worldline") {
            c.provider = CardPaymentProvider::Worldline;
        } else if (*provider == "swedbankpay") {
            c.provider = CardPaymentProvider::SwedbankPay;
        } else {
            return refuse(path, fmt::format("unknown provider {} - expected \"nets\", \"worldline\", "
                                            "\"swedbankpay\" or \"none\"",
                                            base::quoted(*provider)));
        }
    }

    c.listen_given = root.find("listen") != nullptr;
    if (auto listen = text_of(root, "listen")) c.listen = *listen;
    if (base::utf8::is_blank(c.listen)) return refuse(path, "\"listen\" must not be empty");

    if (const Value* columns = root.find("display_columns");
        columns != nullptr && columns->kind == Kind::Integer && !columns->negative) {
        if (columns->magnitude < 1 || columns->magnitude > 99) {
            return refuse(path,
                          fmt::format("\"display_columns\" must be 1-99 (it is sent as two ASCII digits in "
                                      "H61), got {}",
                                      columns->magnitude));
        }
        c.display_columns = static_cast<std::uint32_t>(columns->magnitude);
    }

    c.terminal = text_of(root, "terminal");
    c.poi_id = text_of(root, "poi_id");
    c.sale_id = text_of(root, "sale_id");

    if (c.provider == CardPaymentProvider::SwedbankPay && (!c.terminal || !c.poi_id)) {
        return refuse(path,
                      "swedbankpay needs \"terminal\" (e.g. \"http://192.168.1.20:11000\") and \"poi_id\" "
                      "(the terminal's POIID)");
    }
    return c;
}

}  // namespace tovarn::card_payment_config
