#include <gtest/gtest.h>

#include <string>

#include "src/company_info.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::company_info::CompanyInfo;

class company_info : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir.path() / "company_info.json";

    base::Result<CompanyInfo, tovarn::company_info::CompanyInfoError> load(const std::string& text) {
        dir.write("company_info.json", text);
        return CompanyInfo::load(file);
    }
    std::string error_of(const std::string& text) {
        auto r = load(text);
        if (r) return "";
        const std::string prefix = file.string() + ": ";
        EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
        return r.error().message.substr(prefix.size());
    }
};

TEST_F(company_info, a_full_file_is_read_as_written) {
    auto r = load(R"({
  "organization": {"legalName": "Kaffe AB", "taxID": "556000-0000", "telephone": "08-123", "x": 1},
  "legalAddress": {"streetAddress": "Storgatan 1", "postalCode": "111 22", "addressLocality": "Stockholm"},
  "tradingAddress": {"streetAddress": " "},
  "footer": ["Välkommen åter!", "Öppet 9-18"],
  "posId": "2"
})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->organization.legalName, "Kaffe AB");
    EXPECT_EQ(r->organization.taxID, "556000-0000");
    EXPECT_EQ(r->organization.telephone, "08-123");
    EXPECT_EQ(r->footer, (std::vector<std::string>{"Välkommen åter!", "Öppet 9-18"}));
    EXPECT_EQ(r->posId, "2");
    // A street of one blank is not empty and wins over the legal street.
    const auto a = r->trading_address();
    EXPECT_EQ(a.streetAddress, " ");
    EXPECT_EQ(a.postalCode, "111 22");
    EXPECT_EQ(a.addressLocality, "Stockholm");
}

TEST_F(company_info, only_the_legal_name_is_required) {
    auto r = load(R"({"organization":{"legalName":""}})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->organization.legalName, "");
    EXPECT_EQ(r->organization.taxID, "");
    EXPECT_TRUE(r->footer.empty());
    EXPECT_EQ(r->posId, "1");
    EXPECT_EQ(r->legalAddress.streetAddress, "");
    EXPECT_EQ(CompanyInfo::default_().posId, tovarn::company_info::default_pos_id());
}

TEST_F(company_info, trading_address_takes_each_empty_field_from_the_legal_address) {
    auto r = load(R"({"organization":{"legalName":"A"},
        "legalAddress":{"streetAddress":"Legal 1","postalCode":"100 00","addressLocality":"Lund"},
        "tradingAddress":{"streetAddress":"","postalCode":"222 22"}})");
    ASSERT_TRUE(r);
    const auto a = r->trading_address();
    EXPECT_EQ(a.streetAddress, "Legal 1");
    EXPECT_EQ(a.postalCode, "222 22");
    EXPECT_EQ(a.addressLocality, "Lund");
}

TEST_F(company_info, refuses_what_a_typed_reader_refuses) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"{}", "missing field `organization` at line 1 column 2"},
        {R"({"organization":{}})", "missing field `legalName` at line 1 column 18"},
        {R"({"organization":{"legalName":"A","legalName":"B"}})", "duplicate field `legalName` at line 1 column 44"},
        {R"({"organization":{"legalName":"A"},"posId":2})",
         "invalid type: integer `2`, expected a string at line 1 column 43"},
        {R"({"organization":{"legalName":"A","taxID":null}})",
         "invalid type: null, expected a string at line 1 column 45"},
        {R"({"organization":{"legalName":"A"},"footer":"tack"})",
         "invalid type: string \"tack\", expected a sequence at line 1 column 49"},
        {R"({"organization":{"legalName":"A"},"legalAddress":5})",
         "invalid type: integer `5`, expected struct PostalAddress at line 1 column 50"},
        {R"({"organization":"A"})", "invalid type: string \"A\", expected struct Organization at line 1 column 19"},
        {"[]", "invalid type: sequence, expected struct CompanyInfo at line 1 column 0"},
        {R"({"organization":{"legalName":"A"}} x)", "trailing characters at line 1 column 36"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(company_info, a_missing_file_is_an_error_naming_the_path) {
    auto r = CompanyInfo::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(file.string() + ": ", 0), 0u);
}

}  // namespace
