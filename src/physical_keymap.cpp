#include "src/physical_keymap.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/config_file.hpp"
#include "base/src/decimal.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::physical_keymap {
namespace {

using Json = nlohmann::ordered_json;

// Index i names the physical key with scancode 600 + i.
constexpr std::array<std::string_view, kLastPhysicalKey - kFirstPhysicalKey + 1> kCodeStrings{
    "Digit0",  "Digit1",  "Digit2",  "Digit3",  "Digit4",    "Digit5",    "Digit6",  "Digit7",
    "Digit8",  "Digit9",  "F1",      "F2",      "F3",        "F4",        "F5",      "F6",
    "F7",      "F8",      "F9",      "F10",     "NumpadAdd", "Backspace", "Enter",   "KeyY",
    "KeyN",    "KeyX",    "KeyZ",    "KeyJ",    "KeyK",      "Numpad0",   "Numpad1", "Numpad2",
    "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",   "Numpad8",   "Numpad9",
};

// The keys that name one physical key each, read after PRODGROUPS and the
// digits, in this order (a key named twice keeps the later function).
struct SingleKey {
    const char* name;
    std::uint32_t function_code;
};
constexpr std::array<SingleKey, 9> kSingleKeys{{
    {"SUBTOTAL", 210},
    {"CLEAR", 212},
    {"PAY", 211},
    {"YES", 300},
    {"NO", 301},
    {"X_REPORT", 400},
    {"Z_REPORT", 401},
    {"JOURNAL_PRINT", 402},
    {"RECEIPT", 403},
}};

// The number of a PRODGROUPS key "N<number>": a decimal that fits a signed
// 32-bit integer, with an optional sign.
std::optional<std::int32_t> product_group_key_number(std::string_view key) {
    if (key.empty() || key.front() != 'N') return std::nullopt;
    return base::parse_signed_decimal<std::int32_t>(key.substr(1));
}

class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    base::Result<void, PhysicalKeymapError> product_groups(const Json& groups) {
        if (!groups.is_object()) return error("\"PRODGROUPS\" must be an object");
        for (const auto& [key, value] : groups.items()) {
            const auto number = product_group_key_number(key);
            if (!number)
                return error(
                    fmt::format("PRODGROUPS key {} must look like \"N<number>\"", base::quoted(key)));
            if (*number < 1 || *number > 10) {
                return error(
                    fmt::format("PRODGROUPS.{} out of range - only N1..N10 are meaningful (F1-F10)", key));
            }
            if (!value.is_string()) return error(fmt::format("PRODGROUPS.{} must be a string", key));
            if (auto r = map(value, 100 + static_cast<std::uint32_t>(*number)); !r) return r;
        }
        return {};
    }

    // A top-level key naming one physical key, when present.
    base::Result<void, PhysicalKeymapError> single(const Json& root, const std::string& key,
                                                   std::uint32_t function_code) {
        const auto it = root.find(key);
        if (it == root.end()) return {};
        if (!it->is_string()) return error(fmt::format("{} must be a string", base::quoted(key)));
        return map(*it, function_code);
    }

    PhysicalKeymap take() { return std::move(keymap_); }

private:
    base::Result<void, PhysicalKeymapError> map(const Json& code, std::uint32_t function_code) {
        const auto& text = code.get_ref<const std::string&>();
        const auto scancode = code_string_to_physical_key(text);
        if (!scancode) return error(fmt::format("unrecognized KeyboardEvent.code {}", base::quoted(text)));
        keymap_.codes[*scancode] = function_code;
        return {};
    }

    base::Unexpected<PhysicalKeymapError> error(std::string_view message) const {
        return base::fail(PhysicalKeymapError{base::config_error(path_, message)});
    }

    std::string path_;
    PhysicalKeymap keymap_;
};

}  // namespace

std::optional<std::uint32_t> code_string_to_physical_key(std::string_view code) {
    for (std::size_t i = 0; i < kCodeStrings.size(); ++i) {
        if (kCodeStrings[i] == code) return kFirstPhysicalKey + static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

base::Result<PhysicalKeymap, PhysicalKeymapError> PhysicalKeymap::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return PhysicalKeymap{};
        return base::fail(PhysicalKeymapError{parsed.error().message});
    }
    // Key order matters for PRODGROUPS, whose entries are taken as listed.
    const Json root = base::json::to_plain(*parsed);
    if (!root.is_object()) return PhysicalKeymap{};
    Reader reader(path.string());
    if (const auto groups = root.find("PRODGROUPS"); groups != root.end()) {
        if (auto r = reader.product_groups(*groups); !r) return base::fail(std::move(r).error());
    }
    for (std::uint32_t digit = 0; digit <= 9; ++digit) {
        for (const char* suffix : {"", "_NUMPAD"}) {
            if (auto r = reader.single(root, fmt::format("TENKEY{}{}", digit, suffix), 200 + digit); !r) {
                return base::fail(std::move(r).error());
            }
        }
    }
    for (const auto& key : kSingleKeys) {
        if (auto r = reader.single(root, key.name, key.function_code); !r)
            return base::fail(std::move(r).error());
    }
    return reader.take();
}

std::uint32_t PhysicalKeymap::translate(std::uint32_t scancode) const {
    const auto it = codes.find(scancode);
    return it == codes.end() ? scancode : it->second;
}

}  // namespace tovarn::physical_keymap
