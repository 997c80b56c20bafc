#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/src/http_client.hpp"
#include "src/value_document.hpp"

namespace tovarn::value_document_http {

// The main till's register of value documents, reached over HTTP under /vd/
// with the till key, so that a document issued at one till can be checked
// and redeemed at any other. It keeps nothing but its address, the key and
// a client; it never holds the signing key.
class HttpValueDocumentStore final : public value_document::ValueDocumentStore {
  public:
    static constexpr std::chrono::seconds kTimeout{3};

    // Trailing slashes of the endpoint and blanks around the key are dropped.
    // Sends nothing; fails with "HTTP-klient: {}" when no client can be made.
    static value_document::Result<HttpValueDocumentStore> new_(std::string_view endpoint, std::string_view key);

    value_document::Result<value_document::ValueDocument> issue(
        value_document::ValueDocumentType type, std::int64_t amount_minor, const std::string& issued_at,
        std::optional<std::int64_t> issued_on_receipt, std::optional<std::int64_t> replaces_number) override;
    value_document::Result<std::optional<value_document::ValueDocument>> find(value_document::ValueDocumentType type,
                                                                              std::int64_t number) override;
    value_document::Result<value_document::ValueDocument> redeem(
        value_document::ValueDocumentType type, std::int64_t number, const std::string& redeemed_at,
        std::optional<std::int64_t> redeemed_on_receipt) override;
    value_document::Result<void> void_(value_document::ValueDocumentType type, std::int64_t number) override;
    value_document::Result<std::vector<value_document::ValueDocument>> list(
        std::optional<value_document::ValueDocumentType> type) override;
    value_document::Result<std::int64_t> outstanding_total_minor(value_document::ValueDocumentType type) override;
    // The key stays on the main till: this always fails.
    value_document::Result<std::string> signing_key() override;
    value_document::Result<value_document::ValueDocumentVerification> verify_qr(const std::string& scanned) override;
    value_document::Result<value_document::ValueDocumentVerification> verify_manual(
        value_document::ValueDocumentType type, std::int64_t amount_minor, const std::string& typed_code) override;
    value_document::Result<value_document::DocumentCodes> print_codes(
        const value_document::ValueDocument& document) override;

    const std::string& endpoint() const { return endpoint_; }

  private:
    using Json = nlohmann::ordered_json;

    HttpValueDocumentStore(std::string endpoint, std::string key, base::http::Client client)
        : endpoint_(std::move(endpoint)), key_(std::move(key)), client_(std::move(client)) {}

    // One request to "{endpoint}/vd/{path}": GET without a body, POST with
    // one. None means the register answered 404; what that means is the
    // operation's to say.
    value_document::Result<std::optional<Json>> call(const std::string& path, const Json* body);

    std::string endpoint_;
    std::string key_;
    base::http::Client client_;
};

// Whether the till key would cross the network unencrypted: an "http://"
// endpoint whose host is not this machine's loopback.
bool sends_key_in_clear(std::string_view endpoint);

}  // namespace tovarn::value_document_http
