#include "src/bin/sandrel/produkter.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/src/config_file.hpp"
#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"
#include "src/bin/sandrel/body_bounds.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/bin/sandrel/period_sales.hpp"
#include "src/extended_product_groups.hpp"
#include "src/key_bindings.hpp"
#include "src/product_lookup_sqlite.hpp"

namespace sandrel::produkter {
namespace {

namespace http_util = tovarn::http_util;
namespace groups_file = tovarn::extended_product_groups;
using Json = nlohmann::ordered_json;
using base::json::Value;
using tovarn::product::Product;
using tovarn::product_group::ProductGroup;
using tovarn::product_lookup_sqlite::SqliteProductLookup;
using tovarn::vat_rates::VatRates;

constexpr std::string_view kProducts = "/products";
constexpr std::string_view kBarcodePrefix = "barcode/";

void write_product(int fd, const Product& product) {
    http_util::write_json(fd, tovarn::product::product_to_json(product));
}

// The array is written product by product, so a large register never stands
// in memory as one JSON tree.
void write_list(int fd, const SqliteProductLookup& register_) {
    const auto products = register_.list();
    if (!products) return http_util::write_error(fd, 500, products.error().message);
    std::string body = R"({"products":[)";
    for (const Product& product : *products) {
        if (&product != &products->front()) body += ',';
        body += base::compact_json(tovarn::product::product_to_json(product));
    }
    body += "]}";
    (void)http_util::write_response(fd, 200, "application/json", body);
}

void write_found(int fd, const tovarn::product::LookupResult<std::optional<Product>>& found,
                 const std::string& not_found) {
    if (!found) return http_util::write_error(fd, 500, found.error().message);
    if (!*found) return http_util::write_error(fd, 404, not_found);
    write_product(fd, **found);
}

void save_product(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                  const SqliteProductLookup& register_, const tovarn::data_paths::DataPaths& paths) {
    const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.product);
    if (!body) return http_util::write_error(fd, body.error().status, body.error().message);
    const auto value = base::json::from_plain(*body);
    if (!value) return http_util::write_error(fd, 400, value.error());
    auto posted = tovarn::product::json_to_product(*value);
    if (!posted) return http_util::write_error(fd, 400, posted.error());
    Product product = std::move(posted).value();

    const auto rates = VatRates::load(paths.vat_rates_path);
    if (!rates) return http_util::write_error(fd, 500, rates.error());
    const auto groups = groups_file::load(paths.extended_product_groups_path, *rates);
    if (!groups) return http_util::write_error(fd, 500, groups.error().message);
    const auto group = std::find_if(groups->begin(), groups->end(), [&](const ProductGroup& g) {
        return g.number == product.product_group_number;
    });
    if (group == groups->end()) {
        return http_util::write_error(
            fd, 400, fmt::format("no product group with number {}", product.product_group_number));
    }
    if (std::isnan(product.vat_rate)) product.vat_rate = group->vat_rate;
    if (auto valid = product.validate(); !valid) return http_util::write_error(fd, 400, valid.error());
    // A rate the shop has not set up would reach the control unit as it
    // stands: 25 meant as 25 % is 2500 %.
    if (!rates->has_fraction(product.vat_rate)) {
        return http_util::write_error(fd, 400,
                                      fmt::format("vat_rate {} is not one of the rates in vat_rates.json: {}",
                                                  product.vat_rate, rates->fractions_text()));
    }

    // The barcode check, the lookup and the write are separate statements:
    // another editor's write must not slip in between them.
    const std::lock_guard lock(editor_lock);
    for (const std::string& barcode : product.barcodes) {
        const auto owner = register_.find_by_barcode(barcode);
        if (!owner) return http_util::write_error(fd, 500, owner.error().message);
        if (*owner && (*owner)->sku != product.sku) {
            return http_util::write_error(fd, 400,
                                          "barcode " + base::quoted(barcode) +
                                              " already belongs to product " + base::quoted((*owner)->sku));
        }
    }
    const auto existing = register_.find_by_sku(product.sku);
    if (!existing) return http_util::write_error(fd, 500, existing.error().message);
    const auto written = *existing ? register_.update(product) : register_.create(product);
    if (!written) return http_util::write_error(fd, 500, written.error().message);
    write_product(fd, product);
}

void delete_product(int fd, const SqliteProductLookup& register_, std::string_view sku) {
    const std::lock_guard lock(editor_lock);
    const auto deleted = register_.delete_(sku);
    if (!deleted) return http_util::write_error(fd, 404, deleted.error().message);
    http_util::write_json(fd, Json{{"ok", true}});
}

void products(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
              const std::optional<std::string>& sub_path, const tovarn::data_paths::DataPaths& paths) {
    const auto register_ = SqliteProductLookup::open(paths.products_db_path);
    if (!register_) return http_util::write_error(fd, 500, register_.error().message);
    if (head.method == "GET") {
        if (!sub_path) return write_list(fd, *register_);
        if (sub_path->starts_with(kBarcodePrefix)) {
            const std::string_view barcode = std::string_view(*sub_path).substr(kBarcodePrefix.size());
            return write_found(fd, register_->find_by_barcode(barcode),
                               "ingen vara med streckkod " + base::quoted(barcode));
        }
        return write_found(fd, register_->find_by_sku(*sub_path),
                           "no product with sku " + base::quoted(*sub_path));
    }
    if (head.method == "DELETE" && sub_path) return delete_product(fd, *register_, *sub_path);
    if (head.method == "POST" && !sub_path) return save_product(fd, reader, head, *register_, paths);
    http_util::write_error(fd, 405, "unsupported method for /products");
}

void write_groups(int fd, const std::vector<ProductGroup>& groups) {
    Json list = Json::array();
    for (const ProductGroup& group : groups) list.push_back(group_to_json(group));
    http_util::write_json(fd, Json{{"groups", std::move(list)}});
}

void list_groups(int fd, const tovarn::data_paths::DataPaths& paths) {
    const auto rates = VatRates::load(paths.vat_rates_path);
    if (!rates) return http_util::write_error(fd, 500, rates.error());
    const auto groups = groups_file::load(paths.extended_product_groups_path, *rates);
    if (!groups) return http_util::write_error(fd, 500, groups.error().message);
    write_groups(fd, *groups);
}

struct Refusal {
    int status = 0;
    std::string message;
};

// What still sells on a group: the article numbers of its products (the
// first kMaxNamed quoted) and the key bindings of its group key.
std::optional<std::string> uses_of(std::int32_t group, const std::vector<Product>& products,
                                   const tovarn::key_bindings::KeyBindings& bindings) {
    constexpr std::size_t kMaxNamed = 10;
    std::vector<std::string> named;
    std::size_t count = 0;
    for (const Product& product : products) {
        if (product.product_group_number != group) continue;
        if (++count <= kMaxNamed) named.push_back(base::quoted(product.sku));
    }
    const auto keys = std::count_if(bindings.bindings.begin(), bindings.bindings.end(), [&](const auto& b) {
        const auto* literal = b.payload ? std::get_if<tovarn::key_bindings::Literal>(&*b.payload) : nullptr;
        return b.function == tovarn::key_bindings::BoundFunction::Vgrp && literal != nullptr &&
               literal->value == group;
    });
    if (count == 0 && keys == 0) return std::nullopt;
    std::vector<std::string> parts;
    if (count > 0) {
        parts.push_back(fmt::format("products {}{}", fmt::join(named, ", "),
                                    count > kMaxNamed ? fmt::format(" and {} more", count - kMaxNamed) : ""));
    }
    if (keys > 0) parts.push_back(fmt::format("{} key binding{}", keys, keys == 1 ? "" : "s"));
    return fmt::format("product group {} is still used by {} - move them to another group first", group,
                       fmt::join(parts, " and "));
}

// A group left out of the posted list must not go while a product or a
// group key still sells on it: the till would sell in a group it does not
// know, and the sale would fall out of its reports.
std::optional<Refusal> refuse_removal(const std::vector<ProductGroup>& posted, const VatRates& rates,
                                      const tovarn::data_paths::DataPaths& paths) {
    const auto current = groups_file::load(paths.extended_product_groups_path, rates);
    if (!current) return Refusal{500, current.error().message};
    std::vector<std::int32_t> removed;
    for (const ProductGroup& group : *current) {
        const bool kept = std::any_of(posted.begin(), posted.end(),
                                      [&](const ProductGroup& g) { return g.number == group.number; });
        if (!kept) removed.push_back(group.number);
    }
    if (removed.empty()) return std::nullopt;
    const auto register_ = SqliteProductLookup::open(paths.products_db_path);
    if (!register_) return Refusal{500, register_.error().message};
    const auto products = register_->list();
    if (!products) return Refusal{500, products.error().message};
    const auto bindings = tovarn::key_bindings::KeyBindings::load(paths.key_bindings_path);
    if (!bindings) return Refusal{500, bindings.error().message};
    for (const std::int32_t group : removed) {
        if (auto used = uses_of(group, *products, *bindings)) return Refusal{409, std::move(*used)};
    }
    // Nor while the open period has sold on it: that period's Z report has
    // still to show the group's sales.
    const auto sold = period_sales::groups_sold_in_open_period(paths.journal_dir);
    for (const ProductGroup& group : *current) {
        if (std::find(removed.begin(), removed.end(), group.number) == removed.end()) continue;
        if (!sold.groups.contains(group.number)) continue;
        return Refusal{409, fmt::format("product group {} {} has sales in the open period (Z {}) - remove it after "
                                        "that period's Z report",
                                        group.number, base::quoted(group.name), sold.period)};
    }
    return std::nullopt;
}

void replace_groups(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                    const tovarn::data_paths::DataPaths& paths) {
    const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.product_groups);
    if (!body) return http_util::write_error(fd, body.error().status, body.error().message);
    const auto parsed = base::json::from_plain(*body);
    if (!parsed) return http_util::write_error(fd, 400, parsed.error());
    const Value* posted = parsed->is_object() ? parsed->find("groups") : nullptr;
    if (posted == nullptr || posted->kind != Value::Kind::Array) {
        return http_util::write_error(fd, 400, "missing or non-array groups");
    }
    if (posted->items.size() > body_bounds::kMaxProductGroups) {
        return http_util::write_error(
            fd, 413, fmt::format("body too large: more than {} product groups", body_bounds::kMaxProductGroups));
    }
    const auto rates = VatRates::load(paths.vat_rates_path);
    if (!rates) return http_util::write_error(fd, 500, rates.error());
    std::vector<ProductGroup> groups;
    for (const Value& element : posted->items) {
        auto group = json_to_group(element, *rates);
        if (!group) return http_util::write_error(fd, 400, group.error());
        const bool seen = std::any_of(groups.begin(), groups.end(),
                                      [&](const ProductGroup& g) { return g.number == group->number; });
        if (seen)
            return http_util::write_error(fd, 400,
                                          fmt::format("duplicate product group number {}", group->number));
        groups.push_back(std::move(group).value());
    }
    {
        const std::lock_guard lock(editor_lock);
        if (auto refused = refuse_removal(groups, *rates, paths)) {
            return http_util::write_error(fd, refused->status, refused->message);
        }
        if (auto saved = groups_file::save(paths.extended_product_groups_path, groups); !saved) {
            return http_util::write_error(fd, 500, saved.error().message);
        }
    }
    write_groups(fd, groups);
}

// The part of a /products target after "/products/", decoded; none for the
// bare list target, none at all when the target is not a product route.
std::optional<std::optional<std::string>> product_sub_path(std::string_view target) {
    if (target == kProducts) return std::optional<std::string>();
    if (!target.starts_with(std::string(kProducts) + "/")) return std::nullopt;
    return std::optional<std::string>(http_util::percent_decode(target.substr(kProducts.size() + 1)));
}

}  // namespace

base::Result<ProductGroup, std::string> json_to_group(const Value& value, const VatRates& rates) {
    const Value* number_key = value.find("number");
    const auto number = number_key != nullptr ? number_key->int64() : std::nullopt;
    if (!number) return base::fail(std::string(R"(each group needs an integer "number")"));
    const Value* name = value.find("name");
    if (name == nullptr || name->kind != Value::Kind::String) {
        return base::fail(std::string(R"(each group needs a string "name")"));
    }
    Value first_row;
    first_row.kind = Value::Kind::Integer;
    first_row.magnitude = 1;
    const Value* given = value.find("vat_rate_index");
    const Value& index = given != nullptr && given->kind == Value::Kind::Integer ? *given : first_row;
    const auto row = groups_file::vat_row(index, rates);
    if (!row) {
        return base::fail(fmt::format("vat_rate_index {} is not a row in vat_rates.json",
                                      groups_file::integer_text(index)));
    }
    return groups_file::group_with_defaults(value, *number, name->text, row->fraction, row->index);
}

Json group_to_json(const ProductGroup& group) {
    const Json file_form = groups_file::group_to_file_json(group);
    Json json;
    for (const auto& [key, field] : file_form.items()) {
        json[key] = field;
        if (key == "vat_rate_index") json["vat_rate"] = base::json::finite_or_null(group.vat_rate);
    }
    return json;
}

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader& reader,
           const http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    const int fd = connection.fd();
    if (const auto sub_path = product_sub_path(head.path)) {
        products(fd, reader, head, *sub_path, paths);
        return true;
    }
    if (head.path != "/product_groups") return false;
    if (head.method == "GET") {
        list_groups(fd, paths);
    } else if (head.method == "POST") {
        replace_groups(fd, reader, head, paths);
    } else {
        return false;
    }
    return true;
}

}  // namespace sandrel::produkter
