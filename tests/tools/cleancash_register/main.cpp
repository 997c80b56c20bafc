// Registers one fixed receipt with the control unit at URL, as the till's
// payment does, and prints "{unit id} {control code}"; on failure prints the
// verifier's text to standard error and exits 1.

#include <cstdio>

#include <fmt/format.h>

#include "src/cleancash_client.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: cleancash_register URL\n", stderr);
        return 2;
    }
    using namespace tovarn::cleancash_client;
    SaleRequest sale;
    sale.date_time = "202612161200";
    sale.receipt_number = "1";
    sale.register_id = "KASSA1";
    sale.organisation_number = "5566778899";
    sale.receipt_type = "normal";
    sale.total_minor = 12500;
    sale.vat = {{0.25, 2500}};
    const auto verified = default_verifier(argv[1])(sale);
    if (!verified) {
        fmt::print(stderr, "{}\n", verified.error());
        return 1;
    }
    fmt::print("{} {}\n", verified->control_unit_id, verified->control_code);
    return 0;
}
