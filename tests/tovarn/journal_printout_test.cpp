#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/journal.hpp"
#include "src/receipt_layout/journal.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn::receipt_layout;
using testing_support::TempDir;

std::vector<std::string> texts(const std::vector<ReceiptRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        const auto& text = std::get<TextRow>(row);
        EXPECT_EQ(text.style, "normal");
        EXPECT_EQ(text.align, Align::Left);
        EXPECT_EQ(text.columns.size(), 1u);
        out.push_back(text.columns.at(0));
    }
    return out;
}

// Period files in a journal folder of their own.
class journal_printout : public ::testing::Test {
  protected:
    void write(std::int64_t period, const std::string& content) {
        dir.write(std::filesystem::path("journal") / tovarn::journal::period_file_name(period), content);
    }
    std::vector<std::string> printed(std::int64_t first, std::int64_t last) {
        const ReceiptLayout layout = journal::build_journal_printout_layout(dir.path() / "journal", first, last);
        EXPECT_EQ(layout.receipt_width, "flexible");
        EXPECT_EQ(layout.document_number, 0);
        EXPECT_TRUE(layout.footer.empty());
        return texts(layout.rows);
    }

    TempDir dir;
};

TEST_F(journal_printout, one_event_is_laid_out_as_indented_rows) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"one key and a number", R"({"a":1})", {"{", R"(  "a": 1)", "}"}},
        {"commas, colons and brackets inside a string stay on the line",
         R"({"t":"a,b:{c}[d]","n":2})",
         {"{", R"(  "t": "a,b:{c}[d]",)", R"(  "n": 2)", "}"}},
        {"an escaped quote does not end the string",
         R"({"t":"say \"hi, there\"","u":3})",
         {"{", R"(  "t": "say \"hi, there\"",)", R"(  "u": 3)", "}"}},
        {"an escaped backslash before the closing quote ends it",
         R"({"p":"C:\\","q":{"r":1}})",
         {"{", R"(  "p": "C:\\",)", R"(  "q": {)", R"(    "r": 1)", "  }", "}"}},
        {"empty containers stay on their line",
         R"({"a":{},"b":[],"c":[1,{"d":2}]})",
         {"{", R"(  "a": {},)", R"(  "b": [],)", R"(  "c": [)", "    1,", "    {", R"(      "d": 2)", "    }", "  ]",
          "}"}},
        {"a closing bracket never goes below the margin", R"(]})", {"", "]", "}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(journal::journal_event_to_receipt_layout_rows(c.line)), c.rows);
    }
}

TEST_F(journal_printout, a_range_prints_the_readable_events_of_its_files_in_order) {
    write(1, "{\"e\":1}\r\n\n   \n{\"e\":2}\n");
    // Period 2 is missing; period 3 ends in a torn line and holds one that is no JSON.
    write(3, "not json\n{\"e\":3}\n{\"e\":4} trailing\n[]\n{\"e\":5,\"t\":\"ha");
    write(4, "{\"e\":\"\xff\"}\n{\"e\":6}\n");  // not UTF-8: the whole file is passed over
    std::filesystem::create_directories(dir.path() / "journal" / tovarn::journal::period_file_name(5));

    const std::vector<std::string> one = {"{", R"(  "e": 1)", "}", "{", R"(  "e": 2)", "}"};
    const std::vector<std::string> three = {"{", R"(  "e": 3)", "}", "[]"};
    std::vector<std::string> all = one;
    all.insert(all.end(), three.begin(), three.end());

    EXPECT_EQ(printed(1, 5), all);
    EXPECT_EQ(printed(1, 1), one);
    EXPECT_EQ(printed(3, 3), three);
    EXPECT_TRUE(printed(2, 2).empty());
    EXPECT_TRUE(printed(4, 5).empty());
    EXPECT_TRUE(printed(3, 1).empty()) << "the last before the first";
}

TEST_F(journal_printout, a_missing_journal_folder_prints_nothing) {
    EXPECT_TRUE(printed(1, 3).empty());
}

}  // namespace
