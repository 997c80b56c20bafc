#include "src/data_paths.hpp"

namespace tovarn::data_paths {

DataPaths DataPaths::from_data_dir(const path& data_dir) {
    const path config = data_dir / "config";
    return DataPaths{
        .data_dir = data_dir,
        .journal_dir = data_dir / "journal",
        .counters_db_path = data_dir / "counters.db",
        .products_db_path = data_dir / "products.db",
        .values_db_path = data_dir / "values.db",
        .till_key_path = config / "kassanyckel.txt",
        .setup_password_path = config / "sandrel_losen.txt",
        .button_images_dir = config / "button_images",
        .card_terminals_seen_path = data_dir / "card_terminals_seen.json",
        .control_unit_path = config / "control_unit.json",
        .logic_settings_path = config / "logic_settings.json",
        .company_info_path = config / "company_info.json",
        .cleancash_path = config / "cleancash.json",
        .printer_service_path = config / "printer_service.json",
        .receipt_logo_path = config / "receipt_logo.json",
        .chart_of_accounts_path = config / "chart_of_accounts.json",
        .key_bindings_path = config / "key_bindings.json",
        .web_keymap_path = config / "web_keymap.json",
        .extended_product_groups_path = config / "extended_product_groups.json",
        .vat_rates_path = config / "vat_rates.json",
        .panel_layout_path = config / "panel_layout.json",
        .panel_positions_path = config / "panel_positions.json",
        .item_area_grid_path = config / "item_area_grid.json",
        .function_concepts_path = config / "function_concepts.json",
        .card_payment_path = config / "card_payment.json",
        .web_client_dir = data_dir / "web_client",
        .web_client_setup_dir = data_dir / "web_client_setup",
    };
}

StartupPaths DataPaths::startup() const {
    return StartupPaths{
        journal_dir,         counters_db_path,          control_unit_path,       printer_service_path,
        logic_settings_path, company_info_path,         receipt_logo_path,       chart_of_accounts_path,
        cleancash_path,      key_bindings_path,         extended_product_groups_path, vat_rates_path,
        web_keymap_path,     products_db_path,          values_db_path,
    };
}

}  // namespace tovarn::data_paths
