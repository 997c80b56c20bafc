#include "pellico/src/answer_pieces.hpp"

namespace pellico::answer_pieces {

// The bytes are back before the permit goes (a member, ended after this
// body), so the next taker finds them.
Pieces::Piece::~Piece() {
    if (bytes_) owner_->give_back(std::move(bytes_));
}

asio::awaitable<Pieces::Piece> Pieces::take(bool this_machine) {
    auto permit = shared_.try_lock();
    if (!permit) permit.emplace(co_await (this_machine ? reserved_ : shared_).lock());
    std::unique_ptr<char[]> bytes;
    {
        const std::lock_guard lock(mutex_);
        ++in_use_;
        if (!spare_.empty()) {
            bytes = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!bytes) bytes = std::make_unique_for_overwrite<char[]>(piece_bytes);
    co_return Piece(*this, std::move(*permit), std::move(bytes));
}

void Pieces::give_back(std::unique_ptr<char[]> bytes) {
    const std::lock_guard lock(mutex_);
    --in_use_;
    if (in_use_ == 0) {
        // No file is being sent: the memory goes back to the system.
        spare_.clear();
        return;
    }
    spare_.push_back(std::move(bytes));
}

}  // namespace pellico::answer_pieces
