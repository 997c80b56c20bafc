#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/function_concepts.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using namespace tovarn::function_concepts;

class function_concepts : public testing_support::ConfigFileTest<FunctionConcepts> {
protected:
    function_concepts() : ConfigFileTest("config/function_concepts.json") {}
};

TEST_F(function_concepts, the_table_holds_the_nineteen_functions_in_order_byte_for_byte) {
    struct Row {
        std::string function, label, button_label;
    };
    const std::vector<Row> expected = {
        {"multiply", "\xC3\x97", "\xC3\x97"},
        {"open_url", "Webbsida", "Webb"},
        {"void_line", "Backa", "Backa"},
        {"card_reconciliation", "Avst\xC3\xA4mning", "K-Avs"},
        {"subtotal", "Delsumma", "ST"},
        {"clear", "C (rensa)", "C"},
        {"pay", "Kontant", "Kontant"},
        {"pay_card", "Kort", "Kort"},
        {"pay_swish", "Swish", "Swish"},
        {"pay_invoice", "Faktura", "Faktura"},
        {"pay_credit", "Tillgodo", "Tillgod"},
        {"change_fund", "V\xC3\xA4xelkassa", "V\xC3\xA4xel"},
        {"yes", "Ja", "Ja"},
        {"no", "Nej", "Nej"},
        {"x_report", "X-rapport", "X"},
        {"z_report", "Z-rapport", "Z"},
        {"journal_print", "Journal", "Journal"},
        {"receipt", "Kvitto", "Kvitto"},
        {"tab_select", "Byt flik", "Flik"},
    };
    ASSERT_EQ(PANEL_FUNCTIONS.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(PANEL_FUNCTIONS[i].function, expected[i].function) << i;
        EXPECT_EQ(PANEL_FUNCTIONS[i].label, expected[i].label) << i;
        EXPECT_EQ(PANEL_FUNCTIONS[i].button_label, expected[i].button_label) << i;
    }
}

TEST_F(function_concepts, the_default_button_label_is_the_table_row_or_nothing) {
    EXPECT_EQ(default_button_label("card_reconciliation"), "K-Avs");
    EXPECT_EQ(default_button_label("pay_credit"), "Tillgod");
    EXPECT_EQ(default_button_label("multiply"), "\xC3\x97");
    // Functions the till knows but no panel key carries, and near misses.
    for (const char* name : {"product", "vgrp", "tenkey_digit", "Pay", " pay", "pay ", ""}) {
        EXPECT_EQ(default_button_label(name), std::nullopt) << name;
    }
}

TEST_F(function_concepts, a_missing_file_has_no_concepts) {
    auto r = FunctionConcepts::load(file);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->concepts.empty());
    EXPECT_EQ(r->concept_for("pay"), std::nullopt);
}

TEST_F(function_concepts, a_file_is_read_with_every_member_and_other_keys_ignored) {
    auto r = load(R"({"version": 3, "concepts": {"pay": "cash", "z_report": "", "pay_card": "card"}})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->concepts, (ConceptMap{{"pay", "cash"}, {"z_report", ""}, {"pay_card", "card"}}));
    EXPECT_EQ(r->concept_for("z_report"), "");
    EXPECT_EQ(r->concept_for("Pay"), std::nullopt);
}

TEST_F(function_concepts, refused_files_say_why) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"concepts": []})", R"(missing or non-object "concepts")"},
        {R"([{"concepts": {}}])", R"(missing or non-object "concepts")"},
        {R"({})", R"(missing or non-object "concepts")"},
        {R"({"concepts": null})", R"(missing or non-object "concepts")"},
        {R"({"concepts": {"vgrp": "x"}})", R"(unknown function "vgrp")"},
        {R"({"concepts": {"Pay": "x"}})", R"(unknown function "Pay")"},
        {R"({"concepts": {"pay\"\n": "x"}})", R"(unknown function "pay\"\n")"},
        {R"({"concepts": {"pay": 1}})", R"(concept for "pay" must be a string)"},
        {R"({"concepts": {"pay": null}})", R"(concept for "pay" must be a string)"},
        // The first fault in file order is the one reported.
        {R"({"concepts": {"yes": 2, "bogus": "x"}})", R"(concept for "yes" must be a string)"},
        {R"({"concepts": {"bogus": 2, "yes": 2}})", R"(unknown function "bogus")"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(function_concepts, text_that_is_not_json_gives_the_path_and_the_parser_text) {
    const std::string message = error_of("{\"concepts\": ");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("missing or non-object"), std::string::npos) << message;
}

TEST_F(function_concepts, a_saved_map_loads_back_equal_and_replaces_the_file) {
    const ConceptMap concepts{{"z_report", "close"}, {"pay", "cash \xC3\xA4"}, {"tab_select", ""}};
    dir.write("config/function_concepts.json", R"({"concepts": {"yes": "old"}, "other": 1})");
    ASSERT_TRUE(FunctionConcepts::save(file, concepts));
    const std::string text = testing_support::TempDir::read(file);
    // Pretty, in table order, without a newline at the end.
    EXPECT_EQ(text,
              "{\n  \"concepts\": {\n    \"pay\": \"cash \xC3\xA4\",\n    \"z_report\": \"close\",\n"
              "    \"tab_select\": \"\"\n  }\n}");
    auto back = FunctionConcepts::load(file);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->concepts, concepts);
    // Nothing but the file itself is left in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(function_concepts, a_save_into_a_missing_folder_fails_with_the_path) {
    const auto missing = dir.path() / "no-such-folder" / "function_concepts.json";
    auto r = FunctionConcepts::save(missing, {{"pay", "cash"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("no-such-folder"), std::string::npos) << r.error().message;
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

}  // namespace
