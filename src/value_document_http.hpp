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
    // For the requests that change a document: longer than the register may
    // wait for the lock of values.db (5 s), so that a slow answer is not
    // taken for a refusal.
    static constexpr std::chrono::seconds kChangeTimeout{8};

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
    // These three are asked again once when the answer is lost: the register
    // answers a repeated request as it answered the first.
    value_document::Result<value_document::ValueDocument> reserve(value_document::ValueDocumentType type,
                                                                  std::int64_t number,
                                                                  const value_document::Claim& claim) override;
    value_document::Result<value_document::ValueDocument> redeem_reserved(value_document::ValueDocumentType type,
                                                                          std::int64_t number,
                                                                          const value_document::Claim& claim,
                                                                          const std::string& redeemed_at) override;
    value_document::Result<void> release(value_document::ValueDocumentType type, std::int64_t number,
                                         const value_document::Claim& claim) override;
    // A register of an older program cannot check designations (404): that
    // is no refusal.
    value_document::Result<void> enrol_till(const value_document::TillName& till) override;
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
    // one, within kTimeout. None means the register answered 404; what that means is the
    // operation's to say.
    value_document::Result<std::optional<Json>> call(const std::string& path, const Json* body);
    // A request that changes a document and may be sent again unchanged: the
    // longer time-out, and one more try when no answer came.
    value_document::Result<std::optional<Json>> call_repeatable(const std::string& path, const Json& body);
    base::Result<base::http::Response, base::http::HttpError> exchange(const std::string& path, const Json* body,
                                                                       const base::http::RequestOptions& options);
    // The reply as the operation's answer; none for a 404.
    value_document::Result<std::optional<Json>> interpret(
        base::Result<base::http::Response, base::http::HttpError> response) const;

    std::string endpoint_;
    std::string key_;
    base::http::Client client_;
};

// Whether the till key would cross the network unencrypted: an "http://"
// endpoint whose host is not this machine's loopback.
bool sends_key_in_clear(std::string_view endpoint);

}  // namespace tovarn::value_document_http
