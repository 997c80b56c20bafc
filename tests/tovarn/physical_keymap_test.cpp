#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/format.h>

#include "src/physical_keymap.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using tovarn::physical_keymap::code_string_to_physical_key;
using tovarn::physical_keymap::PhysicalKeymap;
using Codes = std::map<std::uint32_t, std::uint32_t>;

class physical_keymap : public testing_support::ConfigFileTest<PhysicalKeymap> {
protected:
    physical_keymap() : ConfigFileTest("web_keymap.json") {}

    Codes codes_of(const std::string& text) {
        auto r = load(text);
        EXPECT_TRUE(r) << text << ": " << r.error().message;
        return r ? r->codes : Codes{};
    }
};

TEST_F(physical_keymap, every_code_string_names_its_physical_key) {
    std::vector<std::string> codes;
    for (int d = 0; d <= 9; ++d) codes.push_back(fmt::format("Digit{}", d));
    for (int f = 1; f <= 10; ++f) codes.push_back(fmt::format("F{}", f));
    for (const char* c :
         {"NumpadAdd", "Backspace", "Enter", "KeyY", "KeyN", "KeyX", "KeyZ", "KeyJ", "KeyK"}) {
        codes.push_back(c);
    }
    for (int d = 0; d <= 9; ++d) codes.push_back(fmt::format("Numpad{}", d));
    ASSERT_EQ(codes.size(), 39u);
    for (std::uint32_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(code_string_to_physical_key(codes[i]), 600 + i) << codes[i];
    }
    for (const char* other :
         {"numpad0", "F11", "F0", "KeyA", "Digit10", "enter", "Enter ", "", "NumpadEnter"}) {
        EXPECT_EQ(code_string_to_physical_key(other), std::nullopt) << other;
    }
}

TEST_F(physical_keymap, a_missing_file_or_a_file_without_keys_maps_nothing) {
    auto missing = PhysicalKeymap::load(file);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->codes.empty());
    EXPECT_EQ(missing->translate(622), 622u);
    for (const char* text : {"{}", "[]", "[{\"PAY\": \"Enter\"}]", "5", R"({"pay": 1, "OTHER": null})"}) {
        EXPECT_EQ(codes_of(text), Codes{}) << text;
    }
}

TEST_F(physical_keymap, every_key_maps_to_its_function_code) {
    const auto codes = codes_of(R"({
        "PRODGROUPS": {"N1": "F1", "N10": "F10"},
        "TENKEY0": "Digit0", "TENKEY9": "Digit9", "TENKEY0_NUMPAD": "Numpad0", "TENKEY9_NUMPAD": "Numpad9",
        "SUBTOTAL": "NumpadAdd", "PAY": "Enter", "CLEAR": "Backspace", "YES": "KeyY", "NO": "KeyN",
        "X_REPORT": "KeyX", "Z_REPORT": "KeyZ", "JOURNAL_PRINT": "KeyJ", "RECEIPT": "KeyK",
        "SOMETHING_ELSE": 5
    })");
    const Codes expected{{600, 200}, {609, 209}, {610, 101}, {619, 110}, {620, 210},
                         {621, 212}, {622, 211}, {623, 300}, {624, 301}, {625, 400},
                         {626, 401}, {627, 402}, {628, 403}, {629, 200}, {638, 209}};
    EXPECT_EQ(codes, expected);
}

TEST_F(physical_keymap, translate_passes_other_scancodes_unchanged) {
    auto r = load(R"({"PAY": "Enter"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->translate(622), 211u);
    EXPECT_EQ(r->translate(621), 621u);
    EXPECT_EQ(r->translate(5000), 5000u);
}

TEST_F(physical_keymap, a_key_named_twice_keeps_the_later_function) {
    struct Case {
        const char* text;
        Codes expected;
    };
    const Case cases[] = {
        // CLEAR is read before PAY.
        {R"({"PAY": "Enter", "CLEAR": "Enter"})", {{622, 211}}},
        // PRODGROUPS is read before the digits.
        {R"({"TENKEY1": "F1", "PRODGROUPS": {"N1": "F1"}})", {{610, 201}}},
        {R"({"TENKEY1": "Digit1", "TENKEY1_NUMPAD": "Numpad1"})", {{601, 201}, {630, 201}}},
        // Within PRODGROUPS the file's order counts.
        {R"({"PRODGROUPS": {"N2": "F5", "N3": "F5"}})", {{614, 103}}},
        {R"({"PRODGROUPS": {"N+3": "F3", "N03": "F4"}})", {{612, 103}, {613, 103}}},
        // Of a duplicated key the last value counts.
        {R"({"PAY": "Enter", "PAY": "KeyK"})", {{628, 211}}},
    };
    for (const auto& c : cases) EXPECT_EQ(codes_of(c.text), c.expected) << c.text;
}

TEST_F(physical_keymap, refuses_the_first_bad_entry) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"PRODGROUPS": null})", R"("PRODGROUPS" must be an object)"},
        {R"({"PRODGROUPS": []})", R"("PRODGROUPS" must be an object)"},
        {R"({"PRODGROUPS": "F1"})", R"("PRODGROUPS" must be an object)"},
        {R"({"PRODGROUPS": {"N0": "F1"}})",
         "PRODGROUPS.N0 out of range - only N1..N10 are meaningful (F1-F10)"},
        {R"({"PRODGROUPS": {"N11": "F1"}})",
         "PRODGROUPS.N11 out of range - only N1..N10 are meaningful (F1-F10)"},
        {R"({"PRODGROUPS": {"N-2": "F1"}})",
         "PRODGROUPS.N-2 out of range - only N1..N10 are meaningful (F1-F10)"},
        {R"({"PRODGROUPS": {"N-0": "F1"}})",
         "PRODGROUPS.N-0 out of range - only N1..N10 are meaningful (F1-F10)"},
        {R"({"PRODGROUPS": {"N": "F1"}})", R"(PRODGROUPS key "N" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"N3a": "F1"}})", R"(PRODGROUPS key "N3a" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"N99999999999": "F1"}})",
         R"(PRODGROUPS key "N99999999999" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"n1": "F1"}})", R"(PRODGROUPS key "n1" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"N+-1": "F1"}})", R"(PRODGROUPS key "N+-1" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"N+": "F1"}})", R"(PRODGROUPS key "N+" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"N 1": "F1"}})", R"(PRODGROUPS key "N 1" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"N1\n": "F1"}})", R"(PRODGROUPS key "N1\n" must look like "N<number>")"},
        {R"({"PRODGROUPS": {"N1": 610}})", "PRODGROUPS.N1 must be a string"},
        {R"({"PRODGROUPS": {"N1": "F11"}})", R"(unrecognized KeyboardEvent.code "F11")"},
        {R"({"PRODGROUPS": {"N1": "F1", "N12": "oops"}})",
         "PRODGROUPS.N12 out of range - only N1..N10 are meaningful (F1-F10)"},
        {R"({"SUBTOTAL": 5})", R"("SUBTOTAL" must be a string)"},
        {R"({"SUBTOTAL": null})", R"("SUBTOTAL" must be a string)"},
        {R"({"SUBTOTAL": "F11"})", R"(unrecognized KeyboardEvent.code "F11")"},
        {R"({"SUBTOTAL": "KeyA"})", R"(unrecognized KeyboardEvent.code "KeyA")"},
        {R"({"SUBTOTAL": "numpad0"})", R"(unrecognized KeyboardEvent.code "numpad0")"},
        {R"({"TENKEY3_NUMPAD": true})", R"("TENKEY3_NUMPAD" must be a string)"},
        {R"({"RECEIPT": "Key\"K"})", R"(unrecognized KeyboardEvent.code "Key\"K")"},
        // The digits come before the single keys, whatever the file's order.
        {R"({"PAY": 1, "TENKEY9": 2})", R"("TENKEY9" must be a string)"},
        {R"({"PAY": "Enter", "TENKEY2": "Digit2", "NO": "Escape"})",
         R"(unrecognized KeyboardEvent.code "Escape")"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(physical_keymap, a_broken_file_names_its_path) {
    const auto syntax = error_of(R"({"PAY": )");
    EXPECT_NE(syntax.find("line 1"), std::string::npos) << syntax;
    EXPECT_FALSE(error_of("{\"PAY\": \"\xff\"}").empty());
}

}  // namespace
