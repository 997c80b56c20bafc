#include "src/till.hpp"

#include <utility>

namespace tovarn::till {

Till::Till(journal::Journal journal_, counter_store::CounterStore counters_)
    : journal(std::move(journal_)),
      counters(std::move(counters_)),
      product_lookup(std::make_unique<product::NoProductLookup>()),
      value_documents(std::make_unique<value_document::NoValueDocumentStore>()),
      card_processor(std::make_unique<card_payment::NotConfiguredProcessor>()),
      control_unit_verifier(cleancash_client::not_configured_verifier()),
      chart_of_accounts(chart_of_accounts::ChartOfAccounts::bas_default()) {}

Till Till::new_(std::map<std::int32_t, product_group::ProductGroup> product_groups, journal::Journal journal,
                counter_store::CounterStore counters, till_config::TillConfig till_config,
                company_info::CompanyInfo company_info, std::optional<control_unit::ControlUnit> control_unit,
                std::optional<receipt_sink::PrintSink> print_sink) {
    Till till(std::move(journal), std::move(counters));
    if (print_sink) till.print_sink = std::move(*print_sink);
    till.product_groups = std::move(product_groups);
    till.till_config = std::move(till_config);
    till.company_info = std::move(company_info);
    till.control_unit = std::move(control_unit);
    till.recover_from_journal();
    return till;
}

// --- Questions and the hand-out of the paid receipt ---

void Till::close_sluss_electronically() {
    pending_receipt_print.reset();
    log_receipt_distribution(std::string(kGreenBin));
    receipt = receipt::Receipt{};
}

void Till::log_receipt_distribution(const std::optional<std::string>& destination) {
    // While the journal waits for the operator, a hand-out is not journaled:
    // the journal's own question must be settled first.
    if (journal.pending()) return;
    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::ReceiptDistribution;
    if (destination) {
        event.data["status"] = "ELECTRONIC";
        event.data["destination"] = *destination;
    } else {
        event.data["status"] = "PAPER";
    }
    // A failed write leaves the journal's question without a held-back action.
    (void)journal.record(event);
}

base::Result<void, std::string> Till::ensure_no_other_journal_gated_action_pending() const {
    if (journal.pending()) {
        return base::fail(std::string("Svara Ja eller Nej på frågan först - streckkoden togs inte emot"));
    }
    if (pending_z_report_print) {
        return base::fail(
            std::string("Z-rapportens utskrift väntar på Ja eller Nej - streckkoden togs inte emot"));
    }
    if (pending_control_unit_decision) {
        return base::fail(std::string("Kontrollenheten väntar på Ja eller Nej - streckkoden togs inte emot"));
    }
    return {};
}

}  // namespace tovarn::till
