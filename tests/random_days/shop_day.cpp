#include "tests/random_days/shop_day.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/journal.hpp"
#include "src/money.hpp"
#include "src/till.hpp"
#include "src/value_document_sqlite.hpp"
#include "tests/random_days/export_invariant.hpp"
#include "tests/random_days/journal_oracle.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace random_days {
namespace {

using namespace tovarn;
using testing_support::press;
using testing_support::ScriptedCardProcessor;
using testing_support::ScriptedVerifier;
using testing_support::TillDataDir;
using till::Till;
using value_document::ValueDocumentType;
namespace code = till::code;
namespace keys = testing_support::sale_keys;

// Keys of the random shop beyond the sale tests' own.
constexpr std::uint32_t kBooks = 5010;
constexpr std::uint32_t kGroup9 = 5011;
constexpr std::uint32_t kUnknownGroupProductKey = 5012;
constexpr std::uint32_t kUnknownRateProductKey = 5013;

// The failures armed for the next journal lines and counter changes of one till.
struct Faults {
    int journal_kind = 0;  // index into kJournalFaults
    int journal_lines = 0;
    bool short_write_pending = false;  // half a line is out; its rest fails
    int counter_kind = 0;              // index into kCounterFaults
    int counter_changes = 0;
    std::optional<std::int64_t> crash_after_bytes;  // the next line is cut there and the till dies
};

// Thrown by the journal's write when the till dies in the middle of a line:
// nothing the till would have done after it happens.
struct TillDied {};

// One till and everything around it that outlives a crash.
struct Side {
    Side(std::filesystem::path values_db, std::string designation, std::string till_id)
        : values_db(std::move(values_db)),
          designation(std::move(designation)),
          till_id(std::move(till_id)),
          oracle(data.paths().journal_dir) {}

    TillDataDir data;
    std::filesystem::path values_db;
    // Two tills on one register are told apart by their identities; their
    // designations may be the same by mistake.
    std::string designation;
    std::string till_id;
    std::optional<Till> till;
    std::shared_ptr<ScriptedVerifier> unit;
    std::map<std::int64_t, std::int64_t> registered;  // receipt number -> total the unit registered
    std::map<std::int64_t, cleancash_client::SaleRequest> signed_sales;  // receipt number -> what the unit signed
    std::vector<std::pair<std::int64_t, std::int64_t>> copies;  // copies registered since the last check
    ScriptedCardProcessor* card = nullptr;            // owned by the till
    ScriptedCardProcessor scripts_kept;                // the terminal's scripts while no till is built
    std::shared_ptr<ScriptedCardProcessor::Calls> card_calls = std::make_shared<ScriptedCardProcessor::Calls>();
    std::shared_ptr<bool> printer_works = std::make_shared<bool>(true);
    std::shared_ptr<testing_support::FakeReceiptPrinter> receipt_printer;
    std::shared_ptr<Faults> faults = std::make_shared<Faults>();
    JournalOracle oracle;
    std::map<std::int64_t, std::int64_t> note_of_receipt;  // credit receipts' notes
    std::optional<std::int64_t> tendered_note;
    // The till applied a verification the operator then dropped from the journal.
    bool diverged = false;
    bool products_made = false;
    std::int64_t next_z = 1;  // as the counters said after the last step
    // The receipt numbers whole journal lines name, read up to each file's offset.
    std::set<std::int64_t> named_numbers;
    std::map<std::int64_t, std::size_t> named_read_to;  // period -> bytes read
    std::int64_t numbers_checked_below = 1;
};

// Every receipt number the counter handed out is named by a whole journal
// line: a PAYMENT, a card charge's start or the line that says it is unused.
// Looked at only while no line waits in the till's memory.
std::optional<std::string> receipt_number_without_a_line(Side& s) {
    const Till& till = *s.till;
    if (till.journal.pending() || till.journal.queued_count() > 0) return std::nullopt;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(s.data.paths().journal_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto period = journal::period_of_file_name(it->path().filename().string());
        if (!period) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::size_t& read_to = s.named_read_to[*period];
        in.seekg(static_cast<std::streamoff>(read_to));
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t whole = bytes.rfind('\n');
        if (whole == std::string::npos) continue;
        std::istringstream lines(bytes.substr(0, whole + 1));
        for (std::string line; std::getline(lines, line);) {
            const auto event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object() && event.contains("receipt_number") && event["receipt_number"].is_number_integer())
                s.named_numbers.insert(event["receipt_number"].get<std::int64_t>());
        }
        read_to += whole + 1;
    }
    const auto next = s.till->counters.next_receipt_number();
    if (!next) return std::nullopt;
    for (; s.numbers_checked_below < *next; ++s.numbers_checked_below) {
        if (!s.named_numbers.contains(s.numbers_checked_below))
            return fmt::format("receipt number {} left the counter without a journal line naming it",
                               s.numbers_checked_below);
    }
    return std::nullopt;
}

std::string without_digits(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            if (name.empty() || name.back() != '#') name += '#';
        } else {
            name += text[i];
        }
    }
    return name;
}

Failure failure_at(std::size_t step, std::string detail) {
    return Failure{step, without_digits(detail), std::move(detail)};
}

// The journal writer's two calls, failing as the till's armed faults say.
journal::FileCalls failing_calls(std::shared_ptr<Faults> faults) {
    journal::FileCalls calls;
    calls.write = [faults](int fd, const void* data, std::size_t size) -> ssize_t {
        Faults& f = *faults;
        if (f.crash_after_bytes) {
            const auto keep = static_cast<std::size_t>(*f.crash_after_bytes) % (size + 1);
            f.crash_after_bytes.reset();
            if (keep > 0 && ::write(fd, data, keep) < 0) return -1;
            throw TillDied{};
        }
        if (f.short_write_pending) {
            f.short_write_pending = false;
            errno = ENOSPC;
            return -1;
        }
        if (f.journal_lines > 0) {
            const std::string_view kind = kJournalFaults[f.journal_kind];
            if (kind == "enospc" || kind == "eio") {
                --f.journal_lines;
                errno = kind == "enospc" ? ENOSPC : EIO;
                return -1;
            }
            if (kind == "short" && size > 1) {
                --f.journal_lines;
                f.short_write_pending = true;
                return ::write(fd, data, size / 2);
            }
        }
        return ::write(fd, data, size);
    };
    // A crash here is the program's, not the machine's: what was written is
    // in the file, so the synchronisation itself is left out, but for its failures.
    calls.sync = [faults](int) -> int {
        Faults& f = *faults;
        if (f.journal_lines > 0 && kJournalFaults[f.journal_kind] == "fsync") {
            --f.journal_lines;
            errno = EIO;
            return -1;
        }
        return 0;
    };
    return calls;
}

counter_store::CounterStore::WriteCheck failing_counters(std::shared_ptr<Faults> faults) {
    return [faults](std::string_view statement) -> base::Result<void, counter_store::CounterStoreError> {
        Faults& f = *faults;
        if (f.counter_changes <= 0) return {};
        const std::string_view kind = kCounterFaults[f.counter_kind];
        const bool hit = kind == "any" ||
                         (kind == "receipt" && statement.find("next_receipt_number") != std::string_view::npos) ||
                         (kind == "z" && statement.find("next_z_report_number") != std::string_view::npos) ||
                         (kind == "grand" && statement.find("grand_total") != std::string_view::npos);
        if (!hit) return {};
        --f.counter_changes;
        return base::fail(counter_store::CounterStoreError{"database or disk is full"});
    };
}

product::Product shop_product(std::int64_t sku, std::int32_t group, std::int64_t price, double vat_rate) {
    product::Product p;
    p.sku = std::to_string(sku);
    p.product_group_number = group;
    p.name = fmt::format("Vara {}", sku);
    p.sale_price_minor = price;
    p.purchase_price_minor = price / 2;
    p.vat_rate = vat_rate;
    p.barcodes = {fmt::format("73100000{}", sku)};
    return p;
}

// The till of a side built as start-up builds it, and the fakes put in.
void build(Side& side) {
    side.till.emplace(testing_support::make_till(side.data));
    Till& till = *side.till;
    till.till_config.register_designation = side.designation;
    till.till_id = side.till_id;
    if (!side.products_made) {
        for (const auto& p : {shop_product(kCoffee, 1, 2500, 0.12), shop_product(kBun, 1, 1500, 0.12),
                              shop_product(kUnknownGroupProduct, 4, 3900, 0.25),
                              shop_product(kUnknownRateProduct, 1, 1200, 0.07)}) {
            (void)till.product_lookup->create(p);
        }
        side.products_made = true;
    }
    using key_bindings::BoundFunction;
    using key_bindings::Literal;
    using key_bindings::Text;
    using testing_support::bind;
    till.key_bindings.bindings = {
        bind(keys::kFood, BoundFunction::Vgrp, Literal{1}),
        bind(keys::kService, BoundFunction::Vgrp, Literal{2}),
        bind(kBooks, BoundFunction::Vgrp, Literal{3}),
        bind(kGroup9, BoundFunction::Vgrp, Literal{9}),
        bind(keys::kCoffee, BoundFunction::Product, Text{std::to_string(kCoffee)}),
        bind(keys::kBun, BoundFunction::Product, Text{std::to_string(kBun)}),
        bind(kUnknownGroupProductKey, BoundFunction::Product, Text{std::to_string(kUnknownGroupProduct)}),
        bind(kUnknownRateProductKey, BoundFunction::Product, Text{std::to_string(kUnknownRateProduct)}),
        bind(keys::kMultiply, BoundFunction::Multiply),
        bind(keys::kVoid, BoundFunction::VoidLine),
    };
    // Answers armed before a crash stay armed for the till built after it.
    std::deque<ScriptedVerifier::Answer> answers;
    if (side.unit) answers = std::move(side.unit->answers);
    side.unit = testing_support::install_verifier(till, std::move(answers));

    auto card = std::make_unique<ScriptedCardProcessor>();
    card->charge_script = std::move(side.scripts_kept.charge_script);
    card->void_script = std::move(side.scripts_kept.void_script);
    card->calls = side.card_calls;
    side.card = card.get();
    till.card_processor = std::move(card);

    till.print_sink.set_layout_printer([works = side.printer_works](const auto&) { return *works; });
    side.receipt_printer = testing_support::install_receipt_printer(till, *side.printer_works);
    auto store = value_document_sqlite::SqliteValueDocumentStore::open(side.values_db);
    if (store) till.value_documents = std::make_unique<value_document_sqlite::SqliteValueDocumentStore>(std::move(*store));
    till.counters.set_write_check(failing_counters(side.faults));
    // As the till program's start does, with the terminal in place.
    till.settle_interrupted_payments();
}

// A control-unit verification the till books on the spot, journaled or not:
// the unit's registration, or a card charge that could not be given back.
// Arms the scripted terminal's next call of one kind to fail.
void fail_next(std::vector<std::optional<std::string>>& script, std::size_t calls_so_far, std::string error) {
    if (script.size() <= calls_so_far) script.resize(calls_so_far + 1);
    script[calls_so_far] = std::move(error);
}

std::int64_t period_sales(const Till& till) {
    std::int64_t sum = 0;
    for (const auto& [number, group] : till.product_groups) {
        for (const auto& [rate, amount] : group.accumulator.debits) sum = money::saturating_add(sum, amount);
    }
    return sum;
}

// The open period as the till holds it, in the journal's terms.
PeriodFigures live_figures(const Till& till) {
    PeriodFigures figures;
    figures.sales_minor = period_sales(till);
    for (const auto& [method, amount] : till.payments_by_method) {
        if (amount != 0) figures.by_method[method] = amount;
    }
    figures.receipts = till.receipts_count;
    if (!till.pending_receipt_print) {
        for (const auto& line : till.receipt.lines) figures.open_lines[line.event_id.value_or(0)] = line.amount_minor;
    }
    return figures;
}

// The last line of the journal: the newest file's last line, whole or cut
// by an earlier crash, or the Z report that closed the period before it when
// the newest period has no file yet. Its period, and where it begins and ends
// (the end without its line feed).
struct LastLine {
    std::int64_t period = 0;
    std::filesystem::path file;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

std::optional<LastLine> last_journal_line(const std::filesystem::path& journal_dir) {
    std::optional<LastLine> last;
    for (const auto& entry : std::filesystem::directory_iterator(journal_dir)) {
        const std::string name = entry.path().filename().string();
        std::int64_t period = 0;
        if (std::sscanf(name.c_str(), "journal_z%" SCNd64 ".ndjson", &period) != 1 || name != journal::period_file_name(period))
            continue;
        if (last && last->period > period) continue;
        const std::string bytes = testing_support::TempDir::read(entry.path());
        const std::size_t end = !bytes.empty() && bytes.back() == '\n' ? bytes.size() - 1 : bytes.size();
        if (end == 0) continue;
        const std::size_t newline = bytes.rfind('\n', end - 1);
        last = LastLine{period, entry.path(), newline == std::string::npos ? 0 : newline + 1, end};
    }
    return last;
}

}  // namespace

std::string describe(const Failure& failure) {
    return fmt::format("after step {}: {}", failure.step + 1, failure.detail);
}

struct ShopDay::Shop {
    explicit Shop(Designations designations)
        : values_dir(),
          a(values_dir.path() / "values.db", "Kassa A", "a"),
          b(values_dir.path() / "values.db", designations == Designations::Same ? "Kassa A" : "Kassa B", "b") {
        for (Side* side : {&a, &b}) {
            side->data.journal_file_calls = failing_calls(side->faults);
            build(*side);
        }
    }

    testing_support::TempDir values_dir;
    Side a;
    Side b;

    Side& side(int till) { return till == 0 ? a : b; }

    void act(const Step& step) {
        Side& s = side(step.till);
        Till& till = *s.till;
        auto key = [&](std::uint32_t scancode) { return press(till, scancode); };
        // An entry left over from a refused key is kept, as an operator
        // would, unless the new amount would not fit after it.
        auto type = [&](std::int64_t amount) {
            const std::string digits = std::to_string(amount);
            if (till.buffer.size() + digits.size() > 9) (void)key(code::kClear);
            (void)testing_support::type(till, digits);
        };
        switch (step.op) {
            case Op::Food:
            case Op::Service:
            case Op::Books:
            case Op::UnknownGroup:
                type(step.arg);
                (void)key(step.op == Op::Food      ? keys::kFood
                          : step.op == Op::Service ? keys::kService
                          : step.op == Op::Books   ? kBooks
                                                   : kGroup9);
                break;
            case Op::Product:
                (void)key(step.arg == kCoffee               ? keys::kCoffee
                          : step.arg == kBun                ? keys::kBun
                          : step.arg == kUnknownGroupProduct ? kUnknownGroupProductKey
                                                             : kUnknownRateProductKey);
                break;
            case Op::Quantity:
                type(step.arg);
                (void)key(keys::kMultiply);
                break;
            case Op::Void:
                if (step.arg > 0) type(step.arg);
                (void)key(keys::kVoid);
                break;
            case Op::Cash:
                if (step.arg > 0) type(step.arg);
                (void)key(code::kCash);
                break;
            case Op::Card:
                (void)key(code::kCard);
                break;
            case Op::Swish:
                (void)key(code::kSwish);
                break;
            case Op::Invoice:
                (void)key(code::kInvoice);
                break;
            case Op::Credit: {
                const auto notes = till.value_documents->list(ValueDocumentType::Credit);
                if (!notes || notes->empty()) break;
                const auto& note = (*notes)[static_cast<std::size_t>(step.arg) % notes->size()];
                const auto codes = till.value_documents->print_codes(note);
                if (!codes) break;
                // A note the till refused pays nothing; one it took waits for its PAYMENT.
                if (till.device_event("scanner", codes->first)) s.tendered_note = note.number;
                break;
            }
            case Op::Receipt:
                (void)key(code::kReceipt);
                break;
            case Op::Copy:
                type(step.arg);
                (void)key(code::kReceipt);
                break;
            case Op::XReport:
                (void)key(code::kXReport);
                break;
            case Op::ZReport:
                (void)key(code::kZReport);
                break;
            case Op::ChangeFund:
                type(step.arg);
                (void)key(code::kChangeFund);
                break;
            case Op::Yes:
            case Op::No: {
                // A booked sale's line lost by a full queue leaves the journal
                // behind the till; the till refuses to drop one on No.
                const auto& waiting = till.journal.pending();
                const bool booked_verification = waiting && till::books_a_sale(*waiting);
                const auto answered = key(step.op == Op::Yes ? code::kYes : code::kNo);
                if (booked_verification && answered && *answered && (*answered)->journal_outcome &&
                    ((*answered)->journal_outcome->outcome == journal::JournalOutcome::Discarded ||
                     (*answered)->journal_outcome->outcome == journal::JournalOutcome::QueueFull)) {
                    s.diverged = true;
                }
                break;
            }
            case Op::Clear:
                (void)key(code::kClear);
                break;
            case Op::ControlUnit:
                if (step.arg == 0) {
                    s.unit->answers.push_back(
                        ScriptedVerifier::Registered{ScriptedVerifier::kUnitId, ScriptedVerifier::kCode});
                } else {
                    s.unit->answers.push_back(std::string(step.arg == 1 ? "Kontrollenheten nekade kvittot (fel 3)"
                                                                        : "Kontrollenheten svarade inte inom 5 s"));
                }
                break;
            case Op::CardDecline:
                fail_next(s.card->charge_script, s.card_calls->charges.size(), "Nekad av kortutgivaren");
                break;
            case Op::CardVoidFails:
                fail_next(s.card->void_script, s.card_calls->voids.size(), "Terminalen svarar inte");
                break;
            case Op::JournalFault:
                s.faults->journal_kind = static_cast<int>(step.arg);
                s.faults->journal_lines = step.count;
                break;
            case Op::CounterFault:
                s.faults->counter_kind = static_cast<int>(step.arg);
                s.faults->counter_changes = 1;
                break;
            case Op::Printer:
                *s.printer_works = step.arg == 1;
                s.receipt_printer->works = *s.printer_works;
                break;
            case Op::Clock:
                *s.data.clock_moved += std::chrono::seconds(step.arg);
                break;
            case Op::Crash:
                crash(s, std::nullopt);
                break;
            case Op::Cut:
                s.faults->crash_after_bytes = step.arg;
                break;
            case Op::Issue:
                (void)till.value_documents->issue(ValueDocumentType::Credit, step.arg, "2026-03-05T12:00:00",
                                                  std::nullopt, std::nullopt);
                break;
        }
        if (s.receipt_printer->printed.size() > 16) s.receipt_printer->printed.clear();
    }

    // What the control unit registered since the last look, sales by receipt
    // number and copies apart: the unit keeps its registrations whatever
    // becomes of the till, and a copy carries its original's number.
    static void take_registrations(Side& s) {
        for (const auto& sale : s.unit->registered) {
            std::int64_t number = 0;
            (void)std::from_chars(sale.receipt_number.data(), sale.receipt_number.data() + sale.receipt_number.size(),
                                  number);
            if (sale.receipt_type == "kopia")
                s.copies.emplace_back(number, sale.total_minor);
            else {
                s.registered[number] = sale.total_minor;
                s.signed_sales[number] = sale;
            }
        }
        s.unit->registered.clear();
        s.unit->requests.clear();
    }

    // Drops the till and builds it again from its data directory; `fragment`:
    // where the line it died writing begins.
    void crash(Side& s, std::optional<std::pair<std::int64_t, std::uint64_t>> fragment) {
        s.scripts_kept.charge_script = std::move(s.card->charge_script);
        s.scripts_kept.void_script = std::move(s.card->void_script);
        s.card = nullptr;
        take_registrations(s);
        s.till.reset();
        *s.faults = Faults{};
        build(s);
        s.diverged = false;
        s.oracle.restart(fragment);
    }

    // The step, with the crash of a till that died inside it; whether one did.
    bool act_or_die(const Step& step) {
        try {
            act(step);
            return step.op == Op::Crash;
        } catch (const TillDied&) {
            Side& s = side(step.till);
            const auto last = last_journal_line(s.data.paths().journal_dir);
            crash(s, last ? std::optional(std::pair{last->period, last->begin}) : std::nullopt);
            return true;
        }
    }

    // The invariants of one till after a step.
    std::optional<std::string> check(Side& s, bool rebuilt) {
        Till& till = *s.till;
        take_registrations(s);
        // A copy is registered for what its original was registered for.
        const auto copies = std::exchange(s.copies, {});
        for (const auto& [number, total] : copies) {
            const auto original = s.registered.find(number);
            if (original == s.registered.end())
                return fmt::format("a copy of receipt {} registered, but the receipt never was", number);
            if (original->second != total) {
                return fmt::format("the copy of receipt {} registered {} but the receipt {}", number, total,
                                   original->second);
            }
        }

        if (const auto next_z = till.counters.next_z_report_number()) {
            for (std::int64_t drawn = s.next_z; drawn < *next_z; ++drawn) s.oracle.note_drawn_z_number(drawn);
            s.next_z = *next_z;
        }
        s.oracle.set_live_matches_journal(!s.diverged);
        const std::int64_t period = s.oracle.period_number();
        if (auto broken = s.oracle.read_new(s.registered)) return "journal: " + *broken;
        if (auto broken = receipt_number_without_a_line(s)) return *broken;
        // What the operator dropped went into that Z report; the new period starts even.
        if (s.oracle.period_number() != period) s.diverged = false;
        if (!rebuilt) {
            for (const std::int64_t receipt : s.oracle.new_credit_payments()) {
                if (s.tendered_note) s.note_of_receipt[receipt] = *s.tendered_note;
            }
        }

        const PeriodFigures live = live_figures(till);
        std::int64_t payments = 0;
        for (const auto& [method, amount] : live.by_method) payments += amount;
        if (live.sales_minor != payments)
            return fmt::format("X report: total sales {} but payments of {}", live.sales_minor, payments);

        const bool settled = !till.journal.pending() && till.journal.queued_count() == 0 && !s.diverged;
        if (settled && live != s.oracle.period()) {
            return fmt::format("{}till shows {}, its journal {}", rebuilt ? "after a crash the rebuilt " : "",
                               describe(live), describe(s.oracle.period()));
        }
        return std::nullopt;
    }

    // A credit note is paid out once, whatever the till.
    std::optional<std::string> check_notes() {
        std::map<std::int64_t, std::set<std::pair<int, std::int64_t>>> spent_notes;  // note -> (till, receipt)
        for (int t = 0; t < 2; ++t) {
            Side& s = side(t);
            for (const std::int64_t receipt : s.oracle.credit_receipts()) {
                const auto note = s.note_of_receipt.find(receipt);
                if (note == s.note_of_receipt.end()) continue;
                auto& spenders = spent_notes[note->second];
                spenders.insert({t, receipt});
                if (spenders.size() > 1) {
                    std::string who;
                    for (const auto& [till, number] : spenders)
                        who += fmt::format("{}{} receipt {}", who.empty() ? "" : ", ", till == 0 ? "till a" : "till b",
                                           number);
                    return fmt::format("credit note {} paid {} receipts: {}", note->second, spenders.size(), who);
                }
            }
        }
        const auto notes = a.till->value_documents->list(ValueDocumentType::Credit);
        const auto outstanding = a.till->value_documents->outstanding_total_minor(ValueDocumentType::Credit);
        if (notes && outstanding) {
            std::int64_t open = 0;
            for (const auto& note : *notes) {
                if (note.outstanding()) open += note.amount_minor;
            }
            if (open != *outstanding)
                return fmt::format("credit notes outstanding {} but issued minus redeemed is {}", *outstanding, open);
        }
        return std::nullopt;
    }
};

ShopDay::ShopDay(Designations designations) : shop_(std::make_unique<Shop>(designations)) {}
ShopDay::~ShopDay() = default;

std::optional<Failure> ShopDay::run(const std::vector<Step>& steps) {
    // The till prints receipts and warnings on its standard streams: a day
    // would bury the failure's own message.
    std::ostringstream sink;
    auto* const out = std::cout.rdbuf(sink.rdbuf());
    auto* const err = std::cerr.rdbuf(sink.rdbuf());
    std::optional<Failure> failure;
    for (std::size_t i = 0; i < steps.size() && !failure; ++i) {
        const Step& step = steps[i];
        const bool crashed = shop_->act_or_die(step);
        for (int t = 0; t < 2 && !failure; ++t) {
            if (auto broken = shop_->check(shop_->side(t), crashed && step.till == t)) {
                failure = failure_at(i, fmt::format("till {}: {}", t == 0 ? "a" : "b", *broken));
            }
        }
        // The export reads the whole journal: after a day report, a crash and the day's last step.
        for (int t = 0; t < 2 && !failure && (step.op == Op::ZReport || crashed || i + 1 == steps.size()); ++t) {
            Side& side = shop_->side(t);
            if (auto broken = check_export(*side.till, side.signed_sales))
                failure = failure_at(i, fmt::format("till {}: {}", t == 0 ? "a" : "b", *broken));
        }
        if (!failure && (step.op == Op::Credit || step.op == Op::Issue || step.op == Op::Yes)) {
            if (auto broken = shop_->check_notes()) failure = failure_at(i, *broken);
        }
        sink.str({});
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return failure;
}

std::optional<Failure> run_day(const std::vector<Step>& steps, Designations designations) {
    ShopDay day(designations);
    return day.run(steps);
}

std::vector<Step> shrink(std::vector<Step> steps, const Failure& failure, Designations designations) {
    steps.resize(std::min(steps.size(), failure.step + 1));
    // Drops ever smaller runs of steps while the same invariant breaks.
    for (std::size_t chunk = std::max<std::size_t>(steps.size() / 2, 1);;) {
        bool dropped = false;
        for (std::size_t at = 0; at < steps.size();) {
            std::vector<Step> candidate(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at));
            candidate.insert(candidate.end(), steps.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, steps.size())),
                             steps.end());
            const auto again = run_day(candidate, designations);
            if (again && again->invariant == failure.invariant) {
                candidate.resize(std::min(candidate.size(), again->step + 1));
                steps = std::move(candidate);
                dropped = true;
            } else {
                at += chunk;
            }
        }
        if (chunk == 1 && !dropped) break;
        if (!dropped) chunk = std::max<std::size_t>(chunk / 2, 1);
    }
    return steps;
}

}  // namespace random_days
