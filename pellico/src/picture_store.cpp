#include "pellico/src/picture_store.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "pellico/src/picture_decode.hpp"

namespace pellico::picture_store {

namespace {

// Bounds on what is kept, so that the service's memory stays flat whatever
// pictures its layouts name: the oldest entry goes first.
constexpr std::size_t kMaxEntries = 16;
constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

// Entries newest last, evicted from the front.
template <typename Key>
class Kept {
  public:
    Grey find(const Key& key) {
        const std::lock_guard lock(mutex_);
        const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.key == key; });
        return found == entries_.end() ? nullptr : found->picture;
    }

    // `bytes` is all the entry holds alive.
    void keep(Key key, Grey picture, std::size_t bytes) {
        if (bytes > kMaxBytes) return;
        const std::lock_guard lock(mutex_);
        if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.key == key; })) return;
        bytes_ += bytes;
        entries_.push_back({std::move(key), std::move(picture), bytes});
        while (entries_.size() > kMaxEntries || bytes_ > kMaxBytes) {
            bytes_ -= entries_.front().bytes;
            entries_.pop_front();
        }
    }

  private:
    struct Entry {
        Key key;
        Grey picture;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
};

struct Size {
    Grey picture;  // held, so that its address names no other picture while kept
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// By the file's bytes: a file replaced or rewritten is decoded again, however
// little time or size tells it apart.
Kept<std::string>& decoded() {
    static Kept<std::string> kept;
    return kept;
}

Kept<Size>& scaled() {
    static Kept<Size> kept;
    return kept;
}

}  // namespace

base::Result<Grey, base::Error> grey_picture(std::string bytes) {
    if (Grey kept = decoded().find(bytes)) return kept;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto picture = picture_decode::decode({data, bytes.size()});
    if (!picture) return base::fail(std::move(picture).error());
    Grey grey = std::make_shared<const img_render::Image>(picture_decode::grey_over_white(picture->view()));
    const std::size_t held = bytes.size() + grey->pixels.size();
    decoded().keep(std::move(bytes), grey, held);
    return grey;
}

Grey resampled(const Grey& picture, std::uint32_t width, std::uint32_t height) {
    if (!picture || picture->channels != 1) return nullptr;
    if (picture->width == width && picture->height == height) return picture;
    const std::size_t bytes = std::size_t{width} * height + picture->pixels.size();
    if (std::uint64_t{width} * height > kMaxBytes || bytes > kMaxBytes) return nullptr;
    Size key{picture, width, height};
    if (Grey kept = scaled().find(key)) return kept;
    img_render::Image out{width, height, 1, std::vector<std::uint8_t>(std::size_t{width} * height)};
    img_render::resample_grey_rows(*picture, width, height, 0, height, out.pixels.data());
    Grey made = std::make_shared<const img_render::Image>(std::move(out));
    scaled().keep(std::move(key), made, bytes);
    return made;
}

}  // namespace pellico::picture_store
