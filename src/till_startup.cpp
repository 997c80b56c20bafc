#include "src/till_startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"
#include "src/chart_of_accounts.hpp"
#include "src/cleancash_client.hpp"
#include "src/cleancash_config.hpp"
#include "src/company_info.hpp"
#include "src/control_unit.hpp"
#include "src/counter_catch_up.hpp"
#include "src/counter_store.hpp"
#include "src/extended_product_groups.hpp"
#include "src/journal.hpp"
#include "src/journal_damage.hpp"
#include "src/journal_gap.hpp"
#include "src/logic_settings.hpp"
#include "src/physical_keymap.hpp"
#include "src/printer_service_config.hpp"
#include "src/product_lookup_http.hpp"
#include "src/product_lookup_sqlite.hpp"
#include "src/receipt_logo.hpp"
#include "src/till_config.hpp"
#include "src/till_identity.hpp"
#include "src/value_document_catch_up.hpp"
#include "src/value_document_http.hpp"
#include "src/value_document_sqlite.hpp"
#include "src/vat_rates.hpp"

namespace tovarn::till_startup {
namespace {

// A register address of the shop network, as the refusals of an unusable
// endpoint show it.
constexpr std::string_view kExampleRegister = "http://192.168.1.10:8092";

// The message, then the end of the process. _Exit, not exit: other threads
// (card terminal links, listeners) are running and must not see static
// objects destroyed under them; what was written is flushed first.
[[noreturn]] void fatal(const std::string& message) {
    std::fflush(stdout);
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

template <typename... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) {
    fatal(fmt::format(format, std::forward<Args>(args)...));
}

bool is_http_endpoint(std::string_view endpoint) {
    return endpoint.starts_with("http://") || endpoint.starts_with("https://");
}

std::string_view swedish_align_name(receipt_layout::Align align) {
    switch (align) {
        case receipt_layout::Align::Left:
            return "vänster";
        case receipt_layout::Align::Right:
            return "höger";
        case receipt_layout::Align::Center:
            break;
    }
    return "centrerad";
}

// What the unit says it is, for the journal and the till's settings, and
// how many receipts it has signed.
struct Identity {
    nlohmann::ordered_json data;
    std::optional<std::string> manufacturing_id;
    std::optional<std::int64_t> unit_count;
};

Identity contact_control_unit(const std::string& url) {
    fmt::print("Kontaktar CleanCash kontrollenhet på {} ...\n", url);
    Identity result;
    {
        auto client = cleancash_client::CleanCashClient::connect(url);
        auto status = client ? client->status_check()
                             : base::Result<cleancash_client::StatusInfo, cleancash_client::CleanCashError>(
                                   base::fail(client.error()));
        if (status) {
            fmt::print("CleanCash kontrollenhet reachable ({}): chain_length={}\n", url,
                       status->chain_length);
            result.unit_count = status->signed_count();
        } else {
            fmt::print(
                "! CleanCash kontrollenhet not reachable at {}: {} - payments will fail until this is "
                "resolved.\n",
                url, status.error().message);
        }
    }
    auto client = cleancash_client::CleanCashClient::connect(url);
    auto identity = client ? client->identity_check()
                           : base::Result<cleancash_client::IdentityInfo, cleancash_client::CleanCashError>(
                                 base::fail(client.error()));
    if (!identity) {
        fmt::print(
            "! Could not read CleanCash tillverkningsnummer: {} - using config/control_unit.json's own "
            "value, if any.\n",
            identity.error().message);
        result.data = {{"success", false}, {"error", identity.error().message}};
        if (result.unit_count) result.data["unit_count"] = *result.unit_count;
        return result;
    }
    fmt::print("CleanCash tillverkningsnummer: {} (CCSP v{}, fw {})\n", identity->manufacturing_id,
               identity->protocol_version, identity->firmware_version);
    result.data = {{"success", true},
                   {"manufacturing_id", identity->manufacturing_id},
                   {"protocol_version", identity->protocol_version},
                   {"firmware_version", identity->firmware_version}};
    // Where a later start counts from when it asks whether the unit signed
    // anything this journal does not show.
    if (result.unit_count) result.data["unit_count"] = *result.unit_count;
    result.manufacturing_id = identity->manufacturing_id;
    return result;
}

std::string unusable_product_endpoint(const data_paths::StartupPaths& paths, const std::string& endpoint) {
    return fmt::format(
        "Invalid logic settings config at {}: \"product_lookup.endpoint\" = \"{}\" - use \"sqlite\" or the "
        "address of the till holding the registry, e.g. \"{}\".\n",
        paths.logic_settings_path.string(), endpoint, kExampleRegister);
}

// Refusals of `value_documents` that need no store opened, as their messages.
std::optional<std::string> value_documents_fault(const data_paths::StartupPaths& paths,
                                                 const logic_settings::ValueDocumentsConfig& config) {
    const std::string& endpoint = config.endpoint;
    if (endpoint == "sqlite") return std::nullopt;
    if (is_http_endpoint(endpoint)) {
        if (config.key && !base::utf8::is_blank(*config.key)) return std::nullopt;
        return fmt::format(
            "Invalid logic settings config at {}: \"value_documents.endpoint\" is the main till ({}), but "
            "\"value_documents.key\" is missing - copy it from config/kassanyckel.txt on the main till.\n",
            paths.logic_settings_path.string(), endpoint);
    }
    return fmt::format(
        "Invalid logic settings config at {}: \"value_documents.endpoint\" = \"{}\" - use \"sqlite\" or the "
        "address of the main till, e.g. \"{}\".\n",
        paths.logic_settings_path.string(), endpoint, kExampleRegister);
}

std::unique_ptr<product::ProductLookup> open_product_register(const data_paths::StartupPaths& paths,
                                                              const std::string& endpoint,
                                                              std::string_view hint) {
    if (endpoint == "sqlite") {
        auto lookup = product_lookup_sqlite::SqliteProductLookup::open(paths.products_db_path);
        if (!lookup) {
            fatal("Failed to open product registry {}: {}\n{}\n", paths.products_db_path.string(),
                  lookup.error().message, hint);
        }
        return std::make_unique<product_lookup_sqlite::SqliteProductLookup>(std::move(*lookup));
    }
    if (is_http_endpoint(endpoint)) {
        auto lookup = product_lookup_http::HttpProductLookup::new_(endpoint);
        if (!lookup) fatal("Varuregistret {}: {}\n{}\n", endpoint, lookup.error(), hint);
        return std::make_unique<product_lookup_http::HttpProductLookup>(std::move(*lookup));
    }
    fatal(unusable_product_endpoint(paths, endpoint));
}

// The till's identity, kept beside values.db in the data directory, made
// known to the register with its designation; a designation another till
// uses is said at start-up and stays on the operator's display. Then the
// register is brought up to what the journal shows.
void present_till_to_register(till::Till& till, const data_paths::StartupPaths& paths) {
    const auto identity = till_identity::load_or_make(paths.values_db_path.parent_path());
    if (!identity) {
        std::cerr << "VARNING: kassans identitet: " << identity.error() << '\n';
    } else {
        till.till_id = identity->id;
        if (!till.present_designation() && till.designation_warning) std::cerr << *till.designation_warning << '\n';
    }
    if (!till.value_documents->is_enabled()) return;
    const auto journal = value_document_catch_up::read_journal(paths.journal_dir);
    auto* own = dynamic_cast<value_document_sqlite::SqliteValueDocumentStore*>(till.value_documents.get());
    const auto lines =
        own != nullptr ? value_document_catch_up::apply_to_own(
                             *own, journal, value_document::Claim{till.till_config.register_designation, 0, till.till_id})
                       : value_document_catch_up::compare(*till.value_documents, journal);
    for (const auto& line : lines) std::cerr << line << '\n';
    std::cerr << std::flush;
}

std::unique_ptr<value_document::ValueDocumentStore> open_value_documents(
    const data_paths::StartupPaths& paths, const logic_settings::ValueDocumentsConfig& config,
    std::string_view hint) {
    if (auto fault = value_documents_fault(paths, config)) fatal(*fault);
    const std::string& endpoint = config.endpoint;
    if (endpoint == "sqlite") {
        auto store = value_document_sqlite::SqliteValueDocumentStore::open(paths.values_db_path);
        if (!store) {
            fatal("Failed to open value document register {}: {}\n{}\n", paths.values_db_path.string(),
                  store.error().message, hint);
        }
        return std::make_unique<value_document_sqlite::SqliteValueDocumentStore>(std::move(*store));
    }
    auto store = value_document_http::HttpValueDocumentStore::new_(endpoint, *config.key);
    if (!store) fatal("Value document register {}: {}\n", endpoint, store.error().message);
    if (value_document_http::sends_key_in_clear(endpoint)) {
        fmt::print(
            "! Tillgodoregistret {} nås över okrypterad http: kassanyckeln går oskyddad över nätverket - använd "
            "https:// för ett register på en annan dator.\n",
            endpoint);
    }
    return std::make_unique<value_document_http::HttpValueDocumentStore>(std::move(*store));
}

// Everything the till is built from that is read without opening a store or
// writing a file, so that a start can be refused before it creates anything.
struct Settings {
    company_info::CompanyInfo company;
    till_config::TillConfig config;
    control_unit::ControlUnit control_unit;
    logic_settings::LogicSettings logic;
    cleancash_config::CleanCashConfig cleancash;
    key_bindings::KeyBindings bindings;
    vat_rates::VatRates vat_rates;
    std::map<std::int32_t, product_group::ProductGroup> groups_by_number;
    physical_keymap::PhysicalKeymap keymap;
    receipt_logo::ReceiptLogoConfig logo;
};

using SettingsRead = base::Result<Settings, std::string>;

template <typename... Args>
base::Unexpected<std::string> refused(fmt::format_string<Args...> format, Args&&... args) {
    return base::fail(fmt::format(format, std::forward<Args>(args)...));
}

SettingsRead read_settings(const data_paths::StartupPaths& paths, std::string_view hint,
                           std::span<const std::uint32_t> physical_keys) {
    auto company = company_info::CompanyInfo::load(paths.company_info_path);
    if (!company) {
        return refused("Failed to load company info from {}: {}\n{}\n", paths.company_info_path.string(),
                       company.error().message, hint);
    }
    auto config = till_config::TillConfig::new_(company->organization.legalName, company->organization.taxID,
                                                company->posId);
    if (!config) {
        return refused("Invalid till config from {}: {}\n", paths.company_info_path.string(),
                       config.error().message);
    }
    auto control_unit = control_unit::ControlUnit::load(paths.control_unit_path);
    if (!control_unit) {
        return refused("Failed to load control unit config from {}: {}\n{}\n", paths.control_unit_path.string(),
                       control_unit.error().message, hint);
    }
    auto logic = logic_settings::LogicSettings::load(paths.logic_settings_path);
    if (!logic) {
        return refused("Invalid logic settings config at {}: {}\n", paths.logic_settings_path.string(),
                       logic.error().message);
    }
    auto cleancash = cleancash_config::CleanCashConfig::load(paths.cleancash_path);
    if (!cleancash) {
        return refused("Failed to load CleanCash config from {}: {}\n{}\n", paths.cleancash_path.string(),
                       cleancash.error().message, hint);
    }
    auto bindings = load_key_bindings(paths.key_bindings_path);
    if (!bindings) return refused("{}\n", bindings.error());

    auto rates = vat_rates::VatRates::load(paths.vat_rates_path);
    if (!rates) return refused("Invalid VAT rates config at {}: {}\n", paths.vat_rates_path.string(), rates.error());
    auto groups = extended_product_groups::load(paths.extended_product_groups_path.string(), *rates);
    if (!groups) {
        return refused("Invalid product groups config at {}: {}\n", paths.extended_product_groups_path.string(),
                       groups.error().message);
    }
    std::map<std::int32_t, product_group::ProductGroup> groups_by_number;
    for (auto& group : *groups) groups_by_number.emplace(group.number, std::move(group));

    if (const auto colliding = colliding_physical_key(physical_keys)) {
        return refused(
            "Internal error: physical_key scancode {} collides with an existing scancode block - this is a "
            "keyboard bug, not a config error.\n",
            *colliding);
    }
    auto keymap = physical_keymap::PhysicalKeymap::load(paths.web_keymap_path);
    if (!keymap) {
        return refused("Invalid web keymap config at {}: {}\n", paths.web_keymap_path.string(),
                       keymap.error().message);
    }
    const std::string& products = logic->product_lookup.endpoint;
    if (products != "sqlite" && !is_http_endpoint(products)) {
        return base::fail(unusable_product_endpoint(paths, products));
    }
    auto logo = receipt_logo::ReceiptLogoConfig::load(paths.receipt_logo_path);
    if (!logo) {
        return refused("Failed to load receipt logo config from {}: {}\n{}\n", paths.receipt_logo_path.string(),
                       logo.error().message, hint);
    }
    // A missing chart is made by the start itself; one that is there must read.
    if (const auto chart_text = base::read_text_file(paths.chart_of_accounts_path)) {
        const auto chart = chart_of_accounts::ChartOfAccounts::parse(*chart_text, paths.chart_of_accounts_path.string());
        if (!chart) {
            return refused("Failed to load chart of accounts from {}: {}\n{}\n",
                           paths.chart_of_accounts_path.string(), chart.error().message, hint);
        }
    }
    if (auto fault = value_documents_fault(paths, logic->value_documents)) return base::fail(std::move(*fault));

    return Settings{std::move(*company),  std::move(*config),       std::move(*control_unit),
                    std::move(*logic),    std::move(*cleancash),    std::move(*bindings),
                    std::move(*rates),    std::move(groups_by_number), std::move(*keymap),
                    std::move(*logo)};
}

}  // namespace

base::Result<key_bindings::KeyBindings, std::string> load_key_bindings(const std::filesystem::path& path) {
    auto bindings = key_bindings::KeyBindings::load(path);
    if (!bindings) {
        return base::fail(
            fmt::format("Invalid key bindings config at {}: {}", path.string(), bindings.error().message));
    }
    for (const auto& binding : bindings->bindings) {
        const bool unmodified = binding.modifiers() == key_bindings::Modifiers{};
        const bool built_in =
            binding.scancode == till::code::kDecimalSeparator ||
            (binding.scancode >= till::code::kDigit0 && binding.scancode <= till::code::kDigit9);
        if (unmodified && built_in) {
            return base::fail(
                fmt::format("Invalid key bindings config at {}: an unmodified binding for scancode {} would "
                            "shadow that key's "
                            "own existing built-in function - bind it with at least one modifier/caps_lock, "
                            "or remove the "
                            "binding.",
                            path.string(), binding.scancode));
        }
    }
    return std::move(*bindings);
}

std::optional<std::uint32_t> colliding_physical_key(std::span<const std::uint32_t> scancodes) {
    for (const std::uint32_t scancode : scancodes) {
        const bool digit = scancode >= till::code::kDigit0 && scancode <= till::code::kDigit9;
        const bool modifier = scancode >= till::code::kShift && scancode <= till::code::kCmd;
        const bool system_key = scancode >= 510 && scancode <= 516;
        if (digit || scancode == till::code::kDecimalSeparator || modifier || system_key) return scancode;
    }
    return std::nullopt;
}

std::optional<std::string> settings_fault(const data_paths::StartupPaths& paths, std::string_view hint,
                                          std::span<const std::uint32_t> physical_keys) {
    auto settings = read_settings(paths, hint, physical_keys);
    if (!settings) return std::move(settings).error();
    return std::nullopt;
}

till::Till build_till(const data_paths::StartupPaths& paths, std::string_view hint,
                      std::span<const std::uint32_t> physical_keys) {
    // 1. Counters: the folder, the file, the table and its one row.
    auto counters = counter_store::CounterStore::open(paths.counters_db_path);
    if (!counters) {
        fatal("Failed to open counter store {}: {}\n{}\n", paths.counters_db_path.string(),
              counters.error().message, hint);
    }
    // Never behind the journal, whatever became of counters.db; raised only
    // once nothing can refuse the start, which changes nothing in the folder.
    const auto journal_high = counter_catch_up::read_journal(paths.journal_dir);
    const auto next_z = counters->next_z_report_number();
    if (!next_z) {
        fatal("Failed to read next_z_report_number from {}: {}\n{}\n", paths.counters_db_path.string(),
              next_z.error().message, hint);
    }
    // Below the journal's highest number it is raised, and no gap either way.
    const auto next_receipt = counters->next_receipt_number();
    if (!next_receipt) {
        fatal("Failed to read next_receipt_number from {}: {}\n{}\n", paths.counters_db_path.string(),
              next_receipt.error().message, hint);
    }

    // 2. The journal of the open period.
    auto period = journal::open_period(paths.journal_dir, counter_catch_up::next_z_report_number(*next_z, journal_high));
    journal_gap::StartReading journal_reading{*next_receipt, journal_high.receipt_number,
                                              paths.journal_dir / journal::period_file_name(period.number)};
    journal_reading.period_file_exists = std::filesystem::exists(journal_reading.period_file);
    journal::JournalOptions journal_options;
    journal_options.period_file = std::move(period.file);
    auto journal = journal::Journal::new_(paths.journal_dir, period.number, std::move(journal_options));
    if (!journal) {
        fatal("Failed to open journal directory {}: {}\n{}\n", paths.journal_dir.string(),
              journal.error().message, hint);
    }

    // 3 to 11, 15, 16 and 19 as far as no store is opened: the settings,
    // each refusal with its own message. The physical keys are checked
    // against the other scancode blocks before the keymap is read.
    auto settings = read_settings(paths, hint, physical_keys);
    if (!settings) fatal(settings.error());
    const logic_settings::LogicSettings& logic = settings->logic;

    // 5. Only reported here: the till thread installs the printer.
    if (const auto printer = printer_service_config::PrinterServiceConfig::load(paths.printer_service_path)) {
        fmt::print("Printer service configured: {}\n", printer->base_url);
    } else {
        fmt::print(
            "No printer service configured ({} not found/invalid) - the RECEIPT key hands receipts out "
            "electronically (text on stdout only).\n",
            paths.printer_service_path.string());
    }

    // 6. Logic settings.
    if (logic.legacy_auto_paper) fmt::print("Receipt distribution: legacy mode (auto-paper, no sluss).\n");
    if (logic.decimal_places != 0) {
        fmt::print("Amount entry: decimal mode ({} decimal place(s)).\n", logic.decimal_places);
    }

    // 7. The control unit: status, then identity, each on a connection of its own.
    const Identity identity = contact_control_unit(settings->cleancash.websocket_url);
    journal_reading.unit_count = identity.unit_count;
    if (identity.manufacturing_id) settings->control_unit.serial_number = *identity.manufacturing_id;

    // 12. The till, with the open receipt recovered from the journal.
    auto till = till::Till::new_(std::move(settings->groups_by_number), std::move(*journal), std::move(*counters),
                                 std::move(settings->config), std::move(settings->company),
                                 std::move(settings->control_unit));
    // Nothing is sold, and no X or Z report made, on a journal that has lost
    // lines or files: they would leave out what stood there. What the open
    // period's file lost the recovery found in its one read of the file;
    // refused before anything is written.
    const auto damage =
        journal_damage::find(paths.journal_dir, till.journal.period_number(), std::move(till.journal_lost_lines));
    if (const auto refused = journal_damage::refusal(damage)) fatal("{}\n", *refused);

    till.vat_rates = std::move(settings->vat_rates);

    // Before the first line is written: a journal that lacks receipts
    // counters.db has handed out is not written on.
    journal_reading.receipt_open = !till.receipt.lines.empty() && !till.receipt.closed;
    journal_reading.unit_count_accounted = till.unit_count_accounted;
    if (const auto behind = journal_gap::behind_counters(journal_reading)) fatal("{}\n", *behind);
    counter_catch_up::catch_up(till.counters, journal_high);

    // 11. Product register, opened once the start can no longer be refused.
    auto products = open_product_register(paths, logic.product_lookup.endpoint, hint);

    // 13. Journaled before anything later can end the start: a failed write is not fatal.
    journal::JournalEvent identity_event;
    identity_event.event_type = journal::JournalEventType::ControlUnitIdentity;
    for (const auto& [key, value] : identity.data.items()) identity_event.data.emplace(key, value);
    (void)till.journal.record(identity_event);

    // 14. Every paid receipt is signed by the unit at this URL.
    till.control_unit_verifier = cleancash_client::default_verifier(settings->cleancash.websocket_url);

    // 15. Receipt logo.
    const receipt_logo::ReceiptLogoConfig& logo = settings->logo;
    if (logo.enabled) {
        fmt::print("Kvittologga: {} ({}, {} % bredd) - bilden hämtas från skrivaren\n", logo.source,
                   swedish_align_name(logo.align), logo.width_percent);
    }
    till.receipt_logo = std::move(settings->logo);

    // 16. Chart of accounts.
    auto chart = chart_of_accounts::ChartOfAccounts::load_or_create(paths.chart_of_accounts_path);
    if (!chart) {
        fatal("Failed to load chart of accounts from {}: {}\n{}\n", paths.chart_of_accounts_path.string(),
              chart.error().message, hint);
    }
    if (chart->enabled) {
        fmt::print("Bokföring: aktiv, serie {} ({} konton)\n", chart->series, chart->accounts.size());
    }
    till.chart_of_accounts = std::move(*chart);

    // 17. Logic flags.
    till.legacy_auto_paper = logic.legacy_auto_paper;
    till.change_fund_carry_over = logic.change_fund_carry_over;
    till.decimal_places = logic.decimal_places;
    if (logic.service_code) till.service_code = *logic.service_code;
    if (logic.change_fund_carry_over) fmt::print("Växelkassa: förs över till nästa period vid Z-rapport.\n");

    // 18. Bindings, keyboard and products.
    till.key_bindings = std::move(settings->bindings);
    till.scancode_map = std::move(settings->keymap.codes);
    till.product_lookup = std::move(products);

    // 19. Value documents.
    till.value_documents = open_value_documents(paths, logic.value_documents, hint);
    present_till_to_register(till, paths);
    // What the journal shows as owed since the last run is asked for now,
    // while the register is fresh in mind.
    till.settle_value_documents();
    std::fflush(stdout);
    return till;
}

}  // namespace tovarn::till_startup
