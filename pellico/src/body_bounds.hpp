#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json_bounded.hpp"

// How many JSON values the body of each route of the printer service may
// hold, beside the bytes its route takes (the router's limit): a body is
// counted before it is read into a tree, and one of more is answered 413.
// (The tree's reader bounds the nesting itself.)
namespace pellico::body_bounds {

// (A layout is counted by the layout reader itself: kMaxLayoutValues.)
// An image job: "type", "data", "feed" and "cut", and room for a few keys more.
inline constexpr std::size_t print_job = 64;
// A feed and cut: "feed" and "cut", and room for a few keys more.
inline constexpr std::size_t feed_cut = 64;
// A logo upload: "type" and "data", and room for a few keys more.
inline constexpr std::size_t asset_upload = 64;
// The settings page's save: the printer's settings file, of some forty keys,
// and a new password.
inline constexpr std::size_t setup_settings = 4096;

// "request body too large: too many values" when `body` holds more than
// `max_values`.
inline std::optional<std::string> too_large(std::string_view body, std::size_t max_values) {
    auto beyond = base::json::too_many_values(body, max_values);
    if (!beyond) return std::nullopt;
    return "request body too large: " + *beyond;
}

}  // namespace pellico::body_bounds
