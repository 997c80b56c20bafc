#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/extended_product_groups.hpp"
#include "tests/sandrel/setup_server.hpp"

namespace {

using testing_support::SetupServer;
using testing_support::TempDir;

std::string golden(const std::string& name) {
    return TempDir::read(std::filesystem::path(VEXO_SOURCE_DIR) / "tests/sandrel/golden" / name);
}

std::string posted(const std::string& groups) {
    return R"({"groups":[)" + groups + "]}";
}

// `count` groups numbered from 1, each with every key a group has.
std::string full_groups(int count) {
    std::string groups;
    for (int i = 1; i <= count; ++i) {
        groups += fmt::format(R"({}{{"number":{},"name":"Grupp {}","vat_rate_index":1,"vat_rate":0.25,)"
                              R"("default_price_minor":1000,"is_service":false,"margin_percent":30.0,)"
                              R"("discountable":true,"concept":"butik"}})",
                              i > 1 ? "," : "", i, i);
    }
    return groups;
}

// The posted list: every key given in the first group (and a "vat_rate" that
// is ignored), none of the optional ones in the second.
constexpr const char* kFull =
    R"({"groups":[{"number":5,"name":"Kaffe & bröd","vat_rate_index":2,"vat_rate":0.99,"default_price_minor":-500,)"
    R"("is_service":true,"margin_percent":12.5,"discountable":false,"concept":"cafe"},)"
    R"({"number":999999,"name":"Övrigt","is_service":"yes","margin_percent":"many","discountable":null}]})";
constexpr const char* kFullAnswer =
    R"(200 {"groups":[{"number":5,"name":"Kaffe & bröd","vat_rate_index":2,"vat_rate":0.12,"default_price_minor":-500,)"
    R"("is_service":true,"margin_percent":12.5,"discountable":false,"concept":"cafe"},)"
    R"({"number":999999,"name":"Övrigt","vat_rate_index":1,"vat_rate":0.25,"default_price_minor":0,)"
    R"("is_service":false,"margin_percent":30.0,"discountable":true,"concept":""}]})";

TEST(groups_editor, a_posted_list_is_stored_as_the_till_reads_it_and_answered_with_its_rates) {
    SetupServer page;
    EXPECT_EQ(page.ask("GET", "/product_groups"), R"(200 {"groups":[]})");
    EXPECT_EQ(page.ask("POST", "/product_groups", kFull), kFullAnswer);
    const auto& file = page.paths().extended_product_groups_path;
    EXPECT_EQ(TempDir::read(file), golden("extended_product_groups.json"));
    EXPECT_EQ(page.ask("GET", "/product_groups"), kFullAnswer);

    const auto rates = tovarn::vat_rates::VatRates::load(page.paths().vat_rates_path).value();
    const auto loaded = tovarn::extended_product_groups::load(file, rates);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].vat_rate, 0.12);
    EXPECT_EQ((*loaded)[0].concept_, "cafe");
    EXPECT_EQ((*loaded)[1].number, 999999);
    EXPECT_EQ((*loaded)[1].margin_percent, 30.0);

    // An empty list empties the file rather than removing it.
    EXPECT_EQ(page.ask("POST", "/product_groups", R"({"groups":[]})"), R"(200 {"groups":[]})");
    EXPECT_EQ(TempDir::read(file), "{\n  \"groups\": []\n}");
}

TEST(groups_editor, a_refused_list_answers_why_and_leaves_the_file_as_it_was) {
    SetupServer page;
    ASSERT_EQ(page.ask("POST", "/product_groups", kFull), kFullAnswer);
    const auto& file = page.paths().extended_product_groups_path;
    const std::string before = TempDir::read(file);
    const std::string needs_integer = R"(400 {"error":"each group needs an integer \"number\""})";
    const std::string range = R"(400 {"error":"Product group number must be 1-999999, got {}"})";
    const std::string no_row = R"(400 {"error":"vat_rate_index {} is not a row in vat_rates.json"})";
    const auto with = [](std::string pattern, const std::string& value) {
        return pattern.replace(pattern.find("{}"), 2, value);
    };
    const struct {
        std::string method;
        std::string target;
        std::string body;
        std::string answer;
    } table[] = {
        {"POST", "/product_groups", posted(R"({"number":0,"name":"a"})"), with(range, "0")},
        {"POST", "/product_groups", posted(R"({"number":-3,"name":"a"})"), with(range, "-3")},
        {"POST", "/product_groups", posted(R"({"number":1000000,"name":"a"})"), with(range, "1000000")},
        {"POST", "/product_groups", posted(R"({"number":4294967297,"name":"a"})"), with(range, "4294967297")},
        {"POST", "/product_groups", posted(R"({"number":9223372036854775808,"name":"a"})"), needs_integer},
        {"POST", "/product_groups", posted(R"({"number":12.5,"name":"a"})"), needs_integer},
        {"POST", "/product_groups", posted(R"({"number":12.0,"name":"a"})"), needs_integer},
        {"POST", "/product_groups", posted(R"({"number":"12","name":"a"})"), needs_integer},
        {"POST", "/product_groups", posted(R"({"name":"a"})"), needs_integer},
        {"POST", "/product_groups", posted(R"(7)"), needs_integer},
        {"POST", "/product_groups", posted(R"({"number":12,"name":7})"),
         R"(400 {"error":"each group needs a string \"name\""})"},
        {"POST", "/product_groups", posted(R"({"number":12,"name":"a","vat_rate_index":7})"),
         with(no_row, "7")},
        {"POST", "/product_groups", posted(R"({"number":12,"name":"a","vat_rate_index":0})"),
         with(no_row, "0")},
        {"POST", "/product_groups", posted(R"({"number":12,"name":"a","vat_rate_index":-1})"),
         with(no_row, "-1")},
        {"POST", "/product_groups", posted(R"({"number":12,"name":"a","vat_rate_index":4294967297})"),
         with(no_row, "4294967297")},
        {"POST", "/product_groups",
         posted(R"({"number":12,"name":"a","vat_rate_index":18446744073709551615})"),
         with(no_row, "18446744073709551615")},
        // The row is checked before the number's range.
        {"POST", "/product_groups", posted(R"({"number":0,"name":"a","vat_rate_index":5})"),
         with(no_row, "5")},
        {"POST", "/product_groups",
         posted(R"({"number":5,"name":"a"},{"number":6,"name":"b"},{"number":5,"name":"c"})"),
         R"(400 {"error":"duplicate product group number 5"})"},
        {"POST", "/product_groups", "", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/product_groups", R"({"groups":[)", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/product_groups", R"({"groups":{}})", R"(400 {"error":"missing or non-array groups"})"},
        {"POST", "/product_groups", R"([{"number":1,"name":"a"}])",
         R"(400 {"error":"missing or non-array groups"})"},
        // Two megabytes of values cheap to send and costly to hold are not read into memory.
        {"POST", "/product_groups", posted("0" + [] {
             std::string zeros;
             for (int i = 1; i < 1'040'000; ++i) zeros += ",0";
             return zeros;
         }()),
         R"(413 {"error":"body too large: too many values"})"},
        {"POST", "/product_groups", posted(full_groups(10'001)),
         R"(413 {"error":"body too large: more than 10000 product groups"})"},
        // Not this editor's: the static client answers.
        {"PUT", "/product_groups", posted(R"({"number":1,"name":"a"})"), "405 Method Not Allowed"},
        {"POST", "/product_groups/", posted(R"({"number":1,"name":"a"})"), "405 Method Not Allowed"},
        {"GET", "/product_groups?all", "", "404 Not Found"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(page.ask(row.method, row.target, row.body), row.answer)
            << row.method << " " << row.target << " " << row.body;
    }
    EXPECT_EQ(TempDir::read(file), before);

    page.dir().write("config/vat_rates.json", "[");
    const std::string broken = page.ask("POST", "/product_groups", R"({"groups":[]})");
    EXPECT_TRUE(broken.starts_with(R"(500 {"error":")" + page.paths().vat_rates_path.string() + ": "))
        << broken;
    EXPECT_EQ(TempDir::read(file), before);
}

TEST(groups_editor, the_longest_list_a_shop_posts_is_stored) {
    SetupServer page;
    const std::string answer = page.ask("POST", "/product_groups", posted(full_groups(10'000)));
    EXPECT_TRUE(answer.starts_with(R"(200 {"groups":[{"number":1,"name":"Grupp 1")")) << answer.substr(0, 200);
    EXPECT_NE(answer.find(R"({"number":10000,"name":"Grupp 10000")"), std::string::npos);
}

TEST(groups_editor, lists_posted_at_once_leave_one_of_them_whole_and_no_temporary_file) {
    SetupServer page;
    constexpr int kWriters = 20;
    std::vector<std::string> bodies;
    for (int i = 1; i <= kWriters; ++i) {
        std::string groups;
        for (int g = 1; g <= i; ++g)
            groups += fmt::format(R"({}{{"number":{},"name":"Grupp {} av {}"}})", g > 1 ? "," : "", g, g, i);
        bodies.push_back(posted(groups));
    }
    std::vector<std::string> answers(kWriters);
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] { answers[i] = page.ask("POST", "/product_groups", bodies[i]); });
        }
    }
    for (const auto& answer : answers) EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;

    // The file is exactly what a lone writer of one of the lists leaves.
    const std::string stored = TempDir::read(page.paths().extended_product_groups_path);
    SetupServer alone;
    bool matched = false;
    for (const auto& body : bodies) {
        ASSERT_EQ(alone.ask("POST", "/product_groups", body).substr(0, 4), "200 ");
        matched = matched || TempDir::read(alone.paths().extended_product_groups_path) == stored;
    }
    EXPECT_TRUE(matched) << stored;
    for (const auto& entry :
         std::filesystem::directory_iterator(page.paths().extended_product_groups_path.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "extended_product_groups.json");
    }
}

// A group that products or a group key still sell on stays: a sale in a
// group the till does not know falls out of its reports.
TEST(groups_editor, a_group_still_in_use_is_not_removed) {
    SetupServer page;
    const std::string four = posted(R"({"number":1,"name":"Mat"},{"number":3,"name":"Övrigt"},{"number":4,"name":"Böcker"})");
    ASSERT_EQ(page.ask("POST", "/product_groups", four).substr(0, 4), "200 ");
    for (int i = 1; i <= 12; ++i) {
        const std::string product = fmt::format(
            R"({{"sku":"B{}","product_group_number":4,"name":"Bok {}","sale_price_minor":100,"purchase_price_minor":50,)"
            R"("margin_percent":30.0,"vat_rate":0.25,"discountable":true,"barcodes":[]}})",
            i, i);
        ASSERT_EQ(page.ask("POST", "/products", product).substr(0, 4), "200 ") << i;
    }
    page.dir().write("config/key_bindings.json",
                     R"({"bindings":[{"scancode":5000,"function":"vgrp","payload":{"literal":4}},)"
                     R"({"scancode":5001,"function":"vgrp","payload":{"literal":1}}]})");
    const auto& file = page.paths().extended_product_groups_path;
    const std::string before = TempDir::read(file);
    const std::string without_four = posted(R"({"number":1,"name":"Mat"},{"number":3,"name":"Övrigt"})");

    EXPECT_EQ(page.ask("POST", "/product_groups", without_four),
              R"(409 {"error":"product group 4 is still used by products \"B1\", \"B10\", \"B11\", \"B12\", \"B2\", )"
              R"(\"B3\", \"B4\", \"B5\", \"B6\", \"B7\" and 2 more and 1 key binding - move them to another group first"})");
    EXPECT_EQ(TempDir::read(file), before);

    for (int i = 1; i <= 12; ++i) ASSERT_EQ(page.ask("DELETE", fmt::format("/products/B{}", i)).substr(0, 4), "200 ");
    EXPECT_EQ(page.ask("POST", "/product_groups", without_four),
              R"(409 {"error":"product group 4 is still used by 1 key binding - move them to another group first"})");
    EXPECT_EQ(TempDir::read(file), before);

    // A group nothing uses goes, and so does 4 once its key is gone.
    const std::string without_three = posted(R"({"number":1,"name":"Mat"},{"number":4,"name":"Böcker"})");
    EXPECT_EQ(page.ask("POST", "/product_groups", without_three).substr(0, 4), "200 ");
    page.dir().write("config/key_bindings.json", R"({"bindings":[]})");
    EXPECT_EQ(page.ask("POST", "/product_groups", posted(R"({"number":1,"name":"Mat"})")).substr(0, 4), "200 ");
}

// A group the open period has sold on stays until the Z report closes the
// period: its sales must stand in that Z report under the group they were made in.
TEST(groups_editor, a_group_the_open_period_sold_is_not_removed) {
    SetupServer page;
    const std::string both = posted(R"({"number":1,"name":"Kaffe"},{"number":2,"name":"Te"})");
    const std::string coffee_only = posted(R"({"number":1,"name":"Kaffe"})");
    ASSERT_EQ(page.ask("POST", "/product_groups", both).substr(0, 4), "200 ");
    const std::string day =
        R"({"event_id":1,"event_type":"CONTROL_UNIT_IDENTITY","timestamp":"2026-03-05T09:00:00","success":false,"error":"x"})" "\n"
        R"({"event_id":2,"event_type":"LINE_ADDED","timestamp":"2026-03-05T10:00:00","product_group_number":2,"product_group_name":"Te","amount_minor":1500,"vat_rate":0.12,"is_service":false})" "\n"
        R"({"event_id":3,"event_type":"LINE_ADDED","timestamp":"2026-03-05T10:00:01","product_group_number":1,"product_group_name":"Kaffe","amount_minor":1000,"vat_rate":0.12,"is_service":false})" "\n"
        R"({"event_id":4,"event_type":"PAYMENT","timestamp":"2026-03-05T10:00:02","method":"CASH","amount_minor":2500,"tendered_minor":null,"receipt_number":5})" "\n";
    // Period 3 is open; period 2 before it was closed by its Z report.
    page.dir().write("journal/journal_z000002.ndjson",
                     R"({"event_id":1,"event_type":"Z_REPORT","timestamp":"2026-03-04T18:00:00","z_report_sequence_number":2})" "\n");
    page.dir().write("journal/journal_z000003.ndjson", day);
    const auto& file = page.paths().extended_product_groups_path;
    const std::string before = TempDir::read(file);

    EXPECT_EQ(page.ask("POST", "/product_groups", coffee_only),
              R"(409 {"error":"product group 2 \"Te\" has sales in the open period (Z 3) - remove it after that )"
              R"(period's Z report"})");
    EXPECT_EQ(TempDir::read(file), before);
    // Kept, it may be renamed; a group without sales in the period goes.
    EXPECT_EQ(page.ask("POST", "/product_groups", posted(R"({"number":2,"name":"Te & örtte"})")),
              R"(409 {"error":"product group 1 \"Kaffe\" has sales in the open period (Z 3) - remove it after that )"
              R"(period's Z report"})");
    ASSERT_EQ(page.ask("POST", "/product_groups", posted(R"({"number":1,"name":"Kaffe"},{"number":2,"name":"Te & örtte"},{"number":7,"name":"Bröd"})")).substr(0, 4), "200 ");
    EXPECT_EQ(page.ask("POST", "/product_groups", posted(R"({"number":1,"name":"Kaffe"},{"number":2,"name":"Te"})")).substr(0, 4), "200 ");

    // Once the Z report has closed the period, the group may go.
    page.dir().write("journal/journal_z000003.ndjson",
                     day + R"({"event_id":5,"event_type":"Z_REPORT","timestamp":"2026-03-05T18:00:00","z_report_sequence_number":3})" "\n");
    EXPECT_EQ(page.ask("POST", "/product_groups", coffee_only).substr(0, 4), "200 ");
}

}  // namespace
