#pragma once

#include <filesystem>

namespace tovarn::data_paths {

using std::filesystem::path;

// The 15 paths the till thread builds the till from, borrowed from one DataPaths,
// which must outlive the view.
struct StartupPaths {
    const path& journal_dir;
    const path& counters_db_path;
    const path& control_unit_path;
    const path& printer_service_path;
    const path& logic_settings_path;
    const path& company_info_path;
    const path& receipt_logo_path;
    const path& chart_of_accounts_path;
    const path& cleancash_path;
    const path& key_bindings_path;
    const path& extended_product_groups_path;
    const path& vat_rates_path;
    const path& web_keymap_path;
    const path& products_db_path;
    const path& values_db_path;
};

// Every path of a data directory, fixed here once so that the till program and
// the setup program find the same files. Building it touches nothing on disk.
struct DataPaths {
    path data_dir;
    path journal_dir;
    path counters_db_path;
    path products_db_path;
    path values_db_path;
    path till_key_path;
    path setup_password_path;
    path button_images_dir;
    path card_terminals_seen_path;
    path control_unit_path;
    path logic_settings_path;
    path company_info_path;
    path cleancash_path;
    path printer_service_path;
    path receipt_logo_path;
    path chart_of_accounts_path;
    path key_bindings_path;
    path web_keymap_path;
    path extended_product_groups_path;
    path vat_rates_path;
    path panel_layout_path;
    path panel_positions_path;
    path item_area_grid_path;
    path function_concepts_path;
    path card_payment_path;
    path web_client_dir;
    path web_client_setup_dir;

    static DataPaths from_data_dir(const path& data_dir);
    StartupPaths startup() const;
};

}  // namespace tovarn::data_paths
