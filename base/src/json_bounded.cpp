#include "base/src/json_bounded.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base::json {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;  // the ordered object's own vector, appended to without a lookup

// Up to this many members a key is looked for among them; beyond it a set of
// the keys seen does the looking.
constexpr std::size_t kScannedMembers = 16;

// nlohmann's SAX interface: every event adds to the innermost open container.
class Builder {
  public:
    explicit Builder(const Bounds& bounds) : bounds_(bounds) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)); }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& key) {
        Open& top = open_.back();
        auto& members = static_cast<Members&>(top.value->get_ref<Json::object_t&>());
        bool seen = false;
        if (top.keys) {
            seen = !top.keys->insert(key).second;
        } else {
            seen = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
            if (!seen && members.size() + 1 > kScannedMembers) {
                top.keys = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& m : members) top.keys->insert(m.first);
                top.keys->insert(key);
            }
        }
        if (seen) return fail(fmt::format("duplicate key `{}`", key));
        key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(e.what());
    }

    Result<Json, std::string> result() && {
        if (!error_.empty()) return base::fail(std::move(error_));
        return std::move(root_);
    }

  private:
    struct Open {
        Json* value;
        std::unique_ptr<std::unordered_set<std::string>> keys;  // once the object is too long to scan
    };

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // Where the new value went. Only the innermost container grows, so the
    // places of those around it stay put.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = static_cast<Members&>(top.get_ref<Json::object_t&>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool add(Json value) {
        if (++values_ > bounds_.max_values) return fail("too many values");
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (open_.size() >= bounds_.max_depth) return fail("recursion limit exceeded");
        if (++values_ > bounds_.max_values) return fail("too many values");
        open_.push_back(Open{place(std::move(container)), nullptr});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Bounds bounds_;
    Json root_;
    std::vector<Open> open_;
    std::string key_;
    std::size_t values_ = 0;
    std::string error_;
};

}  // namespace

Result<Json, std::string> parse_bounded(std::string_view text, const Bounds& bounds) {
    Builder builder(bounds);
    const bool ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!ok) {
        auto result = std::move(builder).result();
        if (!result) return result;
        return base::fail(std::string("invalid JSON"));
    }
    return std::move(builder).result();
}

}  // namespace base::json
