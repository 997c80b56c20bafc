#include "src/value_document_http.hpp"

namespace tovarn::value_document_http {

value_document::Result<std::unique_ptr<value_document::ValueDocumentStore>> HttpValueDocumentStore::new_(
    std::string_view /*base_url*/, std::string_view /*till_key*/) {
    return std::unique_ptr<value_document::ValueDocumentStore>(
        std::make_unique<value_document::NoValueDocumentStore>());
}

}  // namespace tovarn::value_document_http
