#include "src/value_document_sqlite.hpp"

namespace tovarn::value_document_sqlite {

value_document::Result<std::unique_ptr<value_document::ValueDocumentStore>> SqliteValueDocumentStore::open(
    const std::filesystem::path& /*path*/) {
    return std::unique_ptr<value_document::ValueDocumentStore>(
        std::make_unique<value_document::NoValueDocumentStore>());
}

}  // namespace tovarn::value_document_sqlite
