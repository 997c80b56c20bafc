// Any bytes as each settings file of the data directory's config/ folder (a
// file a person edited): every loader reads it or refuses it with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "src/card_payment_config.hpp"
#include "src/cleancash_config.hpp"
#include "src/company_info.hpp"
#include "src/control_unit.hpp"
#include "src/extended_product_groups.hpp"
#include "src/item_area_grid.hpp"
#include "src/key_bindings.hpp"
#include "src/logic_settings.hpp"
#include "src/panel_layout.hpp"
#include "src/physical_keymap.hpp"
#include "src/printer_service_config.hpp"
#include "src/receipt_logo.hpp"
#include "src/vat_rates.hpp"

namespace {

// One file for every input of this process, rewritten each time.
const std::filesystem::path& settings_file() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("config_fuzz." + std::to_string(::getpid()) + ".json");
    static const int removed_at_exit = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    });
    (void)removed_at_exit;
    return path;
}

template <typename Loaded>
void refused_with_a_message(const Loaded& loaded) {
    if (!loaded && loaded.error().message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovarn;
    const auto& path = settings_file();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    refused_with_a_message(card_payment_config::CardPaymentConfig::load(path));
    refused_with_a_message(cleancash_config::CleanCashConfig::load(path));
    refused_with_a_message(company_info::CompanyInfo::load(path));
    refused_with_a_message(control_unit::ControlUnit::load(path));
    refused_with_a_message(item_area_grid::ItemAreaGrid::load(path));
    refused_with_a_message(key_bindings::KeyBindings::load(path));
    refused_with_a_message(logic_settings::LogicSettings::load(path));
    refused_with_a_message(panel_layout::PanelLayout::load(path));
    refused_with_a_message(physical_keymap::PhysicalKeymap::load(path));
    refused_with_a_message(printer_service_config::PrinterServiceConfig::load(path));
    refused_with_a_message(receipt_logo::ReceiptLogoConfig::load(path));
    refused_with_a_message(extended_product_groups::load(path, vat_rates::VatRates::default_()));
    if (const auto rates = vat_rates::VatRates::load(path); rates) {
        refused_with_a_message(extended_product_groups::load(path, *rates));
    } else if (rates.error().empty()) {
        std::abort();
    }
    return 0;
}
