#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "src/receipt_layout/vardehandling.hpp"

namespace {

namespace layout = tovarn::receipt_layout;
using tovarn::value_document::ValueDocument;
using tovarn::value_document::ValueDocumentType;

ValueDocument document_of(ValueDocumentType type, std::int64_t number, std::int64_t amount, std::string issued_at) {
    ValueDocument document;
    document.doc_type = type;
    document.number = number;
    document.amount_minor = amount;
    document.issued_at = std::move(issued_at);
    return document;
}

// Each row as one line: "style|align|column|column" for text, "QR|data|width" for a code.
std::vector<std::string> lines_of(const layout::ReceiptLayout& printout) {
    std::vector<std::string> lines;
    for (const auto& row : printout.rows) {
        if (const auto* qr = std::get_if<layout::QrRow>(&row)) {
            lines.push_back("QR|" + qr->data + "|" + std::to_string(static_cast<int>(qr->width_percent)) + "|" +
                            std::string(layout::align_name(qr->align)));
            continue;
        }
        const auto& text = std::get<layout::TextRow>(row);
        std::string line = text.style + "|" + (text.align ? std::string(layout::align_name(*text.align)) : "-");
        for (const auto& column : text.columns) line += "|" + column;
        if (!text.tabs_percent.empty()) line += "|@50";
        lines.push_back(line);
    }
    return lines;
}

TEST(value_document_printout, rows_follow_the_document_and_its_optional_facts) {
    tovarn::company_info::CompanyInfo company;
    company.organization.legalName = "Kaffe & Bröd AB";
    company.organization.taxID = "556000-0000";
    const tovarn::till_config::TillConfig till{"Kaffe & Bröd AB", "556000-0000", "Kassa 1"};

    ValueDocument gift = document_of(ValueDocumentType::GiftCard, 17, 50000, "2026-12-16T10:00:00");
    gift.issued_on_receipt = 57;
    gift.replaces_number = 12;
    gift.valid_until = "2027-12-31T23:59:59";
    const auto printout =
        layout::vardehandling::build_value_document_layout(gift, "{\"t\":\"gift_card\"}", "17 1234", company, till);
    EXPECT_EQ(printout.receipt_width, "flexible");
    EXPECT_EQ(printout.document_number, 0);
    EXPECT_TRUE(printout.footer.empty());
    const std::vector<std::string> expected = {
        "dbl_size|center|PRESENTKORT",
        "header|center|Kaffe & Bröd AB",
        "normal|-|Org.nr|556000-0000|@50",
        "normal|center|",
        "dbl_size|center|500:00",
        "normal|center|",
        "normal|-|Nummer|17|@50",
        "normal|-|Utfärdat|2026-12-16|@50",
        "normal|-|Avser kvitto|57|@50",
        "normal|-|Ersätter nr|12|@50",
        "normal|-|Gäller till|2027-12-31|@50",
        "normal|-|Kassa|Kassa 1|@50",
        "normal|center|",
        "QR|{\"t\":\"gift_card\"}|60|center",
        "normal|center|Kod vid manuell inlösen",
        "dbl_height|center|17 1234",
        "normal|center|",
        "normal|center|Värdehandling - inte ett kvitto",
        "normal|center|Löses in i sin helhet; rest",
        "normal|center|utfärdas som ny handling",
    };
    EXPECT_EQ(lines_of(printout), expected);

    // A credit note without receipt, replacement or expiry prints none of those rows.
    const ValueDocument credit = document_of(ValueDocumentType::Credit, 3, 1250, "2026");
    const auto lines = lines_of(layout::vardehandling::build_value_document_layout(credit, "q", "3 0001", company, till));
    ASSERT_EQ(lines.size(), expected.size() - 3);
    EXPECT_EQ(lines[0], "dbl_size|center|TILLGODOKVITTO");
    EXPECT_EQ(lines[4], "dbl_size|center|12:50");
    EXPECT_EQ(lines[7], "normal|-|Utfärdat|2026|@50");
    EXPECT_EQ(lines[8], "normal|-|Kassa|Kassa 1|@50");
}

TEST(value_document_printout, dates_are_the_first_ten_characters_not_bytes) {
    const tovarn::till_config::TillConfig till{"A", "B", "C"};
    const ValueDocument bonus = document_of(ValueDocumentType::Bonus, 1, 100, "åååå-ää-ööT10");
    const auto lines = lines_of(layout::vardehandling::build_value_document_layout(bonus, "q", "m", {}, till));
    EXPECT_EQ(lines[7], "normal|-|Utfärdat|åååå-ää-öö|@50");
}

}  // namespace
