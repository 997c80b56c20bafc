#include "src/swedbankpay_messages.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::swedbankpay {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";

// A whole request document around its body element.
std::string request_document(const SwedbankPayConfig& config, std::string_view category,
                             std::string_view service_id, std::string_view body) {
    return fmt::format("{}<SaleToPOIRequest>{}{}</SaleToPOIRequest>", kDeclaration,
                       header(config, category, service_id), body);
}

std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The element's own text, its character data pieces joined.
std::string text_of(const pugi::xml_node& element) {
    std::string text;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

bool has_text(const pugi::xml_node& element) {
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return true;
    }
    return false;
}

std::optional<std::string> attribute(const pugi::xml_node& element, const char* name) {
    const pugi::xml_attribute found = element.attribute(name);
    if (!found) return std::nullopt;
    return std::string(found.value());
}

}  // namespace

std::string remove_white_space(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    }
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string now_local(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

std::string amount_text(std::int64_t amount_minor) {
    // In unsigned arithmetic, so that the most negative amount has a magnitude too.
    const std::uint64_t magnitude =
        amount_minor < 0 ? 0 - static_cast<std::uint64_t>(amount_minor) : static_cast<std::uint64_t>(amount_minor);
    return fmt::format("{}{}.{:02}", amount_minor < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

std::string header(const SwedbankPayConfig& config, std::string_view category, std::string_view service_id) {
    return fmt::format(
        R"(<MessageHeader ProtocolVersion="3.1" MessageClass="Service" MessageCategory="{}" MessageType="Request" )"
        R"(ServiceID="{}" SaleID="{}" POIID="{}"/>)",
        category, escape(service_id), escape(config.sale_id), escape(config.poi_id));
}

std::string login_xml(const SwedbankPayConfig& config, std::string_view service_id, std::string_view time_stamp) {
    // Display texts and cashier messages are asked for only when the till listens for them.
    const std::string_view capabilities =
        config.listen ? "CashierStatus CashierError CashierDisplay PrinterReceipt" : "PrinterReceipt";
    return request_document(
        config, "Login", service_id,
        fmt::format(R"(<LoginRequest OperatorLanguage="sv"><DateTime>{}</DateTime>)"
                    R"(<SaleSoftware ProviderIdentification="Vexo" ApplicationName="tovarn" SoftwareVersion="0.1.0" )"
                    R"(CertificationCode="none"/><SaleTerminalData TerminalEnvironment="Attended">)"
                    R"(<SaleCapabilities>{}</SaleCapabilities></SaleTerminalData></LoginRequest>)",
                    time_stamp, capabilities));
}

std::string logout_xml(const SwedbankPayConfig& config, std::string_view service_id) {
    return request_document(config, "Logout", service_id, R"(<LogoutRequest MaintenanceAllowed="true"/>)");
}

std::string payment_xml(const SwedbankPayConfig& config, std::string_view service_id,
                        std::string_view transaction_id, std::string_view time_stamp, std::int64_t amount_minor) {
    return request_document(
        config, "Payment", service_id,
        fmt::format(R"(<PaymentRequest><SaleData><SaleTransactionID TimeStamp="{}" TransactionID="{}"/></SaleData>)"
                    R"(<PaymentTransaction><AmountsReq Currency="SEK" RequestedAmount="{}"/></PaymentTransaction>)"
                    R"(<PaymentData PaymentType="Normal"/></PaymentRequest>)",
                    time_stamp, escape(transaction_id), amount_text(amount_minor)));
}

std::string reversal_xml(const SwedbankPayConfig& config, std::string_view service_id,
                         const PoiTransaction& original) {
    return request_document(
        config, "Reversal", service_id,
        fmt::format(R"(<ReversalRequest ReversalReason="MerchantCancel"><OriginalPOITransaction SaleID="{}" )"
                    R"(POIID="{}"><POITransactionID TransactionID="{}" TimeStamp="{}"/></OriginalPOITransaction>)"
                    R"(</ReversalRequest>)",
                    escape(config.sale_id), escape(config.poi_id), escape(original.transaction_id),
                    escape(original.time_stamp)));
}

std::string abort_xml(const SwedbankPayConfig& config, std::string_view service_id,
                      std::string_view payment_service_id) {
    return request_document(
        config, "Abort", service_id,
        fmt::format(R"(<AbortRequest><MessageReference MessageCategory="Payment" ServiceID="{}" SaleID="{}" )"
                    R"(POIID="{}"/><AbortReason>Abort by Sale System</AbortReason></AbortRequest>)",
                    escape(payment_service_id), escape(config.sale_id), escape(config.poi_id)));
}

std::string transaction_status_xml(const SwedbankPayConfig& config, std::string_view service_id) {
    return request_document(config, "TransactionStatus", service_id, "<TransactionStatusRequest/>");
}

std::string display_response_xml(const pugi::xml_node& request_header) {
    const auto copied = [&](const char* name) { return escape(request_header.attribute(name).value()); };
    return fmt::format(
        R"({}<SaleToPOIResponse><MessageHeader MessageClass="Device" MessageCategory="Display" )"
        R"(MessageType="Response" ServiceID="{}" DeviceID="{}" SaleID="{}" POIID="{}"/><DisplayResponse>)"
        R"(<OutputResult Device="CashierDisplay" InfoQualify="Display"><Response Result="Success"/></OutputResult>)"
        R"(</DisplayResponse></SaleToPOIResponse>)",
        kDeclaration, copied("ServiceID"), copied("DeviceID"), copied("SaleID"), copied("POIID"));
}

pugi::xml_parse_result parse_xml(pugi::xml_document& document, std::string_view text) {
    // Without parse_doctype a document type is skipped, never acted on, and
    // pugixml knows no entities beyond the predefined and numeric ones.
    return document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
}

pugi::xml_node first_named(const pugi::xml_node& scope, std::string_view name) {
    return scope.find_node([name](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && local_name(node.name()) == name;
    });
}

std::vector<pugi::xml_node> all_named(const pugi::xml_node& scope, std::string_view name) {
    std::vector<pugi::xml_node> found;
    scope.find_node([&](const pugi::xml_node& node) {
        if (node.type() == pugi::node_element && local_name(node.name()) == name) found.push_back(node);
        return false;
    });
    return found;
}

base::Result<Outcome, std::string> parse_response(std::string_view text, std::string_view expected) {
    pugi::xml_document document;
    if (const auto parsed = parse_xml(document, text); !parsed) {
        return base::fail(fmt::format("ogiltigt svar från terminalen: {}", parsed.description()));
    }
    const pugi::xml_node element = first_named(document, expected);
    if (!element) return base::fail(fmt::format("terminalen svarade utan {}", expected));
    const pugi::xml_node response = first_named(element, "Response");
    if (!response) return base::fail(fmt::format("{} saknar Response", expected));

    Outcome outcome;
    outcome.success = std::string_view(response.attribute("Result").value()) == "Success";
    outcome.error_condition = attribute(response, "ErrorCondition");
    if (const pugi::xml_node additional = first_named(response, "AdditionalResponse"); additional && has_text(additional)) {
        outcome.additional_response = std::string(base::utf8::trim(text_of(additional)));
    }
    if (const pugi::xml_node poi = first_named(element, "POITransactionID")) {
        auto id = attribute(poi, "TransactionID");
        auto stamp = attribute(poi, "TimeStamp");
        if (id && stamp) outcome.transaction = PoiTransaction{std::move(*id), std::move(*stamp)};
    }
    if (const pugi::xml_node sale = first_named(element, "SaleTransactionID")) {
        outcome.sale_transaction_id = attribute(sale, "TransactionID");
    }
    // The customer's copy of the receipt, else the first.
    const std::vector<pugi::xml_node> receipts = all_named(element, "PaymentReceipt");
    const auto customer = std::find_if(receipts.begin(), receipts.end(), [](const pugi::xml_node& receipt) {
        return std::string_view(receipt.attribute("DocumentQualifier").value()) == "CustomerReceipt";
    });
    if (!receipts.empty()) {
        const pugi::xml_node receipt = customer != receipts.end() ? *customer : receipts.front();
        if (const pugi::xml_node output = first_named(receipt, "OutputText"); output && has_text(output)) {
            DecodedReceipt decoded = decode_receipt(text_of(output));
            outcome.receipt_lines = std::move(decoded.lines);
            outcome.response_code = std::move(decoded.response_code);
        }
    }
    return outcome;
}

DecodedReceipt decode_receipt(std::string_view text) {
    const std::string compact = remove_white_space(text);
    auto bytes = base::base64::decode(compact);
    if (!bytes) bytes = base::base64::decode_unpadded(compact);
    if (!bytes) return {};
    const OrderedJson parsed = OrderedJson::parse(*bytes, nullptr, false);
    if (parsed.is_discarded()) return {};
    // The receipt may come wrapped in one outer object named for its kind.
    const OrderedJson& root =
        parsed.is_object() && !parsed.contains("Optional") && !parsed.contains("Mandatory") && !parsed.empty()
            ? parsed.begin().value()
            : parsed;
    DecodedReceipt receipt;
    const auto lines = OrderedJson::json_pointer("/Optional/ReceiptString");
    if (root.contains(lines) && root.at(lines).is_array()) {
        for (const OrderedJson& line : root.at(lines)) {
            if (line.is_string()) receipt.lines.push_back(line.get<std::string>());
        }
    }
    const auto code = OrderedJson::json_pointer("/Mandatory/Outcome/AuthorisationResponseCode");
    if (root.contains(code) && root.at(code).is_string()) receipt.response_code = root.at(code).get<std::string>();
    return receipt;
}

base::Result<Approval, std::string> payment_result(const Outcome& outcome) {
    if (outcome.success) {
        return Approval{
            card_payment::CardAuthorization{outcome.transaction ? outcome.transaction->transaction_id : "",
                                            outcome.receipt_lines},
            outcome.transaction};
    }
    if (outcome.response_code && *outcome.response_code != "00") {
        return base::fail(fmt::format("kortköpet nekades (svarskod {})", *outcome.response_code));
    }
    return base::fail(fmt::format("kortköpet gick inte igenom: {}", describe(outcome)));
}

std::string describe(const Outcome& outcome) {
    if (outcome.additional_response && !outcome.additional_response->empty()) return *outcome.additional_response;
    if (!outcome.error_condition) return "okänt fel";
    const std::string& condition = *outcome.error_condition;
    if (condition == "Busy") return "terminalen är upptagen";
    if (condition == "Aborted") return "köpet avbröts";
    if (condition == "Refusal") return "köpet nekades";
    return condition;
}

}  // namespace tovarn::swedbankpay
