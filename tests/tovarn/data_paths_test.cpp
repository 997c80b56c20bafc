#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/data_paths.hpp"

namespace {

using tovarn::data_paths::DataPaths;

TEST(data_paths, every_path_lies_in_the_data_directory_or_its_config_folder) {
    const auto p = DataPaths::from_data_dir(".");
    EXPECT_EQ(p.data_dir, ".");
    EXPECT_EQ(p.journal_dir, "./journal");
    EXPECT_EQ(p.counters_db_path, "./counters.db");
    EXPECT_EQ(p.products_db_path, "./products.db");
    EXPECT_EQ(p.values_db_path, "./values.db");
    EXPECT_EQ(p.card_terminals_seen_path, "./card_terminals_seen.json");
    EXPECT_EQ(p.card_payment_path, "./config/card_payment.json");
    EXPECT_EQ(p.till_key_path, "./config/kassanyckel.txt");
    EXPECT_EQ(p.setup_password_path, "./config/sandrel_losen.txt");
    EXPECT_EQ(p.button_images_dir, "./config/button_images");
    EXPECT_EQ(p.panel_positions_path, "./config/panel_positions.json");
    EXPECT_EQ(p.function_concepts_path, "./config/function_concepts.json");
    EXPECT_EQ(p.web_client_dir, "./web_client");
    EXPECT_EQ(p.web_client_setup_dir, "./web_client_setup");
}

TEST(data_paths, the_directory_is_joined_as_given_never_normalised) {
    EXPECT_EQ(DataPaths::from_data_dir("/srv/kassa/").logic_settings_path, "/srv/kassa/config/logic_settings.json");
    EXPECT_EQ(DataPaths::from_data_dir("data/../x").journal_dir, "data/../x/journal");
    EXPECT_EQ(DataPaths::from_data_dir("").journal_dir, "journal");
    EXPECT_EQ(DataPaths::from_data_dir("").vat_rates_path, "config/vat_rates.json");
    // Nothing is checked on disk.
    EXPECT_EQ(DataPaths::from_data_dir("/does/not/exist").counters_db_path, "/does/not/exist/counters.db");
}

TEST(data_paths, startup_view_gives_the_fifteen_paths_in_order) {
    const auto p = DataPaths::from_data_dir("D");
    const auto s = p.startup();
    const std::vector<std::string> got = {
        s.journal_dir,         s.counters_db_path,  s.control_unit_path,      s.printer_service_path,
        s.logic_settings_path, s.company_info_path, s.receipt_logo_path,      s.chart_of_accounts_path,
        s.cleancash_path,      s.key_bindings_path, s.extended_product_groups_path, s.vat_rates_path,
        s.web_keymap_path,     s.products_db_path,  s.values_db_path,
    };
    const std::vector<std::string> want = {
        "D/journal",
        "D/counters.db",
        "D/config/control_unit.json",
        "D/config/printer_service.json",
        "D/config/logic_settings.json",
        "D/config/company_info.json",
        "D/config/receipt_logo.json",
        "D/config/chart_of_accounts.json",
        "D/config/cleancash.json",
        "D/config/key_bindings.json",
        "D/config/extended_product_groups.json",
        "D/config/vat_rates.json",
        "D/config/web_keymap.json",
        "D/products.db",
        "D/values.db",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(&s.journal_dir, &p.journal_dir);  // borrowed, not copied
}

}  // namespace
