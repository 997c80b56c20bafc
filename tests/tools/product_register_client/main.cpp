// A till's HTTP product register client, driven from the command line, so
// that the end-to-end scripts can use it from another machine.
//
//   product_register_client <base> list           every product, one JSON object to a line
//   product_register_client <base> barcode <code> the product as JSON, or "none"
//   product_register_client <base> create <file>  the product JSON in <file>; prints "created"
//   product_register_client <base> delete <sku>   prints "deleted"
//
// A failure prints the client's text on standard output and exits with 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "src/product_lookup_http.hpp"

namespace {

using tovarn::product::Product;

int usage() {
    std::fputs("usage: product_register_client <base> list | barcode <code> | create <file> | delete <sku>\n",
               stderr);
    return 2;
}

int failed(const std::string& message) {
    std::printf("%s\n", message.c_str());
    return 1;
}

void print(const Product& product) {
    std::printf("%s\n", base::compact_json(tovarn::product::product_to_json(product)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view operation = argv[2];
    auto lookup = tovarn::product_lookup_http::HttpProductLookup::new_(argv[1]);
    if (!lookup) return failed(lookup.error());

    if (operation == "list" && argc == 3) {
        const auto products = lookup->list();
        if (!products) return failed(products.error().message);
        for (const Product& product : *products) print(product);
        return 0;
    }
    if (argc != 4) return usage();
    if (operation == "barcode") {
        const auto found = lookup->find_by_barcode(argv[3]);
        if (!found) return failed(found.error().message);
        if (*found) {
            print(**found);
        } else {
            std::puts("none");
        }
        return 0;
    }
    if (operation == "create") {
        const auto text = base::read_text_file(argv[3]);
        if (!text) return failed(std::string(argv[3]) + ": " + text.error().message);
        const auto value = base::json::parse(*text);
        if (!value) return failed(std::string(argv[3]) + ": " + value.error());
        const auto product = tovarn::product::json_to_product(*value);
        if (!product) return failed(std::string(argv[3]) + ": " + product.error());
        if (auto created = lookup->create(*product); !created) return failed(created.error().message);
        std::puts("created");
        return 0;
    }
    if (operation == "delete") {
        if (auto deleted = lookup->delete_(argv[3]); !deleted) return failed(deleted.error().message);
        std::puts("deleted");
        return 0;
    }
    return usage();
}
