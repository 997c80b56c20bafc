#pragma once

#include <filesystem>
#include <memory>

#include "src/value_document.hpp"

namespace tovarn::value_document_sqlite {

// The till's own register of value documents in values.db.
class SqliteValueDocumentStore {
  public:
    // Until the register itself comes this is the store without a register,
    // and no file is created.
    static value_document::Result<std::unique_ptr<value_document::ValueDocumentStore>> open(
        const std::filesystem::path& path);
};

}  // namespace tovarn::value_document_sqlite
