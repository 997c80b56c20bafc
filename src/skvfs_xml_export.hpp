#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"
#include "src/company_info.hpp"
#include "src/journal_fields.hpp"
#include "src/skvfs_xml_writer.hpp"
#include "src/till_config.hpp"

// The tax agency's journal export (SKVFS 2021:16): the journal of a range of
// Z periods as one XML document, with every sale receipt rebuilt from its
// events and every X and Z day report. It only reads the journal.
namespace tovarn::skvfs_xml_export {

// The fixed header data of one export.
struct ExportContext {
    std::string company_name;
    std::string organisation_number;  // as typed; written as its digits
    std::string address;              // at most 72 characters
    std::string register_designation;
    std::string control_unit_model;
    std::string control_unit_version;
    std::string control_unit_serial_number;     // required
    std::string control_unit_manufacturing_id;  // required; from the journal

    // The till's identity, the sales address (its non-empty parts joined by
    // ", ", cut after 72 characters) and the four control-unit texts.
    static ExportContext from_config(const till_config::TillConfig& till, const company_info::CompanyInfo& company,
                                     std::string control_unit_model, std::string control_unit_version,
                                     std::string control_unit_serial_number,
                                     std::string control_unit_manufacturing_id);
};

// The time texts that label an export; they filter nothing.
struct ExportTimes {
    std::string selected_start;
    std::string selected_end;
    std::string exported_at;
};

// --- Reading event values as the export reads them ---
// The top-level members of a receipt's event, read without building a
// document; the texts point into the line's parse.
using Event = journal_fields::Fields;
// A day report event whole, its nested objects in the order they were written.
using ReportEvent = nlohmann::ordered_json;
// The key's text, else empty.
std::string_view event_text(const Event& event, const char* key);
// The key's integer when it fits 64 signed bits, else 0.
std::int64_t event_integer(const Event& event, const char* key);

// --- Receipts ---
struct Discount {
    std::string name;
    std::int64_t amount_minor = 0;
};

// A sold article being rebuilt from its LINE_ADDED event and later corrections.
struct PendingLine {
    std::string product_group_name;
    std::string timestamp;
    std::vector<Discount> discounts;
    std::optional<std::string> sku;
    std::int64_t event_id = 0;
    std::int64_t product_group_number = 0;
    std::int64_t amount_minor = 0;
    double vat_rate = 0.0;
    std::int32_t quantity = 1;  // a value beyond 32 bits reads as absent
    bool is_service = false;

    static PendingLine from_event(const Event& line_added);
};

// One receipt: a payment the control unit's answer closed, with the lines
// open at that moment.
struct ReconstructedReceipt {
    std::vector<PendingLine> lines;
    std::string timestamp;
    std::string method;
    std::string control_code;
    std::int64_t amount_minor = 0;
    std::int64_t receipt_number = 0;
    std::int64_t z_period = 0;  // the period file its PAYMENT was read from
    bool verified = false;
    bool electronic = false;
};

// A line's VAT as the receipt's own VAT breakdown has it, the figure printed
// and registered with the control unit: amount × rate ÷ (rate + 1), halves
// to even.
std::int64_t line_vat_minor(std::int64_t amount_minor, double vat_rate);

// Whether a RECEIPT_DISTRIBUTION status means a receipt without paper.
bool is_electronic_status(std::string_view status);

// Appends the receipt's `Handelse`.
void write_receipt_handelse(XmlWriter& out, const ExportContext& context, const ReconstructedReceipt& receipt);

// Appends the `Handelse` of an X_REPORT or Z_REPORT event, read key by key.
void write_report_handelse(XmlWriter& out, const ExportContext& context, bool is_z, const ReportEvent& event);

// --- The document ---

// The manufacturing number of the newest CONTROL_UNIT_IDENTITY event with a
// non-empty one in periods `first` to `last`, or none.
std::optional<std::string> find_latest_manufacturing_id(const std::filesystem::path& journal_dir, std::int64_t first,
                                                        std::int64_t last);

// Fails, naming the file, when a period file of `first` to `last` that the
// journal should hold is missing or cannot be read; the periods a Z report
// numbered past its own period skipped never had one.
base::Result<void, std::string> check_period_files(const std::filesystem::path& journal_dir, std::int64_t first,
                                                   std::int64_t last);

// The whole document, or why none may be made: the control unit's identity
// missing, or a period file the journal should hold missing or unreadable.
base::Result<std::string, std::string> render_skvfs_xml(const std::filesystem::path& journal_dir, std::int64_t first,
                                                        std::int64_t last, const ExportContext& context,
                                                        const ExportTimes& times);

// Writes the document piece by piece to a new file, never over one already
// there: to `path`, or when that name is taken (a second export within the
// same second), to the name with "_2", "_3" and so on before its extension.
// Nothing is written when it may not be made; the name appears only once the
// file is complete. Gives the file's path.
base::Result<std::filesystem::path, std::string> export_skvfs_xml_to_file(const std::filesystem::path& journal_dir,
                                                                          std::int64_t first, std::int64_t last,
                                                                          const ExportContext& context,
                                                                          const ExportTimes& times,
                                                                          const std::filesystem::path& path);

}  // namespace tovarn::skvfs_xml_export
