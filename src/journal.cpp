#include "src/journal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/decimal.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_plain.hpp"
#include "base/src/utf8.hpp"
#include "src/journal_fields.hpp"

namespace tovarn::journal {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 22> kEventTypeNames = {
    "RECEIPT_OPENED",
    "LINE_ADDED",
    "LINE_CORRECTED",
    "PAYMENT",
    "CONTROL_UNIT_VERIFICATION",
    "RECEIPT_CLOSED",
    "RECEIPT_LAYOUT",
    "X_REPORT",
    "X_REPORT_PRINT_ATTEMPT",
    "Z_REPORT",
    "Z_REPORT_PRINT_ATTEMPT",
    "JOURNAL_PRINT_ATTEMPT",
    "RECEIPT_DISTRIBUTION",
    "CONTROL_UNIT_IDENTITY",
    "BOOKKEEPING_VOUCHER",
    "CARD_TERMINAL_REPORT",
    "PRODUCT_CREATED",
    "CHANGE_FUND_REGISTERED",
    "RECEIPT_COPY",
    "VALUE_DOCUMENT",
    "RECEIPT_NUMBER_UNUSED",
    "CARD_PAYMENT",
};

// Where `name` stands among the names, or their count when it is none of
// them: start-up stores the type straight into a line's place, since an
// optional handed back goes through memory and stalls on every line.
std::size_t event_type_index(std::string_view name) {
    return static_cast<std::size_t>(std::find(kEventTypeNames.begin(), kEventTypeNames.end(), name) -
                                    kEventTypeNames.begin());
}

constexpr std::string_view kFilePrefix = "journal_z";
constexpr std::string_view kFileSuffix = ".ndjson";
// Quotes inside JSON strings are escaped, so only a Z report's own line holds this.
constexpr std::string_view kZReportMark = "\"event_type\":\"Z_REPORT\"";

// Where the needle first is in the text from `from` on, or npos. memmem
// rather than string_view::find: start-up searches whole period files, whose
// JSON is full of the needles' first character.
std::size_t find_in(std::string_view text, std::string_view needle, std::size_t from = 0) {
    const void* found = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

std::string system_error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

int full_sync(int fd) {
#ifdef __APPLE__
    // fsync on macOS leaves the data in the drive's cache.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd);
}

bool sync_folder(const path& folder) {
    const path target = folder.empty() ? path(".") : folder;
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = full_sync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// Appends whole lines to one period file; see make_file_writer.
class FileWriter {
  public:
    FileWriter(path journal_dir, std::int64_t period, bool sync_parent_on_create, FileCalls calls)
        : journal_dir_(std::move(journal_dir)),
          file_(journal_dir_ / period_file_name(period)),
          sync_parent_(sync_parent_on_create),
          calls_(std::move(calls)) {
        if (!calls_.write) calls_.write = ::write;
        if (!calls_.sync) calls_.sync = full_sync;
    }

    base::Status operator()(std::string_view line) {
        if (!tail_known_) check_tail();
        std::string bytes;
        bytes.reserve(line.size() + 2);
        if (needs_line_feed_) bytes += '\n';
        bytes += line;
        bytes += '\n';

        // The journal holds the shop's sales: readable by its group, by no one else.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) return failed(errno, -1, -1);
        // Where the line begins: the till is the file's only writer.
        struct stat st {};
        const off_t began = ::fstat(fd, &st) == 0 ? st.st_size : -1;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = calls_.write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(errno, fd, began);
            done += static_cast<std::size_t>(n);
        }
        if (calls_.sync(fd) != 0) return failed(errno, fd, began);
        if (::close(fd) != 0) return failed(errno, -1, began);

        needs_line_feed_ = false;
        if (!entry_synced_) sync_new_entry();
        return {};
    }

  private:
    // Reads the file's last byte: a file that does not end in a line feed
    // holds a fragment the next line must not be glued to.
    void check_tail() {
        tail_known_ = false;
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) {
                entry_synced_ = false;  // the next write makes the file
                needs_line_feed_ = false;
                tail_known_ = true;
            }
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            char last = '\n';
            if (st.st_size == 0 || ::pread(fd, &last, 1, st.st_size - 1) == 1) {
                needs_line_feed_ = last != '\n';
                tail_known_ = true;
            }
        }
        ::close(fd);
    }

    // The line may be written in part, or whole but not on the device. A
    // failed line is written again or dropped, so what it left is cut off
    // where it `began`: whole, it would stand for its event twice, or for an
    // event the till never applied. What cannot be cut stays, and the tail
    // tells whether the next line needs a line feed first.
    base::Status failed(int error, int fd, off_t began) {
        if (fd >= 0) ::close(fd);
        if (began >= 0) cut_back(began);
        check_tail();
        return base::fail(base::Error{fmt::format("{}: {}", file_.string(), system_error_text(error))});
    }

    void cut_back(off_t size) {
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > size && ::ftruncate(fd, size) == 0) (void)full_sync(fd);
        ::close(fd);
    }

    // The new file's name must reach the device too, and the new folder's
    // name with the first file in it. Tried again with the next line when
    // it fails: the line itself is safe in the file.
    void sync_new_entry() {
        if (!sync_folder(journal_dir_)) return;
        if (sync_parent_) {
            if (!sync_folder(journal_dir_.parent_path())) return;
            sync_parent_ = false;
        }
        entry_synced_ = true;
    }

    path journal_dir_;
    path file_;
    bool sync_parent_ = false;
    bool tail_known_ = false;
    bool entry_synced_ = true;  // false from when the file was found missing until its name is synced
    bool needs_line_feed_ = false;
    FileCalls calls_;
};

bool is_reserved_key(std::string_view key) {
    return key == "event_id" || key == "event_type" || key == "timestamp";
}

}  // namespace

std::optional<std::int64_t> period_of_file_name(std::string_view name) {
    if (name.size() < kFilePrefix.size() + kFileSuffix.size() || !name.starts_with(kFilePrefix) ||
        !name.ends_with(kFileSuffix))
        return std::nullopt;
    return base::parse_signed_decimal<std::int64_t>(
        name.substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size()));
}

namespace {

// The largest number n of the names "journal_z<n>.ndjson" in the folder,
// of those below `below` when it is given.
std::optional<std::int64_t> largest_period_in(const path& journal_dir,
                                              std::optional<std::int64_t> below = std::nullopt) {
    std::error_code ec;
    std::filesystem::directory_iterator it(journal_dir, ec);
    if (ec) return std::nullopt;
    std::optional<std::int64_t> largest;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const auto number = period_of_file_name(base::utf8::lossy(it->path().filename().string()));
        if (number && (!below || *number < *below) && (!largest || *number > *largest)) largest = number;
    }
    if (ec) return std::nullopt;
    return largest;
}

// Where a second id or type key would begin.
constexpr std::string_view kKeyStart = "\"event_";

// Sets the id and type that the head of a journal line names,
// `{"event_id":<n>,"event_type":"<NAME>"`, and returns where the rest of the
// line, which may hold a second key, begins. Written into place: a long day
// has many lines.
std::size_t read_head(std::string_view line, PeriodLine& head) {
    constexpr std::string_view kHead = "{\"event_id\":";
    constexpr std::string_view kKey = ",\"event_type\":\"";
    if (!line.starts_with(kHead)) return 0;
    // The digits are summed as they are passed over; an id too large for a
    // signed 64-bit number gives none.
    std::uint64_t id = 0;
    bool fits = true;
    std::size_t id_end = kHead.size();
    for (; id_end < line.size() && line[id_end] >= '0' && line[id_end] <= '9'; ++id_end) {
        fits = fits && !__builtin_mul_overflow(id, 10, &id) &&
               !__builtin_add_overflow(id, static_cast<unsigned>(line[id_end] - '0'), &id);
    }
    if (id_end == kHead.size() || id_end == line.size()) return 0;
    if ((line[id_end] == ',' || line[id_end] == '}') && fits &&
        id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        head.event_id = static_cast<std::int64_t>(id);
    if (!line.substr(id_end).starts_with(kKey)) return id_end;
    const std::size_t name_start = id_end + kKey.size();
    const std::size_t name_end = line.find('"', name_start);
    if (name_end == std::string_view::npos) return id_end;
    const std::size_t type = event_type_index(line.substr(name_start, name_end - name_start));
    if (type < kEventTypeNames.size()) head.event_type = static_cast<JournalEventType>(type);
    return name_end;
}

// Drops the id or the type when a second key of its name follows `rest`:
// that one is what parsing keeps. One search serves both keys, so that a
// long line is looked at once.
void drop_second_keys(std::string_view line, std::size_t rest, PeriodLine& head) {
    for (std::size_t at = rest; (head.event_id || head.event_type) && at < line.size();) {
        const void* hit = ::memmem(line.data() + at, line.size() - at, kKeyStart.data(), kKeyStart.size());
        if (hit == nullptr) break;
        const auto found = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
        const std::string_view key = line.substr(found + kKeyStart.size());
        if (key.starts_with("id\"")) head.event_id.reset();
        if (key.starts_with("type\"")) head.event_type.reset();
        at = found + 1;
    }
}

// A window of the bytes with a bit for each of its bytes (the first byte the
// lowest bit) that is a line feed, and for each that may begin a key named
// "event_...": a quote followed six bytes on by "_", which is rare in JSON but
// for those keys. Of no size when no whole window is left before the end.
struct Window {
    std::size_t at = 0;
    std::size_t size = 0;
    std::uint64_t feeds = 0;
    std::uint64_t keys = 0;
};

constexpr std::size_t kUnderscoreAt = kKeyStart.size() - 1;

// The first window from `at` on that holds a line feed or a likely key
// start, passing over a block at a time the bytes that hold neither: most of
// a long day's bytes are stored layouts, which start-up skips.
using WindowFinder = Window (*)(const char* data, std::size_t at, std::size_t end);

// The 0x00 or 0xFF bytes of a word as one bit each, the first byte the lowest.
std::uint64_t byte_bits(std::uint64_t word) {
    return ((word & 0x0101010101010101) * 0x0102040810204080) >> 56;
}

// The 0x00 or 0xFF bytes of a block of 16 as one bit each.
template <typename Block>
std::uint64_t block_bits(const Block& block) {
    std::uint64_t words[2];
    std::memcpy(words, &block, sizeof words);
    return byte_bits(words[0]) | byte_bits(words[1]) << 8;
}

// Windows of 64 bytes in four blocks of 16, in the vectors every processor
// has; a window is looked at whole, so that only a hit costs a branch.
Window next_window_plain(const char* data, std::size_t at, std::size_t end) {
    static_assert(std::endian::native == std::endian::little, "the blocks are read as little-endian words");
    constexpr std::size_t kBlock = 16;
    constexpr std::size_t kBlocks = 4;
    constexpr std::size_t kWindow = kBlock * kBlocks;
    using Block = signed char __attribute__((vector_size(kBlock)));
    for (; at + kWindow + kUnderscoreAt <= end; at += kWindow) {
        Block feeds[kBlocks], keys[kBlocks];
        Block any = {};
        for (std::size_t k = 0; k < kBlocks; ++k) {
            Block here, on;
            std::memcpy(&here, data + at + k * kBlock, kBlock);
            std::memcpy(&on, data + at + k * kBlock + kUnderscoreAt, kBlock);
            feeds[k] = here == '\n';
            keys[k] = (here == '"') & (on == '_');
            any |= feeds[k] | keys[k];
        }
        std::uint64_t hits[2];
        std::memcpy(hits, &any, kBlock);
        if ((hits[0] | hits[1]) == 0) continue;
        Window window{at, kWindow, 0, 0};
        for (std::size_t k = 0; k < kBlocks; ++k) {
            window.feeds |= block_bits(feeds[k]) << (k * kBlock);
            window.keys |= block_bits(keys[k]) << (k * kBlock);
        }
        return window;
    }
    return Window{at, 0, 0, 0};
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) __m256i load_32(const char* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

// The bytes of 0x00 or 0xFF in two registers as one bit each.
__attribute__((target("avx2"))) std::uint64_t bits_of(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// Blocks of 64 bytes in two AVX2 registers each.
__attribute__((target("avx2"))) Window next_window_avx2(const char* data, std::size_t at, std::size_t end) {
    constexpr std::size_t kBlock = 64;
    const __m256i feed = _mm256_set1_epi8('\n');
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i underscore = _mm256_set1_epi8('_');
    for (; at + kBlock + kUnderscoreAt <= end; at += kBlock) {
        const char* block = data + at;
        const __m256i low = load_32(block);
        const __m256i high = load_32(block + 32);
        const __m256i feeds_low = _mm256_cmpeq_epi8(low, feed);
        const __m256i feeds_high = _mm256_cmpeq_epi8(high, feed);
        const __m256i keys_low = _mm256_and_si256(
            _mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(load_32(block + kUnderscoreAt), underscore));
        const __m256i keys_high =
            _mm256_and_si256(_mm256_cmpeq_epi8(high, quote),
                             _mm256_cmpeq_epi8(load_32(block + 32 + kUnderscoreAt), underscore));
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(feeds_low, feeds_high), _mm256_or_si256(keys_low, keys_high));
        if (_mm256_testz_si256(any, any)) continue;
        return Window{at, kBlock, bits_of(feeds_low, feeds_high), bits_of(keys_low, keys_high)};
    }
    return Window{at, 0, 0, 0};
}

// Blocks of 64 bytes in one AVX-512 register each, compared into mask registers.
__attribute__((target("avx512f,avx512bw"))) Window next_window_avx512(const char* data, std::size_t at,
                                                                      std::size_t end) {
    constexpr std::size_t kBlock = 64;
    const __m512i feed = _mm512_set1_epi8('\n');
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i underscore = _mm512_set1_epi8('_');
    for (; at + kBlock + kUnderscoreAt <= end; at += kBlock) {
        const __m512i block = _mm512_loadu_si512(data + at);
        const __mmask64 feeds = _mm512_cmpeq_epi8_mask(block, feed);
        const __mmask64 keys = _mm512_mask_cmpeq_epi8_mask(
            _mm512_cmpeq_epi8_mask(block, quote), _mm512_loadu_si512(data + at + kUnderscoreAt), underscore);
        if ((feeds | keys) == 0) continue;
        return Window{at, kBlock, feeds, keys};
    }
    return Window{at, 0, 0, 0};
}
#endif

WindowFinder window_finder(ScanBlocks blocks) {
#if defined(__x86_64__)
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") != 0;
    }();
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (blocks == ScanBlocks::Widest && avx512) return next_window_avx512;
    if (blocks != ScanBlocks::Plain && avx2) return next_window_avx2;
#endif
    (void)blocks;
    return next_window_plain;
}

struct LineScan {
    std::size_t end = 0;                            // the line feed, or the end of the bytes
    std::size_t last_key = std::string_view::npos;  // where a key beginning "event_ last begins
};

// Finds the end of the line that starts at `at` and where in it a key named
// "event_..." last begins, looking at each byte once.
LineScan scan_line(std::string_view bytes, std::size_t at, WindowFinder next_window) {
    LineScan scan;
    for (;;) {
        const Window window = next_window(bytes.data(), at, bytes.size());
        at = window.at;
        if (window.size == 0) break;
        const std::uint64_t before_feed =
            window.feeds == 0 ? ~std::uint64_t{0} : (window.feeds & -window.feeds) - 1;
        for (std::uint64_t keys = window.keys & before_feed; keys != 0; keys &= keys - 1) {
            const std::size_t key = window.at + static_cast<std::size_t>(std::countr_zero(keys));
            if (bytes.substr(key).starts_with(kKeyStart)) scan.last_key = key;
        }
        if (window.feeds != 0) {
            scan.end = window.at + static_cast<std::size_t>(std::countr_zero(window.feeds));
            return scan;
        }
        at += window.size;
    }
    // The last bytes, too few for a block with the bytes six places on.
    for (; at < bytes.size(); ++at) {
        if (bytes[at] == '\n') {
            scan.end = at;
            return scan;
        }
        if (bytes.substr(at).starts_with(kKeyStart)) scan.last_key = at;
    }
    scan.end = bytes.size();
    return scan;
}

}  // namespace

std::string local_time_text(std::chrono::system_clock::time_point at, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

std::string_view event_type_name(JournalEventType type) {
    return kEventTypeNames.at(static_cast<std::size_t>(type));
}

std::optional<JournalEventType> event_type_from_name(std::string_view name) {
    const std::size_t type = event_type_index(name);
    if (type == kEventTypeNames.size()) return std::nullopt;
    return static_cast<JournalEventType>(type);
}

JournalEvent JournalEvent::with_id(std::uint64_t new_id, std::chrono::system_clock::time_point at) const {
    JournalEvent stamped = *this;
    stamped.id = new_id;
    stamped.timestamp = local_time_text(at);
    return stamped;
}

std::string JournalEvent::to_json_line() const {
    Json line = Json::object();
    line["event_id"] = id ? Json(*id) : Json(nullptr);
    line["event_type"] = event_type_name(event_type);
    line["timestamp"] = timestamp ? Json(*timestamp) : Json(nullptr);
    // Sorted so that the same event always gives the same line.
    std::vector<const std::pair<const std::string, Json>*> fields;
    fields.reserve(data.size());
    for (const auto& field : data) {
        // A data key named like a fixed key would overwrite the id or the type.
        if (!is_reserved_key(field.first)) fields.push_back(&field);
    }
    std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* field : fields) line[field->first] = field->second;
    return base::compact_json(line);
}

std::string period_file_name(std::int64_t period) {
    return fmt::format("{}{:06}{}", kFilePrefix, period, kFileSuffix);
}

LineWriter make_file_writer(const path& journal_dir, std::int64_t period, bool sync_parent_on_create) {
    return FileWriter(journal_dir, period, sync_parent_on_create, {});
}

LineWriter make_file_writer_with(const path& journal_dir, std::int64_t period, bool sync_parent_on_create,
                                 FileCalls calls) {
    return FileWriter(journal_dir, period, sync_parent_on_create, std::move(calls));
}

namespace {

PeriodFile split_period_file(base::FileBytes bytes) {
    PeriodFile file{std::move(bytes), {}};
    file.lines = period_lines(file.bytes.view());
    return file;
}

// The last whole Z report line among the bytes, parsed. The mark alone is
// not enough: a crash while the Z report was being written leaves the head
// of its line, mark and all, and that report was never closed. Only a Z
// report's own line holds the mark, as a text's quotes are escaped, so no
// other line is parsed.
std::optional<nlohmann::json> last_z_report(std::string_view bytes) {
    std::optional<nlohmann::json> last;
    for (std::size_t mark = find_in(bytes, kZReportMark); mark != std::string_view::npos;) {
        const std::size_t begin = bytes.rfind('\n', mark) + 1;  // npos + 1 is 0
        const std::size_t end = std::min(bytes.find('\n', mark), bytes.size());
        auto event = parse_line<nlohmann::json>(base::utf8::trim(bytes.substr(begin, end - begin)));
        if (event && journal_fields::text(*event, "event_type") == "Z_REPORT") last = std::move(event);
        mark = find_in(bytes, kZReportMark, end);
    }
    return last;
}

}  // namespace

OpenPeriod open_period(const path& journal_dir, std::int64_t next_z_report_number) {
    const auto largest = largest_period_in(journal_dir);
    if (!largest || *largest >= next_z_report_number) return {next_z_report_number, std::nullopt};
    // Bytes, not text: a line cut inside a character must not hide the rest.
    auto content = base::read_file_bytes(journal_dir / period_file_name(*largest));
    if (!content || last_z_report(content->view())) return {next_z_report_number, std::nullopt};
    // Split only now: the usual start, after a Z report, needs no lines.
    return {*largest, split_period_file(std::move(*content))};
}

std::optional<nlohmann::json> closing_z_report(const path& journal_dir, std::int64_t open_period) {
    // Z reports are numbered from 1: the first period has none before it, and
    // a start on a new till's first day reads nothing more.
    if (open_period <= 1) return std::nullopt;
    // Nearly always the period just before; the folder is listed only when
    // that file is not there, as after a skipped number.
    auto content = base::read_file_bytes(journal_dir / period_file_name(open_period - 1));
    if (!content) {
        const auto closed = largest_period_in(journal_dir, open_period);
        if (!closed) return std::nullopt;
        content = base::read_file_bytes(journal_dir / period_file_name(*closed));
    }
    if (!content) return std::nullopt;
    return last_z_report(content->view());
}

namespace {

// The next free event id of a period file's lines; see
// next_event_id_from_existing_period_file. Bytes, not text: a crash inside a
// multi-byte character leaves a file that is not UTF-8, and every complete
// line before it still counts.
std::uint64_t next_event_id_in(const PeriodFile& file) {
    // From the end, where the largest id normally is: a line that cannot
    // raise the largest id found so far needs no parsing, nor the decoding
    // of its whole length that trimming its end takes.
    std::optional<std::int64_t> largest;
    journal_fields::LineReader reader;
    for (auto it = file.lines.rbegin(); it != file.lines.rend(); ++it) {
        if (it->event_id && largest && *it->event_id <= *largest) continue;
        const journal_fields::Fields* fields = reader.read(base::utf8::trim_end(file.line(*it)));
        if (fields == nullptr) continue;
        const auto id = journal_fields::integer(*fields, "event_id");
        if (id && *id >= 0 && (!largest || *id > *largest)) largest = id;
    }
    return largest ? static_cast<std::uint64_t>(*largest) + 1 : 1;
}

}  // namespace

std::vector<PeriodLine> period_lines(std::string_view bytes, ScanBlocks blocks) {
    const WindowFinder next_window = window_finder(blocks);
    // Grown as lines are found: room set aside for the most lines the bytes
    // could hold is many times what a day of stored layouts fills, and
    // setting it aside cost more than the search.
    std::vector<PeriodLine> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const LineScan scan = scan_line(bytes, at, next_window);
        std::string_view line = bytes.substr(at, scan.end - at);
        if (!line.starts_with('{')) line = base::utf8::trim_start(line);
        at = scan.end + 1;
        if (line.empty()) continue;
        PeriodLine& found = lines.emplace_back();
        found.begin = static_cast<std::size_t>(line.data() - bytes.data());
        found.size = line.size();
        const std::size_t rest = read_head(line, found);
        // The head's own keys come before its rest; one after may be a
        // second id or type.
        if ((found.event_id || found.event_type) && scan.last_key != std::string_view::npos &&
            scan.last_key >= found.begin + rest)
            drop_second_keys(line, rest, found);
    }
    return lines;
}

std::optional<PeriodFile> read_period_lines(const path& journal_dir, std::int64_t period) {
    auto content = base::read_file_bytes(journal_dir / period_file_name(period));
    if (!content) return std::nullopt;
    return split_period_file(std::move(*content));
}

std::uint64_t next_event_id_from_existing_period_file(const path& journal_dir, std::int64_t period) {
    const auto file = read_period_lines(journal_dir, period);
    return file ? next_event_id_in(*file) : 1;
}

std::optional<JournalEventType> leading_event_type(std::string_view line) {
    PeriodLine head;
    drop_second_keys(line, read_head(line, head), head);
    return head.event_type;
}

bool read_period_file(const path& journal_dir, std::int64_t period, std::string& bytes) {
    return base::read_regular_file_into(journal_dir / period_file_name(period), bytes).ok();
}

std::optional<PeriodFile> Journal::take_period_lines_at_start() {
    auto taken = std::move(period_file_at_start_);
    period_file_at_start_.reset();
    return taken;
}

Journal::Journal(path journal_dir, std::int64_t period, JournalOptions options, bool folder_created)
    : journal_dir_(std::move(journal_dir)),
      clock_(options.clock ? std::move(options.clock)
                           : Clock([] { return std::chrono::system_clock::now(); })),
      make_writer_(options.make_writer ? std::move(options.make_writer) : WriterFactory(&make_file_writer)),
      writer_(make_writer_(journal_dir_, period, folder_created)),
      writer_period_(period),
      period_number_(period) {
    auto file = options.period_file ? std::move(options.period_file) : read_period_lines(journal_dir_, period);
    if (file) {
        next_event_id_ = next_event_id_in(*file);
        period_file_at_start_ = std::move(*file);
    }
}

base::Result<Journal, JournalError> Journal::new_(const path& journal_dir, std::int64_t period,
                                                  JournalOptions options) {
    std::error_code ec;
    // "journal/" names the same folder as "journal".
    const path folder = journal_dir.has_filename() ? journal_dir : journal_dir.parent_path();
    // Nearly always there already: one look, before any making.
    if (struct stat st {}; ::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return base::fail(JournalError{system_error_text(ENOTDIR)});
        return Journal(journal_dir, period, std::move(options), false);
    }
    if (const path parent = folder.parent_path(); !parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return base::fail(JournalError{ec.message()});
    }
    // Like its files, the folder is the owner's and the group's alone; an
    // existing folder keeps the mode it has.
    const bool created = ::mkdir(folder.c_str(), 0750) == 0;
    if (!created && errno != EEXIST) return base::fail(JournalError{system_error_text(errno)});
    if (!created && !std::filesystem::is_directory(folder, ec))
        return base::fail(JournalError{system_error_text(ENOTDIR)});
    return Journal(journal_dir, period, std::move(options), created);
}

bool Journal::write(std::int64_t period, const JournalEvent& stamped) {
    if (period != writer_period_) {
        writer_ = make_writer_(journal_dir_, period, false);
        writer_period_ = period;
    }
    period_file_at_start_.reset();  // no longer what the file holds
    auto written = writer_(stamped.to_json_line());
    if (written) {
        write_error_.reset();
        return true;
    }
    // The operator is asked only whether to try again; why it failed is said
    // here, and the till program shows it too.
    write_error_ = fmt::format("Journalen kunde inte skrivas: {}", written.error().message);
    fmt::print(stderr, "VARNING: {}\n", *write_error_);
    return false;
}

bool Journal::retry_queued() {
    while (!queued_.empty()) {
        if (!write(queued_.front().period, queued_.front().event)) return false;
        queued_.pop_front();
    }
    return true;
}

base::Result<Recorded, JournalError> Journal::write_stamped(const JournalEvent& event) {
    if (retry_queued()) {
        const JournalEvent stamped = event.with_id(next_event_id_, clock_());
        if (write(period_number_, stamped)) {
            pending_.reset();
            awaiting_queue_decision_ = false;
            const std::uint64_t id = next_event_id_++;
            maybe_roll_over(stamped);
            return Recorded{id, JournalOutcome::Written};
        }
    }
    pending_ = event;
    pending_->id.reset();
    pending_->timestamp.reset();
    awaiting_queue_decision_ = false;
    return Recorded{std::nullopt, JournalOutcome::RetryDecisionNeeded};
}

std::optional<JournalError> Journal::refusal() const {
    if (!pending_) return std::nullopt;
    return JournalError{"record() called while a previous event still needs a retry()/queue_decision() call"};
}

base::Result<Recorded, JournalError> Journal::record(const JournalEvent& event) {
    if (auto refused = refusal()) return base::fail(std::move(*refused));
    return write_stamped(event);
}

base::Result<Recorded, JournalError> Journal::retry(bool yes) {
    if (!pending_ || awaiting_queue_decision_)
        return base::fail(JournalError{"retry() called with no event awaiting a retry decision"});
    if (!yes) {
        awaiting_queue_decision_ = true;
        return Recorded{std::nullopt, JournalOutcome::QueueDecisionNeeded};
    }
    const JournalEvent event = *pending_;
    return write_stamped(event);
}

base::Result<Recorded, JournalError> Journal::queue_decision(bool accept) {
    if (!pending_ || !awaiting_queue_decision_)
        return base::fail(JournalError{"queue_decision() called with no event awaiting a queue decision"});
    JournalEvent event = std::move(*pending_);
    pending_.reset();
    awaiting_queue_decision_ = false;
    if (!accept) return Recorded{std::nullopt, JournalOutcome::Discarded};
    if (queued_.size() >= kMaxQueued) return Recorded{std::nullopt, JournalOutcome::QueueFull};
    const JournalEvent stamped = event.with_id(next_event_id_, clock_());
    queued_.push_back(QueuedEvent{stamped, period_number_});
    const std::uint64_t id = next_event_id_++;
    // Numbering moves to the next period at once, so later events never share
    // an id with the old period's events in the new file.
    maybe_roll_over(stamped);
    return Recorded{id, JournalOutcome::Queued};
}

void Journal::maybe_roll_over(const JournalEvent& stamped) {
    if (stamped.event_type != JournalEventType::ZReport) return;
    std::optional<std::int64_t> sequence;
    if (const auto it = stamped.data.find("z_report_sequence_number"); it != stamped.data.end()) {
        sequence = base::json::as_i64(it->second);
        if (sequence && *sequence < 0) sequence.reset();
    }
    const std::int64_t base_period = std::max(period_number_, sequence.value_or(period_number_));
    // A period number at the end of the range stays where it is rather than wrap.
    if (base_period == std::numeric_limits<std::int64_t>::max()) return;
    start_period(base_period + 1);
}

void Journal::start_period(std::int64_t period) {
    period_number_ = period;
    next_event_id_ = 1;
    // The writer follows when the first line of the period is written: queued
    // lines of the old period may still be on their way to its file.
}

}  // namespace tovarn::journal
