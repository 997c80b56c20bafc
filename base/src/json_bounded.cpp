#include "base/src/json_bounded.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/src/json_strict.hpp"

namespace base::json {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;  // the ordered object's own vector, appended to without a lookup

// Up to this many members a key is looked for among them; beyond it a set of
// the keys seen does the looking.
constexpr std::size_t kScannedMembers = 16;

constexpr const char* kTooDeep = "recursion limit exceeded";
constexpr const char* kTooMany = "too many values";

// What has been read so far against the bounds.
class Tally {
  public:
    explicit Tally(const Bounds& bounds) : bounds_(bounds) {}

    // Whether a container begun now would nest too deep.
    bool too_deep() const { return depth_ >= bounds_.max_depth; }
    // Counts the value begun now: whether it is one too many.
    bool too_many() { return ++values_ > bounds_.max_values; }
    void open() { ++depth_; }
    void close() { --depth_; }

  private:
    Bounds bounds_;
    std::size_t values_ = 0;
    std::size_t depth_ = 0;
};

// nlohmann's SAX interface, counting only: `beyond` is set once the text holds
// too many values. The count stops where the strict reader stops for nesting.
class Counter {
  public:
    explicit Counter(std::size_t max_values) : tally_(Bounds{kMaxNesting, max_values}) {}

    bool null() { return add(); }
    bool boolean(bool) { return add(); }
    bool number_integer(Json::number_integer_t) { return add(); }
    bool number_unsigned(Json::number_unsigned_t) { return add(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return add(); }
    bool string(Json::string_t&) { return add(); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t&) { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<std::string> beyond;

  private:
    bool add() {
        if (!tally_.too_many()) return true;
        beyond = kTooMany;
        return false;
    }
    bool open() {
        if (tally_.too_deep() || !add()) return false;
        tally_.open();
        return true;
    }
    bool close() {
        tally_.close();
        return true;
    }

    Tally tally_;
};

// nlohmann's SAX interface: every event adds to the innermost open container.
class Builder {
  public:
    explicit Builder(const Bounds& bounds) : tally_(bounds) {}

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

    Result<Json, ReadError> result() && {
        if (!error_.message.empty()) return base::fail(std::move(error_));
        return std::move(root_);
    }

  private:
    struct Open {
        Json* value;
        std::unique_ptr<std::unordered_set<std::string>> keys;  // once the object is too long to scan
    };

    bool fail(std::string message, bool beyond_bounds = false) {
        if (error_.message.empty()) error_ = ReadError{std::move(message), beyond_bounds};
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
        if (tally_.too_many()) return fail(kTooMany, true);
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (tally_.too_deep()) return fail(kTooDeep);
        if (tally_.too_many()) return fail(kTooMany, true);
        tally_.open();
        open_.push_back(Open{place(std::move(container)), nullptr});
        return true;
    }

    bool close() {
        tally_.close();
        open_.pop_back();
        return true;
    }

    Tally tally_;
    Json root_;
    std::vector<Open> open_;
    std::string key_;
    ReadError error_;
};

}  // namespace

Result<Json, ReadError> parse_bounded(std::string_view text, const Bounds& bounds) {
    Builder builder(bounds);
    const bool ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!ok) {
        auto result = std::move(builder).result();
        if (!result) return result;
        return base::fail(ReadError{"invalid JSON"});
    }
    return std::move(builder).result();
}

std::optional<std::string> too_many_values(std::string_view text, std::size_t max_values) {
    Counter counter(max_values);
    Json::sax_parse(text, &counter, nlohmann::json::input_format_t::json, /*strict=*/true);
    return std::move(counter.beyond);
}

}  // namespace base::json
