#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/src/unique_fd.hpp"
#include "src/value_document_sqlite.hpp"

namespace tovarn::value_document_sqlite {

// Stores on values.db kept open between the requests of a server, so that a
// request does not pay again for opening the file, mapping its shared memory
// and reading its schema. Each store serves one caller at a time. A store
// whose file has been removed or replaced since it was opened is dropped, not
// handed out, so the caller opens (and so creates) the file there now.
class SqliteValueDocumentStorePool {
    struct Kept {
        std::filesystem::path path;
        // The file the store opened, held so that its inode number stays its
        // own while the store is kept; none when that cannot be known, and
        // then the store is not kept.
        base::UniqueFd file;
        SqliteValueDocumentStore store;
    };

  public:
    // Keeps at most `max_kept` idle stores; more are closed when given back.
    explicit SqliteValueDocumentStorePool(std::size_t max_kept) : max_kept_(max_kept) {}

    // One store, given back to the pool when it goes.
    class Lease {
      public:
        Lease(Lease&& other) noexcept : pool_(other.pool_), kept_(std::exchange(other.kept_, std::nullopt)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        SqliteValueDocumentStore& operator*() { return kept_->store; }

      private:
        friend class SqliteValueDocumentStorePool;
        Lease(SqliteValueDocumentStorePool* pool, std::optional<Kept> kept) : pool_(pool), kept_(std::move(kept)) {}

        SqliteValueDocumentStorePool* pool_;
        std::optional<Kept> kept_;
    };

    // A kept store on the file at `path` when there is one, else
    // SqliteValueDocumentStore::open with its errors.
    value_document::Result<Lease> acquire(const std::filesystem::path& path);

  private:
    void give_back(Kept kept);

    const std::size_t max_kept_;
    std::mutex mutex_;
    std::vector<Kept> idle_;
};

}  // namespace tovarn::value_document_sqlite
