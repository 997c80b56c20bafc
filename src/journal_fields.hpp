#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/receipt.hpp"

// Reading the data of journal lines that may have been written by an older
// till or mended by hand: every value is taken only when it has the kind it
// should have, and otherwise reads as absent.
namespace tovarn::journal_fields {

// The value under `key`, or none.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
// A JSON integer that fits 64 signed bits.
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key);
// Checked at full width, so that 4294967297 is not taken as 1.
std::optional<std::int32_t> integer32(const nlohmann::json& object, const char* key);
std::optional<std::string> text(const nlohmann::json& object, const char* key);
std::optional<bool> boolean(const nlohmann::json& object, const char* key);
// Any JSON number, integers included.
std::optional<double> number(const nlohmann::json& object, const char* key);

// The top-level members of one journal line as nlohmann's parser keeps them
// (the last of a key written twice), with nested values only as "something
// else". The texts point into the line or the parse they came from.
class Fields {
  public:
    struct Value {
        enum class Kind { Other, Boolean, Signed, Unsigned, Float, Text } kind = Kind::Other;
        bool boolean = false;
        std::int64_t signed_integer = 0;
        std::uint64_t unsigned_integer = 0;
        double floating = 0;
        std::string_view text;

        bool operator==(const Value&) const = default;
    };

    // A new member, to be filled in place; a key added again reads with its
    // later value, as a second key does in parsing.
    Value& add(std::string_view key) {
        if (members_.size() < kTagged) tags_[members_.size()] = tag_of(key);
        auto& member = members_.emplace_back();
        member.first = key;
        return member.second;
    }
    // Always inlined: the callers' keys are literals, whose tag and length
    // are then known when compiling.
    [[gnu::always_inline]] const Value* find(std::string_view key) const {
        if (members_.size() > kTagged) return find_among_all(key);
        // From the last: of a key written twice, the later value is the one kept.
        for (std::uint32_t same = same_tags(tag_of(key)); same != 0;) {
            const int at = 31 - std::countl_zero(same);
            if (members_[at].first == key) return &members_[at].second;
            same &= ~(std::uint32_t{1} << at);
        }
        return nullptr;
    }
    void clear() { members_.clear(); }
    bool operator==(const Fields& other) const;

  private:
    // The first members' keys each have a tag, made of their length and
    // three of their bytes, which a search compares sixteen at a time before
    // it compares any key. As the keys asked for are mostly literals, their
    // tags are reckoned when compiling.
    static constexpr std::size_t kTagged = 16;
    static constexpr std::uint8_t tag_of(std::string_view key) {
        if (key.empty()) return 0;
        const std::uint64_t word = std::uint64_t{key.size()} << 24 | std::uint64_t{std::uint8_t(key.front())} << 16 |
                                   std::uint64_t{std::uint8_t(key[key.size() / 2])} << 8 | std::uint8_t(key.back());
        return static_cast<std::uint8_t>((word * 0xabf2be498c163d61) >> 56);
    }
    // A bit for each tagged member whose tag is `tag`.
    std::uint32_t same_tags(std::uint8_t tag) const {
        const std::size_t tagged = std::min(members_.size(), kTagged);
        std::uint32_t same = 0;
#if defined(__SSE2__)
        const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags_.data()));
        same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag)))));
#else
        for (std::size_t at = 0; at < tagged; ++at) same |= std::uint32_t{tags_[at] == tag} << at;
#endif
        return same & ((std::uint32_t{1} << tagged) - 1);
    }
    const Value* find_among_all(std::string_view key) const;

    std::vector<std::pair<std::string_view, Value>> members_;
    std::array<std::uint8_t, kTagged> tags_{};
};

// The members of a parsed value; none unless it is an object.
Fields fields_of(const nlohmann::json& value);

// Reads the members of journal lines one after the other without building a
// document of each: a line in the journal's own compact form is read in one
// pass, one with nesting or white space by a fast parser, and a line with an
// escape, or one the fast parser refuses (numbers beyond 64 bits, deep
// nesting, bad UTF-8), is given to nlohmann, so every line reads exactly as
// parsing it whole with nlohmann would. The line must outlive its members.
class LineReader {
  public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The line's members, valid until the next call; none when the line is
    // not one JSON value, and none present when it is not an object.
    const Fields* read(std::string_view line);

  private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    nlohmann::json fallback_;
    Fields fields_;
};

// Always inlined, as start-up asks for many members of many lines: a
// returned std::optional costs more in a call than the lookup itself, and a
// literal key's tag and length are known when compiling.
[[gnu::always_inline]] inline std::optional<std::int64_t> integer(const Fields& object, std::string_view key) {
    using Kind = Fields::Value::Kind;
    const Fields::Value* v = object.find(key);
    if (v == nullptr) return std::nullopt;
    if (v->kind == Kind::Signed) return v->signed_integer;
    if (v->kind == Kind::Unsigned &&
        v->unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v->unsigned_integer);
    }
    return std::nullopt;
}

// Checked at full width, so that 4294967297 is not taken as 1.
[[gnu::always_inline]] inline std::optional<std::int32_t> integer32(const Fields& object, std::string_view key) {
    const auto v = integer(object, key);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

// A text as the members hold it: valid while they are.
[[gnu::always_inline]] inline std::optional<std::string_view> text_view(const Fields& object, std::string_view key) {
    const Fields::Value* v = object.find(key);
    if (v == nullptr || v->kind != Fields::Value::Kind::Text) return std::nullopt;
    return v->text;
}

inline std::optional<std::string> text(const Fields& object, std::string_view key) {
    if (const auto v = text_view(object, key)) return std::string(*v);
    return std::nullopt;
}

[[gnu::always_inline]] inline std::optional<bool> boolean(const Fields& object, std::string_view key) {
    const Fields::Value* v = object.find(key);
    if (v == nullptr || v->kind != Fields::Value::Kind::Boolean) return std::nullopt;
    return v->boolean;
}

// Any JSON number, integers included.
[[gnu::always_inline]] inline std::optional<double> number(const Fields& object, std::string_view key) {
    using Kind = Fields::Value::Kind;
    const Fields::Value* v = object.find(key);
    if (v == nullptr) return std::nullopt;
    switch (v->kind) {
        case Kind::Signed:
            return static_cast<double>(v->signed_integer);
        case Kind::Unsigned:
            return static_cast<double>(v->unsigned_integer);
        case Kind::Float:
            return v->floating;
        default:
            return std::nullopt;
    }
}

// A LINE_ADDED event as it stands in the file, before the product group is
// asked for what the event lacks.
struct LineAdded {
    // The group's number, amount, quantity, unit price, weight, article
    // number and event id as written; the event id is absent when it is not
    // an integer of 0 or more.
    receipt::ReceiptLine line;
    std::optional<double> vat_rate;
    std::optional<std::string> name;
    std::optional<bool> is_service;
};
LineAdded read_line_added(const nlohmann::json& event);
LineAdded read_line_added(const Fields& event);

}  // namespace tovarn::journal_fields
