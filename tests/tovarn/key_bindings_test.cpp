#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "src/key_bindings.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using namespace tovarn::key_bindings;

class key_bindings : public testing_support::ConfigFileTest<KeyBindings> {
protected:
    key_bindings() : ConfigFileTest("key_bindings.json") {}
    // The one binding of a file holding only `binding`.
    KeyBinding only(const std::string& binding) {
        auto r = load(R"({"bindings":[)" + binding + "]}");
        EXPECT_TRUE(r) << binding << ": " << r.error().message;
        if (!r || r->bindings.size() != 1) return {};
        return r->bindings.front();
    }
};

TEST_F(key_bindings, a_missing_file_or_an_empty_list_binds_nothing) {
    auto missing = KeyBindings::load(file);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->bindings.empty());
    auto empty = load(R"({"bindings": [], "comment": "ignored"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bindings.empty());
}

TEST_F(key_bindings, a_file_is_read_in_order_with_every_field) {
    auto r = load(R"({"bindings": [
        {"scancode": 5000, "function": "product", "payload": {"text": "1001"}, "extra": 1},
        {"scancode": 101, "function": "vgrp", "payload": {"literal": 7}, "modifiers": ["ctrl", "cmd"]},
        {"scancode": 20000, "function": "tab_select", "payload": {"from_buffer": true}, "caps_lock": true},
        {"scancode": 210, "function": "subtotal", "modifiers": []}
    ]})");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->bindings.size(), 4u);
    const auto& b = r->bindings;
    EXPECT_EQ(b[0].scancode, 5000u);
    EXPECT_EQ(b[0].function, BoundFunction::Product);
    EXPECT_EQ(b[0].payload, Payload(Text{"1001"}));
    EXPECT_EQ(b[0].modifiers(), Modifiers{});
    EXPECT_EQ(b[1].function, BoundFunction::Vgrp);
    EXPECT_EQ(b[1].payload, Payload(Literal{7}));
    EXPECT_EQ(b[1].modifiers(), (Modifiers{false, true, true, false}));
    EXPECT_EQ(b[2].payload, Payload(FromBuffer{}));
    EXPECT_EQ(b[2].modifiers(), (Modifiers{false, false, false, true}));
    EXPECT_EQ(b[3].function, BoundFunction::Subtotal);
    EXPECT_FALSE(b[3].payload.has_value());
}

TEST_F(key_bindings, the_root_must_hold_an_array_of_bindings) {
    for (const char* text :
         {"[]", "{}", R"({"bindings": null})", R"({"bindings": {}})", R"({"bindings": 1})"}) {
        EXPECT_EQ(error_of(text), "missing or non-array \"bindings\"") << text;
    }
    const auto syntax = error_of(R"({"bindings": [)");
    EXPECT_NE(syntax.find("line 1"), std::string::npos) << syntax;
}

TEST_F(key_bindings, a_scancode_is_the_low_32_bits_of_a_signed_64_bit_integer) {
    struct Case {
        const char* scancode;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"5021", 5021},
        {"-1", 4294967295u},
        {"4294967303", 7},
        {"9223372036854775807", 4294967295u},
        {"-9223372036854775808", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(only(fmt::format(R"({{"scancode": {}, "function": "pay"}})", c.scancode)).scancode,
                  c.expected)
            << c.scancode;
    }
}

TEST_F(key_bindings, refuses_the_first_bad_binding_with_one_message) {
    struct Case {
        const char* binding;
        const char* error;
    };
    const Case cases[] = {
        // scancode
        {R"({"scancode": 5021.0, "function": "pay"})", R"(each binding needs an integer "scancode")"},
        {R"({"scancode": 5e3, "function": "pay"})", R"(each binding needs an integer "scancode")"},
        {R"({"scancode": "5021", "function": "pay"})", R"(each binding needs an integer "scancode")"},
        {R"({"scancode": 9223372036854775808, "function": "pay"})",
         R"(each binding needs an integer "scancode")"},
        {R"({"function": "pay"})", R"(each binding needs an integer "scancode")"},
        {"5", R"(each binding needs an integer "scancode")"},
        {R"("pay")", R"(each binding needs an integer "scancode")"},
        {"null", R"(each binding needs an integer "scancode")"},
        // modifiers, read before the function
        {R"({"scancode": 1, "modifiers": null, "function": "pay"})", R"("modifiers" must be an array)"},
        {R"({"scancode": 1, "modifiers": "shift", "function": "pay"})", R"("modifiers" must be an array)"},
        {R"({"scancode": 1, "modifiers": ["Shift"], "function": "pay"})",
         R"(unknown modifier Some("Shift") - expected one of "shift", "ctrl", "cmd")"},
        {R"({"scancode": 1, "modifiers": ["shift", 1], "function": "pay"})",
         R"(unknown modifier None - expected one of "shift", "ctrl", "cmd")"},
        {R"({"scancode": 1, "modifiers": ["alt"], "function": "Subtotal"})",
         R"(unknown modifier Some("alt") - expected one of "shift", "ctrl", "cmd")"},
        // function
        {R"({"scancode": 1})", R"(each binding needs a string "function")"},
        {R"({"scancode": 1, "function": 6})", R"(each binding needs a string "function")"},
        {R"({"scancode": 1, "function": "Subtotal"})", R"(unknown function "Subtotal")"},
        {R"({"scancode": 1, "function": "pay\"\n"})", R"(unknown function "pay\"\n")"},
        // payload
        {R"({"scancode": 1, "function": "vgrp", "payload": null})",
         R"("payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"},
        {R"({"scancode": 1, "function": "vgrp", "payload": {"from_buffer": false}})",
         R"("payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"},
        {R"({"scancode": 1, "function": "vgrp", "payload": 5})",
         R"("payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"},
        {R"({"scancode": 1, "function": "vgrp", "payload": [{"literal": 5}]})",
         R"("payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"},
        {R"({"scancode": 1, "function": "vgrp", "payload": {}})",
         R"("payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"},
        {R"({"scancode": 1, "function": "vgrp", "payload": {"literal": 1.5}})",
         R"("payload.literal" must be an integer)"},
        {R"({"scancode": 1, "function": "vgrp", "payload": {"literal": "5"}})",
         R"("payload.literal" must be an integer)"},
        {R"({"scancode": 1, "function": "vgrp", "payload": {"literal": null, "from_buffer": true}})",
         R"("payload.literal" must be an integer)"},
        {R"({"scancode": 1, "function": "product", "payload": {"text": 1001}})",
         R"("payload.text" must be a string)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(std::string(R"({"bindings": [)") + c.binding + "]}"), c.error) << c.binding;
    }
}

TEST_F(key_bindings, modifier_and_caps_lock_flags) {
    struct Case {
        const char* keys;
        Modifiers expected;
    };
    const Case cases[] = {
        {"", {}},
        {R"("modifiers": [])", {}},
        {R"("modifiers": ["shift", "shift"])", {true, false, false, false}},
        {R"("modifiers": ["cmd", "ctrl", "shift"])", {true, true, true, false}},
        {R"("caps_lock": true)", {false, false, false, true}},
        {R"("caps_lock": false)", {}},
        {R"("caps_lock": "yes")", {}},
        {R"("caps_lock": 1)", {}},
        {R"("caps_lock": null)", {}},
    };
    for (const auto& c : cases) {
        const std::string keys = *c.keys ? std::string(", ") + c.keys : "";
        EXPECT_EQ(only(R"({"scancode": 1, "function": "pay")" + keys + "}").modifiers(), c.expected)
            << c.keys;
    }
}

TEST_F(key_bindings, payload_forms) {
    struct Case {
        const char* payload;
        Payload expected;
    };
    const Case cases[] = {
        {R"({"literal": 5, "text": "A1"})", Literal{5}},
        {R"({"literal": -3, "from_buffer": true})", Literal{-3}},
        {R"({"from_buffer": true, "text": "A1"})", FromBuffer{}},
        {R"({"from_buffer": false, "text": "A1"})", Text{"A1"}},
        {R"({"from_buffer": "yes", "text": ""})", Text{""}},
        {R"({"text": "7312345678901", "x": 1})", Text{"7312345678901"}},
    };
    for (const auto& c : cases) {
        const auto b =
            only(std::string(R"({"scancode": 1, "function": "vgrp", "payload": )") + c.payload + "}");
        EXPECT_EQ(b.payload, c.expected) << c.payload;
    }
}

TEST_F(key_bindings, one_bad_binding_discards_the_whole_file) {
    auto r = load(R"({"bindings": [
        {"scancode": 1, "function": "pay"}, {"scancode": 2, "function": "pay"},
        {"scancode": 3, "function": "pay"}, {"scancode": 4, "function": "pay"},
        {"scancode": 5, "function": "Pay"}, {"scancode": 6, "function": "nope"}
    ]})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, file.string() + R"(: unknown function "Pay")");
}

TEST_F(key_bindings, every_function_name_gives_its_number) {
    const char* names[] = {
        "vgrp",        "product", "tenkey_digit", "multiply", "void_line", "card_reconciliation",
        "subtotal",    "clear",   "pay",          "pay_card", "pay_swish", "pay_invoice",
        "pay_credit",  "yes",     "no",           "x_report", "z_report",  "journal_print",
        "change_fund", "receipt", "tab_select",   "open_url"};
    for (int i = 0; i < 22; ++i) {
        const auto f = BoundFunction::from_json_name(names[i]);
        ASSERT_TRUE(f.has_value()) << names[i];
        EXPECT_EQ(static_cast<int>(*f), i) << names[i];
    }
    EXPECT_EQ(BoundFunction::from_json_name("Pay"), std::nullopt);
    EXPECT_EQ(BoundFunction::from_json_name("pay "), std::nullopt);
    EXPECT_EQ(BoundFunction::from_json_name(""), std::nullopt);
}

TEST_F(key_bindings, the_first_binding_with_the_exact_modifiers_is_found) {
    auto r = load(R"({"bindings": [
        {"scancode": 5000, "function": "product", "payload": {"text": "first"}},
        {"scancode": 5000, "function": "product", "payload": {"text": "second"}},
        {"scancode": 5000, "function": "void_line", "modifiers": ["shift"]},
        {"scancode": 5000, "function": "multiply", "modifiers": ["shift"], "caps_lock": true},
        {"scancode": 4294967295, "function": "clear"}
    ]})");
    ASSERT_TRUE(r) << r.error().message;
    const auto* plain = r->find(5000, {});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->payload, Payload(Text{"first"}));
    EXPECT_EQ(r->find(5000, {true, false, false, false})->function, BoundFunction::VoidLine);
    EXPECT_EQ(r->find(5000, {true, false, false, true})->function, BoundFunction::Multiply);
    EXPECT_EQ(r->find(5000, {false, false, false, true}), nullptr);
    EXPECT_EQ(r->find(5000, {true, true, false, false}), nullptr);
    EXPECT_EQ(r->find(5001, {}), nullptr);
    EXPECT_EQ(r->find(4294967295u, {})->function, BoundFunction::Clear);
}

TEST_F(key_bindings, the_payload_and_modifier_readers_take_a_label) {
    using Json = nlohmann::ordered_json;
    const auto ok = payload_from_json(Json::parse(R"({"payload": {"literal": 3}})"), "payload");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, std::optional<Payload>(Literal{3}));
    const auto none = payload_from_json(Json::parse(R"({"scancode": 1})"), "payload");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    const auto bad = payload_from_json(Json::parse(R"({"payload": {"text": null}})"), "payload");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, R"(payload: "payload.text" must be a string)");

    const auto flags = modifiers_from_json(Json::parse(R"({"modifiers": ["ctrl"], "caps_lock": true})"), "b");
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, (Modifiers{false, true, false, true}));
    const auto wrong = modifiers_from_json(Json::parse(R"({"modifiers": [null]})"), "b");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, R"(b: unknown modifier None - expected one of "shift", "ctrl", "cmd")");
}

}  // namespace
