#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/card_payment.hpp"

namespace {

using namespace tovarn::card_payment;

TEST(card_payment, an_unconfigured_till_charges_and_voids_nothing) {
    std::unique_ptr<CardPaymentProcessor> p = std::make_unique<NotConfiguredProcessor>();
    const auto charged = p->charge(100);
    ASSERT_FALSE(charged);
    EXPECT_EQ(charged.error(), "ingen kortterminal är inställd (config/card_payment.json)");
    const auto voided = p->void_("ref");
    ASSERT_FALSE(voided);
    EXPECT_EQ(voided.error(), "ingen kortterminal är inställd (config/card_payment.json)");
}

TEST(card_payment, a_terminal_that_could_not_be_set_up_says_why_card_payment_is_off) {
    NotConfiguredProcessor p("kunde inte lyssna på 192.0.2.1:9999 för kortterminalen: Cannot assign requested address");
    const std::string expected =
        "kortbetalning är avstängd: kunde inte lyssna på 192.0.2.1:9999 för kortterminalen: Cannot assign requested "
        "address";
    const auto charged = p.charge(100);
    ASSERT_FALSE(charged);
    EXPECT_EQ(charged.error(), expected);
    const auto voided = p.void_("ref");
    ASSERT_FALSE(voided);
    EXPECT_EQ(voided.error(), expected);
}

TEST(card_payment, default_bodies_have_no_reports_and_a_day_end_that_succeeds) {
    NotConfiguredProcessor p;
    for (auto kind : {TerminalReportKind::X, TerminalReportKind::Z, TerminalReportKind::RECONCILIATION}) {
        const auto report = p.terminal_report(kind);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), "kortterminalen stöder inga rapportfunktioner");
    }
    EXPECT_TRUE(p.day_end());
}

TEST(card_payment, report_kinds_are_named_as_the_journal_writes_them) {
    EXPECT_EQ(terminal_report_kind_name(TerminalReportKind::X), "X");
    EXPECT_EQ(terminal_report_kind_name(TerminalReportKind::Z), "Z");
    EXPECT_EQ(terminal_report_kind_name(TerminalReportKind::RECONCILIATION), "RECONCILIATION");
}

}  // namespace
