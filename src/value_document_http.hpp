#pragma once

#include <memory>
#include <string_view>

#include "src/value_document.hpp"

namespace tovarn::value_document_http {

// The main till's register of value documents, reached over HTTP with the till key.
class HttpValueDocumentStore {
  public:
    // Until the client itself comes this is the store without a register; no
    // request is ever made.
    static value_document::Result<std::unique_ptr<value_document::ValueDocumentStore>> new_(
        std::string_view base_url, std::string_view till_key);
};

}  // namespace tovarn::value_document_http
