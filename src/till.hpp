#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/card_payment.hpp"
#include "src/chart_of_accounts.hpp"
#include "src/cleancash_client.hpp"
#include "src/company_info.hpp"
#include "src/control_unit.hpp"
#include "src/counter_store.hpp"
#include "src/journal.hpp"
#include "src/journal_damage.hpp"
#include "src/key_bindings.hpp"
#include "src/keyboard.hpp"
#include "src/printer_http_sink.hpp"
#include "src/product.hpp"
#include "src/product_group.hpp"
#include "src/receipt.hpp"
#include "src/receipt_layout.hpp"
#include "src/receipt_logo.hpp"
#include "src/receipt_sink.hpp"
#include "src/till_config.hpp"
#include "src/till_records.hpp"
#include "src/till_snapshot.hpp"
#include "src/value_document.hpp"
#include "src/vat_rates.hpp"

// The one sale state of the till program: the open receipt, what the
// operator has typed, the questions waiting for a Yes or No, the period's
// figures since the last Z report, and the handles to everything a sale needs.
// The till thread builds it once and then owns it alone.
namespace tovarn::till {

// Function codes with a meaning of their own in the key handler.
namespace code {
inline constexpr std::uint32_t kFirstGroupKey = 101;  // N1 to N10: act only through a binding
inline constexpr std::uint32_t kLastGroupKey = 110;
inline constexpr std::uint32_t kDigit0 = 200;
inline constexpr std::uint32_t kDigit9 = 209;
inline constexpr std::uint32_t kSubtotal = 210;
inline constexpr std::uint32_t kCash = 211;
inline constexpr std::uint32_t kClear = 212;
inline constexpr std::uint32_t kDecimalSeparator = 213;
inline constexpr std::uint32_t kCard = 214;
inline constexpr std::uint32_t kSwish = 215;
inline constexpr std::uint32_t kInvoice = 216;
inline constexpr std::uint32_t kYes = 300;
inline constexpr std::uint32_t kNo = 301;
inline constexpr std::uint32_t kXReport = 400;
inline constexpr std::uint32_t kZReport = 401;
inline constexpr std::uint32_t kJournalPrint = 402;
inline constexpr std::uint32_t kReceipt = 403;
inline constexpr std::uint32_t kTabSelect = 404;
inline constexpr std::uint32_t kChangeFund = 405;
inline constexpr std::uint32_t kShift = 500;
inline constexpr std::uint32_t kCtrl = 501;
inline constexpr std::uint32_t kCmd = 502;
}  // namespace code

// True for the digits and the decimal separator, whose keys work without a
// binding; the start-up does not warn about panel buttons that carry them.
bool has_hardcoded_meaning(std::uint32_t function_code);

// The key event word `Till::handle` takes: scancode in bits 0-31, 1 in bit 32
// for a release, caps lock in bit 40.
std::uint64_t key_event_word(std::uint32_t scancode, keyboard::KeyEventType type, bool caps_lock);

// The destination the till writes for a receipt closed without paper.
inline constexpr std::string_view kGreenBin = "grön papperskorg";

// The refusal of a key that needs the journal while its question is open.
inline constexpr std::string_view kAnswerTheJournalFirst = "Svara Ja eller Nej på frågan först";
// The refusal of No while the journal's question holds the line of a sale
// the till has already booked: the journal must show every booked sale.
inline constexpr std::string_view kBookedSaleStays =
    "Köpet är redan registrerat och måste stå i journalen - svara Ja";
using journal::kUnvoidedCharge;

// Whether a journal line is that of a sale the till books as it records it:
// the control unit's acceptance, or a card charge that could not be voided.
bool books_a_sale(const journal::JournalEvent& event);

// The refusal of a key while the control unit's question is open.
// The operator's question about a card charge a stop cut short:
// "Kortbetalning 45,00 kl 10:32 avbröts - kontrollera terminalen: ...".
std::string interrupted_card_charge_question(const InterruptedCardCharge& charge);
inline constexpr std::string_view kAnswerTheCardChargeFirst = "Kortbetalningen väntar på Ja eller Nej - svara först";

inline constexpr std::string_view kAnswerTheControlUnitFirst = "Kontrollenheten väntar på Ja eller Nej - svara först";

// One sale line of the receipt being rebuilt from the journal.
struct ReplayLine {
    std::uint64_t event_id = 0;
    std::int64_t amount_minor = 0;
    double vat_rate = 0;
    std::int32_t product_group_number = 0;
    std::int32_t quantity = 1;
    bool is_service = false;
};

class Till {
  public:
    // Takes its arguments, sets every other member to its default and restores
    // the open receipt and the period figures from the open period's journal
    // file. Cannot fail: a file it cannot read gives an empty till. Without a
    // print sink it makes one that prints to standard output.
    static Till new_(std::map<std::int32_t, product_group::ProductGroup> product_groups,
                     journal::Journal journal, counter_store::CounterStore counters,
                     till_config::TillConfig till_config, company_info::CompanyInfo company_info,
                     std::optional<control_unit::ControlUnit> control_unit,
                     std::optional<receipt_sink::PrintSink> print_sink = std::nullopt);

    // --- Keys, scanner and selections ---
    Outcome handle(std::uint64_t key_event);
    Outcome dispatch_bound_function(key_bindings::BoundFunction function,
                                    const std::optional<key_bindings::Payload>& payload);
    Status append_digit(std::string_view text);
    Status append_decimal_separator();
    // The buffer as öre: 0 when empty or unreadable.
    std::int64_t amount_buffer_minor() const;
    // The buffer as a whole number, signed, within 64 bits.
    std::optional<std::int64_t> amount_buffer_as_plain_int() const;
    // The entry reset.
    void clear();
    Status select_tab(std::optional<std::int64_t> tab);
    Status select_line(std::uint64_t event_id);
    Outcome device_event(std::string_view device_type, std::string_view value);
    bool is_receipt_key(std::uint32_t scancode) const;

    // --- Displays ---
    DisplaySnapshot display_snapshot() const;
    CustomerDisplaySnapshot customer_display_snapshot() const;

    // --- Sale lines ---
    // Each writes its event to the journal first; the apply steps make the
    // change once the event is written or queued, and are what a held-back
    // action runs when the operator settles a failed write.
    Outcome sell_product(const product::Product& product);
    CommandResult apply_sell_product(const product::Product& product, std::int32_t quantity,
                                     const journal::Recorded& journal_outcome);
    CommandResult register_line(std::int32_t product_group_number);
    CommandResult apply_register_line(std::int32_t product_group_number, std::int64_t unit_amount_minor,
                                      std::int32_t quantity, const journal::Recorded& journal_outcome);
    CommandResult register_product(const std::string& barcode, std::int32_t product_group_number);
    Outcome apply_register_product(const product::Product& product);
    CommandResult remove_line(std::uint64_t event_id);
    CommandResult void_line();
    // Refused with the control unit's question once PAYMENT is journaled for
    // the receipt: its lines are then what the control unit registers and
    // the period books. While the journal's own question is open, the
    // journal refuses the line itself.
    Status ensure_lines_can_change() const;

    // --- Payment and the control unit ---
    // `taken_number`: the number a card charge took with its start line.
    Outcome pay(receipt::PaymentMethod method, std::optional<std::int64_t> tendered_minor,
                std::optional<card_payment::CardAuthorization> card_authorization,
                std::optional<std::uint64_t> taken_number = std::nullopt);
    Outcome pay_cash();
    Outcome pay_card();
    Status subtotal();
    // Adds the receipt as it stands to the period figures.
    void accumulate_receipt();
    // The control-unit step every payment passes once its PAYMENT event is
    // journaled: registers the paid receipt and, once it is accepted, books
    // it and leaves it waiting for its hand-out. Every outcome is a result.
    // `date_time`: the minute to send ("YYYYMMDDHHMM"), the one a payment
    // was first sent under; now when empty.
    Outcome verify_with_control_unit(receipt::PaymentMethod method, std::uint64_t receipt_number,
                                     std::int64_t amount_minor, std::optional<std::int64_t> tendered_minor,
                                     std::int64_t change_minor,
                                     std::optional<card_payment::CardAuthorization> card_authorization,
                                     const journal::Recorded& journal_outcome, const std::string& date_time = {});
    // Refused while the journal's own question is open: a registration
    // answered before its journal line is settled could be journaled as lost.
    Outcome resolve_control_unit_decision(bool yes);

    // --- Questions and the hand-out of the paid receipt ---
    Outcome resolve_journal_decision(bool yes);
    std::optional<TillResult> resolve_z_report_print_decision(bool yes);
    std::optional<TillResult> resolve_receipt_print_via_receipt_key();
    void close_sluss_electronically();
    void log_receipt_distribution(const std::optional<std::string>& destination);
    base::Result<void, std::string> ensure_no_other_journal_gated_action_pending() const;
    void clear_stale_print_decision();

    // --- Value documents and change fund ---
    Outcome redeem_value_document(value_document::ValueDocumentType type, std::int64_t number,
                                  std::int64_t amount_minor);
    Outcome register_change_fund();
    // Asks the register to take this till's designation as its own: at
    // start-up, and again before a value document is looked at while it has
    // not. A refusal is kept in designation_warning and given as its text.
    base::Result<void, std::string> present_designation();
    // The printouts of the value documents issued since the last call, in
    // issue order; the till's list is emptied. A document whose codes the
    // store refuses is left out, with a warning on standard error that is
    // also kept in value_document_warnings.
    std::vector<receipt_layout::ReceiptLayout> take_value_document_layouts();
    // Asks the store again for what earlier payments left owed: runs at
    // start-up, after every accepted payment and before a Z report. What the
    // store cannot answer now stays owed.
    void settle_value_documents();
    // After the start, with the card terminal in place: journals the numbers
    // of payments a stop cut short as unused, and asks the terminal, where
    // its protocol can tell, about its latest purchase for a charge cut short.
    void settle_interrupted_payments();

    // --- What the Z closes still owe ---
    // Derived from the journal and the files beside it, never held in
    // memory, so that a close cut short by a crash is finished by the next
    // start: makes the voucher files of the last closed period when they are
    // missing, then gives every local voucher some part of which (printout,
    // archive files) no one has answered.
    std::vector<PendingVoucher> voucher_backlog();

    // --- Reports, copies, journal print-out ---
    CommandResult x_report();
    CommandResult z_report();
    std::optional<std::string> run_card_terminal_report(card_payment::TerminalReportKind kind);
    CommandResult receipt_copy(std::int64_t receipt_number);
    CommandResult journal_print();
    // Prints the journal of periods `first_z` to `last_z`; a failed printout
    // is dropped, and the attempt is journaled either way.
    CommandResult print_journal_range(std::int64_t first_z, std::int64_t last_z);
    base::Result<std::filesystem::path, std::string> skvfs_export_all();

    // Entry and selection.
    std::string buffer;
    std::optional<std::uint32_t> pending_quantity;
    std::optional<std::uint64_t> selected_line_event_id;
    std::uint64_t active_tab_index = 0;
    std::optional<std::int64_t> journal_print_first_z;
    std::optional<std::int64_t> credit_awaiting_checksum_minor;
    std::optional<std::string> unknown_barcode;
    // The last key or scan was refused with digits typed, which stay: the
    // display says so until the next one, lest they slip into the next price.
    bool entry_kept_after_refusal = false;

    // The sale.
    receipt::Receipt receipt;
    CustomerDisplayState customer_display;
    std::optional<std::uint64_t> payment_receipt_number;
    std::optional<PendingRedemption> pending_redemption;

    // Questions for the operator, at most one of each kind.
    std::optional<PendingAction> pending_action;
    std::optional<PendingZReportPrint> pending_z_report_print;
    std::optional<PendingControlUnitDecision> pending_control_unit_decision;
    std::optional<PendingReceiptPrint> pending_receipt_print;
    // The grand total of sales a Z report printed that counters.db refused.
    std::optional<std::int64_t> pending_grand_total_minor;
    // The grand total of sales of a Z report whose line waited in memory when
    // its period closed: counters.db takes it only from the written line.
    std::int64_t queued_grand_total_minor = 0;

    // Printouts the till program takes after a command.
    std::optional<receipt_layout::ReceiptLayout> card_terminal_report_layout;
    std::optional<receipt_layout::ReceiptLayout> change_fund_layout;
    std::optional<receipt_layout::ReceiptLayout> receipt_copy_layout;
    std::optional<PendingVoucher> pending_voucher;
    std::vector<value_document::ValueDocument> issued_value_documents;
    // What went wrong with value documents after the customer had paid (a
    // note not redeemed, a remainder not issued or not printable), for the
    // operator's message after the command; each was also logged.
    std::vector<std::string> value_document_warnings;
    // Work on value documents that the store has not yet answered for.
    std::vector<OwedValueDocument> owed_value_documents;
    // This till's identity for the register (till_identity), beside its designation.
    std::string till_id;
    // The register's refusal of this till's designation, shown until it is
    // changed: the till cannot pay with value documents meanwhile.
    std::optional<std::string> designation_warning;
    // Whether the register has taken the designation as this till's.
    bool designation_accepted = false;

    // The period's figures since the last Z report.
    std::map<std::int32_t, product_group::ProductGroup> product_groups;
    // The period's sales on groups the groups file no longer has (taken out
    // while the period was open), as their lines carried them: number, VAT
    // rate and service flag. They count in the reports as any other group's.
    std::map<std::int32_t, product_group::ProductGroup> removed_group_sales;
    // The latest time stamp the journal holds or the till has read from its
    // clock ("YYYY-MM-DDTHH:MM:SS", which sorts as it reads), and the
    // warning shown while the clock is behind it.
    std::string latest_journal_time;
    std::optional<std::string> clock_warning;
    // What the open period's file had lost when the recovery read it: start-up
    // refuses to sell on it.
    journal_damage::LostLines journal_lost_lines;
    // The most receipts the control unit can have signed by the file's end
    // if it signed nothing the file does not show; none while it journals no
    // count (journal_gap::UnitCountAccounted).
    std::optional<std::int64_t> unit_count_accounted;

    // The rates of vat_rates.json: the only ones a product is sold at.
    vat_rates::VatRates vat_rates = vat_rates::VatRates::default_();
    std::map<std::string, std::int64_t> payments_by_method;
    std::uint64_t receipts_count = 0;
    std::int64_t goods_quantity = 0;
    std::int64_t services_quantity = 0;
    std::uint64_t receipt_copies_count = 0;
    std::int64_t receipt_copies_total_minor = 0;
    std::optional<std::int64_t> change_fund_minor;
    // Receipt numbers of the period that will never be receipts, as their
    // RECEIPT_NUMBER_UNUSED lines name them, in order.
    std::vector<std::uint64_t> unused_receipt_numbers;
    // Card charges a stop cut short, each asked about until the operator
    // answers; the first is the display's question.
    std::vector<InterruptedCardCharge> interrupted_card_charges;
    // Numbers of payments and card charges a stop cut short, with why, that
    // settle_interrupted_payments journals as unused.
    std::vector<std::pair<std::uint64_t, std::string>> cut_short_receipt_numbers;
    // The payment a stop cut short before the control unit answered, which
    // settle_interrupted_payments sends to the unit again.
    std::optional<CutShortPayment> cut_short_payment;
    // That the unit refused such a payment when it was sent again, so that
    // the receipt it may have signed is open again: shown until the next
    // receipt is registered.
    std::optional<std::string> cut_short_warning;

    // Connections and settings.
    journal::Journal journal;
    counter_store::CounterStore counters;
    receipt_sink::PrintSink print_sink;
    // Prints the paid receipt on the receipt key; empty until the till
    // program installs one. A receipt is handed out on paper only once it
    // printed; one that no printer takes is handed out electronically.
    printer_http_sink::LayoutPrinter receipt_printer;
    std::unique_ptr<product::ProductLookup> product_lookup;
    std::unique_ptr<value_document::ValueDocumentStore> value_documents;
    std::unique_ptr<card_payment::CardPaymentProcessor> card_processor;
    cleancash_client::ControlUnitVerifier control_unit_verifier;
    std::optional<control_unit::ControlUnit> control_unit;
    till_config::TillConfig till_config;
    company_info::CompanyInfo company_info;
    chart_of_accounts::ChartOfAccounts chart_of_accounts;
    receipt_logo::ReceiptLogoConfig receipt_logo;
    key_bindings::KeyBindings key_bindings;
    std::map<std::uint32_t, std::uint32_t> scancode_map;  // physical key -> function code
    std::set<std::uint32_t> held_modifiers;
    std::map<std::uint32_t, key_bindings::Modifiers> key_down_modifiers;
    std::uint8_t decimal_places = 0;
    bool legacy_auto_paper = false;
    bool change_fund_carry_over = false;
    std::optional<std::uint64_t> service_code;

  private:
    Till(journal::Journal journal, counter_store::CounterStore counters);

    std::uint32_t function_code(std::uint32_t scancode) const;
    void recover_from_journal();

    // Receipt numbers (till_receipt_numbers.cpp). A number leaves the counter
    // only once a journal line names it: the number is read, the line
    // written, and then the counter moved past it.
    counter_store::Result<std::uint64_t> receipt_number_to_take();
    void take_receipt_number(std::uint64_t number);
    // Lets the next receipt have `number` again (nothing else took one since).
    void give_back_receipt_number(std::uint64_t number);
    // Journals `number` as never to be a receipt and keeps it from the counter.
    void journal_unused_receipt_number(std::uint64_t number, std::string_view reason);
    // The highest receipt number a line of this run named: the counter is
    // read as at least one above it, should it have failed to move.
    std::uint64_t highest_receipt_number_named = 0;

    // Sends the payment a stop cut short to the control unit again (see
    // cut_short_payment): registered, it stands paid and waits for its
    // hand-out; out of reach, it waits for the operator's Yes or No as any
    // unanswered registration; refused, its number is unused and its lines
    // stay open.
    void finish_cut_short_payment();

    // Card charges (till_card_charge.cpp): the start line before the
    // terminal is asked, the outcome after.
    Outcome charge_card(std::int64_t amount_minor);
    base::Result<journal::Recorded, journal::JournalError> journal_card_step(
        std::string_view step, std::uint64_t receipt_number, std::int64_t amount_minor,
        const nlohmann::ordered_json& details);
    Outcome resolve_interrupted_card_charge(bool yes);
    // Voids a charge whose sale will not happen and journals the void, so
    // that no later start asks about it; the terminal's refusal otherwise.
    std::optional<std::string> void_and_journal_card_charge(const card_payment::CardAuthorization& authorization,
                                                            std::uint64_t receipt_number,
                                                            std::int64_t amount_minor);
    // Books the closed period: journals the voucher, writes its SIE file and
    // leaves it for the till program to print and export. Gives the
    // bookkeeping message, if there is one.
    std::optional<std::string> make_voucher(const report::XReportData& data,
                                            const receipt_layout::ReceiptLayout& report_layout);
    // The voucher of the last closed period when its close stopped before
    // making it (and the journal does not say it could not be made).
    void make_missing_voucher();
    // A local voucher as the till program delivers it, from its SIE file,
    // the voucher line of the journal (or the Z report line and the chart)
    // and the Z report's printed layout.
    std::optional<PendingVoucher> restore_voucher(const std::string& voucher_name);
    // Yes tries again to store the grand total the last Z report printed;
    // No leaves it to the catch-up of the next start or Z report.
    Outcome resolve_grand_total_decision(bool yes);
    // Adds an accepted receipt to the period figures: its lines, and its
    // payments by journal name and amount.
    void book_receipt(const std::vector<ReplayLine>& lines,
                      const std::vector<std::pair<std::string, std::int64_t>>& payments);
    // Where a line of a group no longer on file is booked.
    product_group::ProductGroup& removed_group(const ReplayLine& line);
    Outcome pay_with_credit_note();
    Outcome answer_yes_no(bool yes);
    // The held-back action once its journal event is written or queued.
    Outcome go_ahead(PendingAction action, const journal::Recorded& outcome);
    // Logs the line on standard error and keeps it for the operator.
    void warn_about_value_document(std::string line);
    // Takes the credit note of the payment just accepted and redeems it.
    void complete_redemption(std::uint64_t receipt_number, receipt::PaymentMethod method);
    // Before the PAYMENT line of a payment with a credit note: holds the note
    // in the store for this till's receipt and names it on the line. A note
    // the store will not hold stops the payment with the store's text.
    base::Result<void, std::string> hold_value_document(receipt::PaymentMethod method, std::uint64_t receipt_number,
                                                        journal::JournalEvent& payment);
    // The payment with the held note will not happen: the store lets it go.
    void release_value_document();
    // Journals the owed work that a Z report carries into the next period.
    void carry_owed_value_documents();
    value_document::Claim value_document_claim(std::uint64_t receipt_number) const;
    void journal_value_document_step(const OwedValueDocument& owed, std::string_view step,
                                     const nlohmann::ordered_json& details);
    // The period close, once the Z report's record is written or queued;
    // it ends with the card terminal's day end.
    Outcome apply_z_report(const PendingAction::ZReport& held, const journal::Recorded& outcome);
    // Journals a printed Z report and closes the period; a write that fails
    // holds the report back for the journal decision.
    std::optional<TillResult> journal_and_apply_z_report(const PendingZReportPrint& held);
    // An X report once its record is written or queued: printed once, the
    // attempt journaled.
    Outcome x_report_written(const PendingAction::XReport& held, const journal::Recorded& outcome);
    // Journals a Z report's print attempt when the journal is idle; a line
    // that cannot be written is given up without asking.
    void log_z_report_print_attempt(std::uint64_t z_number, const receipt_layout::ReceiptLayout& layout,
                                    bool printed);
    // Sets the period's change fund and leaves its slip for the till program.
    void apply_change_fund(std::int64_t amount_minor, std::optional<std::uint64_t> carried_from_z);
    // Counts a copy registered and journaled, and leaves it for printing.
    void apply_receipt_copy(receipt_layout::ReceiptLayout layout, std::int64_t original_total_minor);
    Outcome receipt_key();
    // Warns, on the display and standard error, while the clock is earlier
    // than the journal's last time stamp: receipts would be dated before
    // the ones already journaled. The sale goes on.
    void check_clock();
    // A scanner's value: a value document to redeem, a product to sell, or
    // an unknown barcode kept for the group key.
    Outcome sell_scanned(const std::string& value);
    base::Result<std::int64_t, TillError> payload_number(
        const std::optional<key_bindings::Payload>& payload) const;
    Outcome fixed_function(std::uint32_t function_code);
    // A key other than a modifier, on its release.
    Outcome key_released(std::uint32_t function_code);
    // Notes whether `outcome` refused with digits typed.
    Outcome note_kept_entry(Outcome outcome);
};

}  // namespace tovarn::till
