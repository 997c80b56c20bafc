#pragma once

#include <cstdint>

#include "src/http_util.hpp"

// What each route of the setup program takes of a body: its bytes, and the
// nesting and number of JSON values a page of this program ever posts to it,
// with room to spare. Beyond them a body is answered 413 before it is held.
namespace sandrel::body_bounds {

using tovarn::http_util::BodyBounds;

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;

// The most product groups a list may hold, each with every key a group has
// and one more: group numbers run to 999999, but a till's keys, reports and
// registers are made for some hundreds.
inline constexpr std::uint64_t kMaxProductGroups = 10'000;

struct Routes {
    BodyBounds product;         // one product and its barcodes
    BodyBounds product_groups;  // the whole list of groups
    BodyBounds settings;        // a settings file: card payment, VAT rates, function concepts
    BodyBounds chart_of_accounts;
    BodyBounds logo_settings;
    BodyBounds logo_upload;  // a picture in Base64, no larger than the printer service stores
    BodyBounds button_image;  // a picture in Base64; the editor names the size of one above 1 MiB
    BodyBounds grid_edit;
    BodyBounds panel_edit;
    BodyBounds value_document;
};

inline constexpr Routes kRoutes{
    .product = {1 * kMiB, {8, 10'000}},
    .product_groups = {4 * kMiB, {8, 2 + kMaxProductGroups * 12}},
    .settings = {1 * kMiB, {16, 20'000}},
    .chart_of_accounts = {4 * kMiB, {8, 100'000}},
    .logo_settings = {64 * kKiB, {8, 1'000}},
    .logo_upload = {4 * kMiB, {8, 64}},
    .button_image = {4 * kMiB, {8, 64}},
    .grid_edit = {1 * kMiB, {16, 10'000}},
    .panel_edit = {1 * kMiB, {16, 10'000}},
    .value_document = {64 * kKiB, {8, 1'000}},
};

}  // namespace sandrel::body_bounds
