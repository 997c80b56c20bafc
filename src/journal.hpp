#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "base/src/result.hpp"
#include "base/src/utf8.hpp"

// The till's electronic journal: one append-only NDJSON file per Z period.
// Every line is forced to disk before the action it records is applied.
namespace tovarn::journal {

using std::filesystem::path;

enum class JournalEventType {
    ReceiptOpened,
    LineAdded,
    LineCorrected,
    Payment,
    ControlUnitVerification,
    ReceiptClosed,
    ReceiptLayout,
    XReport,
    XReportPrintAttempt,
    ZReport,
    ZReportPrintAttempt,
    JournalPrintAttempt,
    ReceiptDistribution,
    ControlUnitIdentity,
    BookkeepingVoucher,
    CardTerminalReport,
    ProductCreated,
    ChangeFundRegistered,
    ReceiptCopy,
    ValueDocument,
    // A receipt number that will never be a receipt: its attempt was given
    // up after it may have reached the control unit, or cut short by a stop.
    ReceiptNumberUnused,
    // A card charge: its start, before the terminal is asked, and its outcome.
    CardPayment,
};

// "LINE_ADDED" and so on: the name written to and read from the file.
std::string_view event_type_name(JournalEventType type);
std::optional<JournalEventType> event_type_from_name(std::string_view name);

// The start of the error of a CONTROL_UNIT_VERIFICATION line for a card charge
// that could neither be voided nor registered: the sale counts without a
// registered receipt, and its receipt is closed.
inline constexpr std::string_view kUnvoidedCharge = "card charge could not be voided";

struct JournalError {
    std::string message;
};

struct JournalEvent {
    std::optional<std::uint64_t> id;       // absent until the journal stamps it
    std::optional<std::string> timestamp;  // local time, "%Y-%m-%dT%H:%M:%S"
    JournalEventType event_type = JournalEventType::ReceiptOpened;
    std::unordered_map<std::string, nlohmann::ordered_json> data;

    // A copy stamped with `id` and the local time of `at`.
    JournalEvent with_id(std::uint64_t id,
                         std::chrono::system_clock::time_point at = std::chrono::system_clock::now()) const;
    // The compact line without its line feed: `event_id`, `event_type` and
    // `timestamp` first, then the data keys by name. Text that is not UTF-8
    // (a scanner's bytes) is written with U+FFFD in place of the bad bytes.
    std::string to_json_line() const;
};

// Appends one line (given without its line feed) to a period's file.
using LineWriter = std::function<base::Status(std::string_view line)>;

// The writer of one period's file in `journal_dir`. `sync_parent_on_create`:
// the journal folder itself is new, so its entry in the parent folder is
// forced to disk along with the first file made in it.
using WriterFactory =
    std::function<LineWriter(const path& journal_dir, std::int64_t period, bool sync_parent_on_create)>;

// The local time of `at` in a strftime format; the journal stamps events
// with the default.
std::string local_time_text(std::chrono::system_clock::time_point at,
                            const char* format = "%Y-%m-%dT%H:%M:%S");

// "journal_z000001.ndjson" for period 1.
std::string period_file_name(std::int64_t period);
// The period n of a name "journal_z<n>.ndjson"; none for any other name.
std::optional<std::int64_t> period_of_file_name(std::string_view name);

// The writer of "journal_z{:06}.ndjson": each line is one open for appending,
// one write, a full synchronisation to the device and a close. A line whose
// write fails is cut off the file again. A file that a crash (or a cut that
// failed) left ending in half a line gets a line feed in front of the next
// line, so that the fragment does not swallow it.
LineWriter make_file_writer(const path& journal_dir, std::int64_t period, bool sync_parent_on_create = false);

// The two calls of a line's write that a sound file can still fail: the
// write itself (cut short, or refused with EIO or ENOSPC) and the
// synchronisation to the device. An empty member makes the system's own
// call; the tests of the till's failures hand in calls that fail.
struct FileCalls {
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> sync;
};

// make_file_writer, its write and synchronisation made through `calls`.
LineWriter make_file_writer_with(const path& journal_dir, std::int64_t period, bool sync_parent_on_create,
                                 FileCalls calls);


// The next free event id of the period's file: the largest id of a complete
// line plus one, or 1.
std::uint64_t next_event_id_from_existing_period_file(const path& journal_dir, std::int64_t period);

// The type that parsing a line would give, read without parsing it: the
// journal's own lines begin `{"event_id":<n>,"event_type":"<NAME>",` and
// hold that key once. None for any other line, which must then be parsed.
std::optional<JournalEventType> leading_event_type(std::string_view line);

// A non-blank line of a period file as start-up reads it: where it lies in
// the file's bytes, trimmed of white space at its start, and the id and type
// its head gives when no second key of either name follows (as
// leading_event_type says), which are what parsing would give if the line
// parses at all.
struct PeriodLine {
    std::size_t begin = 0;
    std::size_t size = 0;
    std::optional<std::int64_t> event_id;
    std::optional<JournalEventType> event_type;

    bool operator==(const PeriodLine&) const = default;
};

// The blocks of bytes period_lines looks at: the widest the processor has, or
// a narrower kind (the plain blocks every processor runs when it lacks that
// kind). Each gives the same lines; the tests compare them.
enum class ScanBlocks { Widest, Avx2, Plain };

// The lines of a period file's bytes, each looked at once: finding the next
// event id and replaying the period share this one pass over a long day.
std::vector<PeriodLine> period_lines(std::string_view bytes, ScanBlocks blocks = ScanBlocks::Widest);

// A period file's bytes with their lines.
struct PeriodFile {
    base::FileBytes bytes;
    std::vector<PeriodLine> lines;

    std::string_view line(const PeriodLine& at) const { return bytes.view().substr(at.begin, at.size); }
};

// The open period's file read and split into its lines; none when it cannot be read.
std::optional<PeriodFile> read_period_lines(const path& journal_dir, std::int64_t period);

// The period to open at start-up, given the counter store's next Z report
// number: the last period when its file holds no Z report, with that file
// as read and split to tell, so that start-up reads it once (see
// JournalOptions::period_file).
struct OpenPeriod {
    std::int64_t number = 0;
    std::optional<PeriodFile> file;  // none for a new period
};
OpenPeriod open_period(const path& journal_dir, std::int64_t next_z_report_number);

// The last Z report line of the newest period file below `open_period`: the
// Z report that closed the period before it. None when there is no such
// file, or it holds no Z report line that parses.
std::optional<nlohmann::json> closing_z_report(const path& journal_dir, std::int64_t open_period);

// Reads a period file whole into `bytes`, whose memory is kept from call to
// call; false when it is missing, not a regular file or cannot be read.
bool read_period_file(const path& journal_dir, std::int64_t period, std::string& bytes);

// Calls `visit` with each line of a period file's bytes, cut at line feeds and
// trimmed of white space (a carriage return too); blank lines are passed over.
template <typename Visit>
void for_each_line(std::string_view bytes, Visit&& visit) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view line = base::utf8::trim(bytes.substr(0, end));
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (!line.empty()) visit(line);
    }
}

// The line as JSON when it holds exactly one value; none for a torn or
// mended line, which readers of the journal pass over.
template <typename Json>
std::optional<Json> parse_line(std::string_view line) {
    Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

enum class JournalOutcome { Written, RetryDecisionNeeded, QueueDecisionNeeded, Queued, Discarded, QueueFull };

struct Recorded {
    std::optional<std::uint64_t> event_id;  // for Written and Queued
    JournalOutcome outcome = JournalOutcome::Written;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct JournalOptions {
    Clock clock;                // the system clock when empty
    WriterFactory make_writer;  // make_file_writer when empty
    // The opened period's file as open_period read it; read anew when none.
    std::optional<PeriodFile> period_file;
};

class Journal {
  public:
    static constexpr std::size_t kMaxQueued = 10;

    // Creates the journal folder when missing and takes the next id from the
    // period's file; writes nothing.
    static base::Result<Journal, JournalError> new_(const path& journal_dir, std::int64_t period,
                                                    JournalOptions options = {});

    base::Result<Recorded, JournalError> record(const JournalEvent& event);
    // What record() would answer now instead of writing: none while no
    // earlier event waits for a retry or queue decision.
    std::optional<JournalError> refusal() const;
    base::Result<Recorded, JournalError> retry(bool yes);
    base::Result<Recorded, JournalError> queue_decision(bool accept);

    // The time the journal stamps events with; the till reads its own times here too.
    std::chrono::system_clock::time_point now() const { return clock_(); }
    const path& journal_dir() const { return journal_dir_; }
    std::int64_t period_number() const { return period_number_; }
    std::uint64_t next_event_id() const { return next_event_id_; }
    const std::optional<JournalEvent>& pending() const { return pending_; }
    bool awaiting_queue_decision() const { return awaiting_queue_decision_; }
    std::size_t queued_count() const { return queued_.size(); }
    // Why the last write failed ("Journalen kunde inte skrivas: " and the
    // system's reason); none once a write has succeeded again.
    const std::optional<std::string>& write_error() const { return write_error_; }
    // The open period's file and its lines as they were read when the
    // journal was made, for the till's start-up to replay without reading it
    // again: the file of a long day is large. None once taken or once a line
    // has been written.
    std::optional<PeriodFile> take_period_lines_at_start();

  private:
    // A stamped event accepted into the queue, with the period whose file it
    // belongs to (a queued Z report moves later events to the next period).
    struct QueuedEvent {
        JournalEvent event;
        std::int64_t period = 0;
    };

    Journal(path journal_dir, std::int64_t period, JournalOptions options, bool folder_created);

    bool write(std::int64_t period, const JournalEvent& stamped);
    bool retry_queued();
    base::Result<Recorded, JournalError> write_stamped(const JournalEvent& event);
    void maybe_roll_over(const JournalEvent& stamped);
    void start_period(std::int64_t period);

    path journal_dir_;
    Clock clock_;
    WriterFactory make_writer_;
    LineWriter writer_;
    std::int64_t writer_period_ = 0;
    std::int64_t period_number_ = 0;
    std::uint64_t next_event_id_ = 1;
    std::optional<JournalEvent> pending_;
    std::deque<QueuedEvent> queued_;
    bool awaiting_queue_decision_ = false;
    std::optional<std::string> write_error_;
    std::optional<PeriodFile> period_file_at_start_;
};

}  // namespace tovarn::journal
