#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "pellico/src/async_lock.hpp"

// The memory in which a server sends files: pieces of one size, shared by all
// its connections and bounded in number, so that however many clients ask
// for files and never read them, the bytes held for them stay bounded. A
// connection that finds every piece it may take in use waits for one. Some
// are kept for this machine's own callers, which thus never wait for pieces
// that other machines' clients hold, however long those take to read.
namespace pellico::answer_pieces {

namespace asio = boost::asio;

constexpr std::size_t piece_bytes = 64 * 1024;

class Pieces {
  public:
    // `count` pieces, `reserve` of them for this machine's callers only.
    Pieces(std::size_t count, std::size_t reserve) : shared_(count - reserve), reserved_(reserve) {}
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    // One piece, back to the others when it goes.
    class Piece {
      public:
        Piece(Pieces& owner, async_lock::AsyncLock::Guard permit, std::unique_ptr<char[]> bytes)
            : owner_(&owner), permit_(std::move(permit)), bytes_(std::move(bytes)) {}
        Piece(Piece&&) noexcept = default;
        Piece& operator=(Piece&&) = delete;
        ~Piece();

        std::span<char> bytes() { return {bytes_.get(), piece_bytes}; }

      private:
        Pieces* owner_;
        async_lock::AsyncLock::Guard permit_;
        std::unique_ptr<char[]> bytes_;
    };

    // A piece for a caller on this machine or not; one on this machine takes
    // a shared piece when one is free, else waits for one of its own.
    // Throws operation_aborted when the waiting task is cancelled.
    asio::awaitable<Piece> take(bool this_machine);

  private:
    void give_back(std::unique_ptr<char[]> bytes);

    async_lock::AsyncLock shared_;
    async_lock::AsyncLock reserved_;
    std::mutex mutex_;  // guards everything below
    // Pieces kept for the next taker while any is in use: sending a file
    // reuses the same memory instead of asking the allocator for each piece.
    std::vector<std::unique_ptr<char[]>> spare_;
    std::size_t in_use_ = 0;
};

}  // namespace pellico::answer_pieces
