#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/till.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using key_bindings::BoundFunction;
using key_bindings::FromBuffer;
using key_bindings::KeyBinding;
using key_bindings::Literal;
using key_bindings::Payload;
using key_bindings::Text;
using keyboard::KeyEventType;
using testing_support::bind;
using testing_support::open_journal_question;
using testing_support::TillDataDir;
using till::Till;

constexpr KeyEventType Make = KeyEventType::Make;
constexpr KeyEventType Break = KeyEventType::Break;

struct Key {
    std::uint32_t scancode;
    KeyEventType type;
    bool caps = false;
};

// A press and a release.
std::vector<Key> tap(std::uint32_t scancode) {
    return {{scancode, Make}, {scancode, Break}};
}

std::vector<Key> taps(std::initializer_list<std::uint32_t> scancodes) {
    std::vector<Key> keys;
    for (auto s : scancodes) {
        keys.push_back({s, Make});
        keys.push_back({s, Break});
    }
    return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

receipt::ReceiptLine open_line(std::int64_t amount, std::uint64_t event_id = 1) {
    receipt::ReceiptLine line;
    line.product_group_number = 1;
    line.product_group_name = "Livsmedel";
    line.amount_minor = amount;
    line.unit_price_minor = amount;
    line.vat_rate = 0.12;
    line.event_id = event_id;
    return line;
}

std::string mode_name(const till::DisplayMode& mode) {
    using M = till::DisplayMode;
    if (std::holds_alternative<M::AwaitingConfirmation>(mode.value)) return "awaiting_confirmation";
    if (std::holds_alternative<M::RegisteringProduct>(mode.value)) return "registering_product";
    if (std::holds_alternative<M::AwaitingCreditChecksum>(mode.value)) return "awaiting_credit_checksum";
    if (std::holds_alternative<M::AwaitingLastZ>(mode.value)) return "awaiting_last_z";
    return "price";
}

struct Row {
    const char* name;
    std::function<void(TillDataDir&, Till&)> setup;
    std::vector<Key> keys;
    std::string buffer;
    std::string mode = "price";
    std::optional<std::uint32_t> pending_quantity = std::nullopt;
    std::uint64_t tab = 0;
    std::string error = "";  // of the last key event
};

void run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TillDataDir data;
        Till till = testing_support::make_till(data);
        if (row.setup) row.setup(data, till);
        std::string error;
        for (const Key& key : row.keys) {
            const auto outcome = till.handle(till::key_event_word(key.scancode, key.type, key.caps));
            error = outcome ? "" : outcome.error().message;
        }
        EXPECT_EQ(till.buffer, row.buffer);
        EXPECT_EQ(mode_name(till.display_snapshot().mode), row.mode);
        EXPECT_EQ(till.pending_quantity, row.pending_quantity);
        EXPECT_EQ(till.active_tab_index, row.tab);
        EXPECT_EQ(error, row.error);
    }
}

auto bindings(std::vector<KeyBinding> list) {
    return [list](TillDataDir&, Till& till) { till.key_bindings.bindings = list; };
}

auto decimals(std::uint8_t d) {
    return [d](TillDataDir&, Till& till) { till.decimal_places = d; };
}

TEST(till_keys, modifiers_are_taken_when_the_key_goes_down) {
    const key_bindings::Modifiers shift{true, false, false, false};
    const key_bindings::Modifiers caps{false, false, false, true};
    const auto shifted = bindings({bind(700, BoundFunction::TenkeyDigit, Literal{7}, shift),
                                   bind(701, BoundFunction::TenkeyDigit, Literal{1}, caps),
                                   bind(205, BoundFunction::TenkeyDigit, Literal{42}, shift)});
    run({
        {"a digit acts on its release", nullptr, tap(205), "5"},
        {"a press alone changes nothing", nullptr, {{205, Make}}, ""},
        {"a release alone acts without modifiers", nullptr, {{205, Break}}, "5"},
        {"shift down, K down, shift up, K up",
         shifted,
         {{500, Make}, {700, Make}, {500, Break}, {700, Break}},
         "7"},
        {"K down, shift down, K up: no shift", shifted, {{700, Make}, {500, Make}, {700, Break}}, ""},
        {"shift on a digit picks its binding", shifted, std::vector<Key>{{500, Make}} + tap(205), "42"},
        {"the digit alone keeps its own meaning", shifted,
         std::vector<Key>{{500, Make}, {500, Break}} + tap(205), "5"},
        {"caps lock when the key went down", shifted, {{701, Make, true}, {701, Break, false}}, "1"},
        {"caps lock only on release", shifted, {{701, Make, false}, {701, Break, true}}, ""},
        {"ctrl held as well: no exact match", shifted, std::vector<Key>{{501, Make}, {500, Make}} + tap(700),
         ""},
        {"a physical key through the keymap",
         [](TillDataDir&, Till& till) {
             till.scancode_map = {{605, 205}};
         },
         tap(605), "5"},
    });
}

TEST(till_keys, open_questions_refuse_sales_but_not_typing) {
    const auto question = [](TillDataDir& data, Till& till) { open_journal_question(data, till); };
    const auto question_and_group_key = [](TillDataDir& data, Till& till) {
        open_journal_question(data, till);
        till.key_bindings.bindings = {bind(101, BoundFunction::Vgrp, Literal{1})};
    };
    const auto z_print = [](TillDataDir&, Till& till) {
        till.pending_z_report_print = till::PendingZReportPrint{};
    };
    const auto control_unit = [](TillDataDir&, Till& till) {
        till.pending_control_unit_decision = till::PendingControlUnitDecision{};
    };
    const auto first_z = [](TillDataDir&, Till& till) {
        till.journal_print_first_z = 3;
        till.key_bindings.bindings = {bind(101, BoundFunction::Vgrp, Literal{1})};
    };
    const auto open_receipt = [](TillDataDir&, Till& till) {
        till.receipt.lines = {open_line(1000)};
        till.key_bindings.bindings = {bind(400, BoundFunction::TenkeyDigit, Literal{4}),
                                      bind(710, BoundFunction::XReport)};
    };
    const std::string answer_first = "Svara Ja eller Nej på frågan först";
    const std::string waiting_for_z =
        "Journalutskriften väntar på sista Z-numret - slå numret och tryck Journal, eller C för att avbryta";
    run({
        {"cash during a journal question",
         question,
         tap(211),
         "",
         "awaiting_confirmation",
         {},
         0,
         answer_first},
        {"a group key during a journal question",
         question_and_group_key,
         tap(101),
         "",
         "awaiting_confirmation",
         {},
         0,
         answer_first},
        {"digits still type", question, taps({201, 202}), "12", "awaiting_confirmation"},
        {"clear still clears", question, taps({201, 212}), "", "awaiting_confirmation"},
        {"reports are refused too", question, tap(400), "", "awaiting_confirmation", {}, 0, answer_first},
        {"Z report printout waiting",
         z_print,
         tap(214),
         "",
         "awaiting_confirmation",
         {},
         0,
         "Z-rapportens utskrift väntar på Ja eller Nej - svara först"},
        {"control unit waiting",
         control_unit,
         tap(215),
         "",
         "awaiting_confirmation",
         {},
         0,
         "Kontrollenheten väntar på Ja eller Nej - svara först"},
        {"journal print-out waits for its last Z: cash",
         first_z,
         tap(211),
         "",
         "awaiting_last_z",
         {},
         0,
         waiting_for_z},
        {"journal print-out waits for its last Z: a group key",
         first_z,
         tap(101),
         "",
         "awaiting_last_z",
         {},
         0,
         waiting_for_z},
        {"the journal key itself passes",
         first_z,
         tap(402),
         "",
         "price",
         {},
         0,
         "Slå in sista Z-numret innan du trycker Journal igen"},
        {"digits pass", first_z, taps({205}), "5", "awaiting_last_z"},
        {"a report with an open receipt",
         open_receipt,
         tap(400),
         "",
         "price",
         {},
         0,
         "Det går inte att ta en rapport medan ett kvitto är öppet - betala eller rensa först"},
        {"a bound X report elsewhere is the report's business", open_receipt, tap(710), ""},
        {"yes with nothing to answer",
         nullptr,
         tap(300),
         "",
         "price",
         {},
         0,
         "Det finns ingen fråga att svara på"},
        {"no with nothing to answer",
         bindings({bind(720, BoundFunction::No)}),
         tap(720),
         "",
         "price",
         {},
         0,
         "Det finns ingen fråga att svara på"},
    });
}

TEST(till_keys, the_entry_buffer) {
    const auto two = decimals(2);
    const auto tenkey = [](std::int64_t n, std::uint8_t d) {
        return [n, d](TillDataDir&, Till& till) {
            till.decimal_places = d;
            till.key_bindings.bindings = {bind(730, BoundFunction::TenkeyDigit, Literal{n})};
        };
    };
    const auto multiply_literal = [](std::int64_t n) {
        return [n](TillDataDir&, Till& till) {
            till.key_bindings.bindings = {bind(730, BoundFunction::TenkeyDigit, Literal{n}),
                                          bind(731, BoundFunction::Multiply)};
        };
    };
    const auto multiply = bindings({bind(731, BoundFunction::Multiply)});
    run({
        {"two decimals", two, taps({201, 202, 213, 205, 200}), "12,50"},
        {"a third decimal",
         two,
         taps({201, 202, 213, 205, 200, 200}),
         "12,50",
         "price",
         {},
         0,
         "Beloppet har redan alla decimaler"},
        {"a tenth digit",
         nullptr,
         taps({201, 202, 203, 204, 205, 206, 207, 208, 209, 200}),
         "123456789",
         "price",
         {},
         0,
         "Beloppet är för långt"},
        {"a separator after nine digits",
         two,
         taps({201, 202, 203, 204, 205, 206, 207, 208, 209, 213}),
         "123456789",
         "price",
         {},
         0,
         "Beloppet är för långt"},
        {"no decimals switched on",
         nullptr,
         taps({201, 213}),
         "1",
         "price",
         {},
         0,
         "Decimaler är inte påslagna i kassan"},
        {"a second separator",
         two,
         taps({201, 213, 213}),
         "1,",
         "price",
         {},
         0,
         "Beloppet har redan ett decimaltecken"},
        {"19 decimals: 1 would not fit", decimals(19), tap(201), "", "price", {}, 0, "Beloppet är för långt"},
        {"18 decimals: 9 fits", decimals(18), tap(209), "9"},
        {"a literal bringing too many decimals",
         tenkey(123, 2),
         taps({205, 213}) + tap(730),
         "5,",
         "price",
         {},
         0,
         "Beloppet har redan alla decimaler"},
        {"a literal of the largest amount", tenkey(9223372036854775807, 0), tap(730), "9223372036854775807"},
        {"a literal whose öre would not fit",
         tenkey(92233720368547759, 2),
         tap(730),
         "",
         "price",
         {},
         0,
         "Beloppet är för långt"},
        {"a negative literal", tenkey(-5, 0), tap(730), "-5"},
        {"multiply 3", multiply, taps({203}) + tap(731), "", "price", 3u},
        {"multiply 0", multiply, taps({200}) + tap(731), "", "price", {}, 0, "Quantity must be 1-99, got 0"},
        {"multiply 100",
         multiply,
         taps({201, 200, 200}) + tap(731),
         "",
         "price",
         {},
         0,
         "Quantity must be 1-99, got 100"},
        {"multiply beyond 32 bits",
         multiply_literal(3000000000),
         tap(730) + tap(731),
         "",
         "price",
         {},
         0,
         "Quantity must be 1-99, got 2147483647"},
        {"multiply with nothing typed", multiply, tap(731), ""},
        {"clear empties the entry", multiply, taps({203}) + tap(731) + taps({204, 212}), ""},
    });
}

TEST(till_keys, payloads_of_bound_functions) {
    const auto with_lines = [](std::vector<KeyBinding> list) {
        return [list](TillDataDir&, Till& till) {
            till.key_bindings.bindings = list;
            till.receipt.lines = {open_line(1000)};
        };
    };
    const auto vgrp = [](std::optional<Payload> p) { return bindings({bind(740, BoundFunction::Vgrp, p)}); };
    const auto credit = bind(741, BoundFunction::PayCredit);
    run({
        {"group from a text",
         vgrp(Text{"x\"y"}),
         tap(740),
         "",
         "price",
         {},
         0,
         "Knappen behöver ett tal men har texten \"x\\\"y\" - kontrollera knappens inställning"},
        {"group without a payload",
         vgrp(std::nullopt),
         tap(740),
         "",
         "price",
         {},
         0,
         "Knappen saknar värde - kontrollera knappens inställning"},
        {"group from an empty buffer",
         vgrp(FromBuffer{}),
         tap(740),
         "",
         "price",
         {},
         0,
         "Inget nummer inslaget - slå det på siffertangenterna först"},
        {"group beyond 32 bits",
         vgrp(Literal{4294967297}),
         tap(740),
         "",
         "price",
         {},
         0,
         "Okänd varugrupp 4294967297"},
        {"group below 32 bits",
         vgrp(Literal{-4294967297}),
         tap(740),
         "",
         "price",
         {},
         0,
         "Okänd varugrupp -4294967297"},
        {"group 1 reaches the sale, which takes the amount", vgrp(FromBuffer{}), taps({201}) + tap(740), ""},
        {"product without an article number",
         bindings({bind(742, BoundFunction::Product, Literal{1})}),
         tap(742),
         "",
         "price",
         {},
         0,
         "Knappen för en vara saknar artikelnummer - kontrollera knappens inställning"},
        {"product not in the register",
         bindings({bind(742, BoundFunction::Product, Text{"9\"9"})}),
         tap(742),
         "",
         "price",
         {},
         0,
         "Ingen vara med artikelnummer \"9\\\"9\" - kontrollera knappens inställning"},
        {"tab from the buffer",
         bindings({bind(743, BoundFunction::TabSelect)}),
         taps({207}) + tap(743),
         "7",
         "price",
         {},
         7},
        {"tab from nothing",
         bindings({bind(743, BoundFunction::TabSelect)}),
         tap(743),
         "",
         "price",
         {},
         0,
         "Inget fliknummer inslaget - slå numret på siffertangenterna först"},
        {"a negative tab",
         bindings({bind(743, BoundFunction::TabSelect, Literal{-1})}),
         tap(743),
         "",
         "price",
         {},
         0,
         "Fliken finns inte: -1"},
        {"the tab key", nullptr, taps({203}) + tap(404), "3", "price", {}, 3},
        {"reconciliation mid-receipt",
         with_lines({bind(744, BoundFunction::CardReconciliation)}),
         tap(744),
         "",
         "price",
         {},
         0,
         "Avstämning kan inte göras mitt i ett kvitto - avsluta eller rensa det först"},
        {"cash short of what is due",
         with_lines({bind(745, BoundFunction::Pay)}),
         taps({205, 200, 200}) + tap(745),
         "500",
         "price",
         {},
         0,
         "Mottaget belopp (500 öre) räcker inte till att betala (1000 öre)"},
        {"credit with nothing to pay",
         bindings({credit}),
         tap(741),
         "",
         "price",
         {},
         0,
         "Inget att betala - registrera minst en rad först"},
        {"credit without an amount",
         with_lines({credit}),
         tap(741),
         "",
         "price",
         {},
         0,
         "Knappa in tillgodots belopp, tryck sedan TILLGODO"},
        {"credit amount typed", with_lines({credit}), taps({201, 202, 205, 200, 200}) + tap(741), "",
         "awaiting_credit_checksum"},
        {"checksum without a register",
         with_lines({credit}),
         taps({201, 202, 205, 200, 200}) + tap(741) + taps({209}) + tap(741),
         "",
         "awaiting_credit_checksum",
         {},
         0,
         "Inget register för värdehandlingar är konfigurerat"},
        {"open_url does nothing", bindings({bind(746, BoundFunction::OpenUrl)}), taps({201}) + tap(746), "1"},
        {"N1 without a binding does nothing", nullptr, tap(101), ""},
    });
}

TEST(till_keys, a_waiting_receipt_is_closed_without_paper_by_the_next_sale) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    till.key_bindings.bindings = {bind(101, BoundFunction::Vgrp, Literal{1})};
    till.receipt.lines = {open_line(1000)};
    till.pending_receipt_print = till::PendingReceiptPrint{till.receipt, {}};

    ASSERT_TRUE(till.handle(till::key_event_word(205, Make, false)));
    ASSERT_TRUE(till.handle(till::key_event_word(205, Break, false)));
    EXPECT_TRUE(till.pending_receipt_print) << "a digit does not touch the waiting receipt";

    ASSERT_TRUE(till.handle(till::key_event_word(101, Make, false)));
    const auto sold = till.handle(till::key_event_word(101, Break, false));
    ASSERT_TRUE(sold && *sold);
    EXPECT_EQ((*sold)->receipt_distribution.kind, till::ReceiptDistribution::Kind::Electronic);
    EXPECT_FALSE(till.pending_receipt_print);
    ASSERT_EQ(till.receipt.lines.size(), 1u);
    EXPECT_EQ(till.receipt.lines[0].amount_minor, 5);
    const std::string journal =
        testing_support::TempDir::read(data.paths().journal_dir / "journal_z000001.ndjson");
    EXPECT_EQ(
        journal,
        R"({"event_id":1,"event_type":"RECEIPT_DISTRIBUTION","timestamp":"2026-03-05T14:07:09",)"
        R"("destination":"grön papperskorg","status":"ELECTRONIC"})"
        "\n"
        R"({"event_id":2,"event_type":"LINE_ADDED","timestamp":"2026-03-05T14:07:09","amount_minor":5,)"
        R"("is_service":false,"product_group_name":"Livsmedel","product_group_number":1,"vat_rate":0.12})"
        "\n");
}

TEST(till_keys, a_hand_out_is_not_journaled_while_the_journal_asks) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    open_journal_question(data, till);
    till.pending_receipt_print = till::PendingReceiptPrint{};
    till.close_sluss_electronically();
    EXPECT_FALSE(till.pending_receipt_print);
    EXPECT_FALSE(std::filesystem::exists(data.paths().journal_dir / "journal_z000001.ndjson"));
}

TEST(till_keys, the_amount_in_the_buffer) {
    struct Case {
        std::uint8_t decimals;
        const char* buffer;
        std::int64_t minor;
        std::optional<std::int64_t> whole;
    };
    const Case cases[] = {
        {2, "12", 1200, 12},
        {2, "12,5", 1250, {}},
        {2, ",5", 50, {}},
        {2, "12,", 1200, {}},
        {2, "", 0, {}},
        {0, "1250", 1250, 1250},
        {0, "-5", -5, -5},
        {0, "+7", 7, 7},
        {0, "-", 0, {}},
        {0, "+-5", 0, {}},
        {0, "12a", 0, {}},
        {0, "9223372036854775808", 0, {}},
        {0, "-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::min()},
        {3, "1,5", 1500, {}},
        {19, ",5", 5000000000000000000, {}},
    };
    TillDataDir data;
    Till till = testing_support::make_till(data);
    for (const Case& c : cases) {
        till.decimal_places = c.decimals;
        till.buffer = c.buffer;
        EXPECT_EQ(till.amount_buffer_minor(), c.minor) << c.buffer << " with " << int(c.decimals);
        EXPECT_EQ(till.amount_buffer_as_plain_int(), c.whole) << c.buffer;
    }
}

TEST(till_keys, the_subtotal_key_runs_the_journal_export_only_on_an_empty_receipt) {
    // The fixed key, and the key bound to the subtotal as the sample binds it.
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "fixed");
        TillDataDir data;
        Till till = testing_support::make_till(data);
        if (bound) till.key_bindings.bindings = {bind(210, BoundFunction::Subtotal)};
        till.service_code = 4711;
        till.buffer = "4711";
        till.receipt.lines = {open_line(1000)};
        auto outcome = till.handle(till::key_event_word(210, Break, false));
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(*outcome) << "an ordinary subtotal";
        EXPECT_TRUE(std::holds_alternative<till::CustomerDisplayState::ToPay>(till.customer_display.value));
        EXPECT_EQ(till.buffer, "4711");

        till.receipt.lines.clear();
        outcome = till.handle(till::key_event_word(210, Break, false));
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(*outcome && (*outcome)->skvfs_export);
        EXPECT_EQ((*outcome)->skvfs_export->error(),
                  "No CONTROL_UNIT_IDENTITY event found in the journal - the kontrollenhet's own "
                  "tillverkningsnummer (CCSP IQ/IR) is required for a valid SKVFS export; a startup identity "
                  "check must succeed at least once first");
        EXPECT_EQ(till.buffer, "");

        till.service_code.reset();
        till.buffer = "4711";
        outcome = till.handle(till::key_event_word(210, Break, false));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "Inget att summera - kvittot har inga rader än");

        // A paid receipt waiting for its hand-out is a sale done: the code
        // exports, and the receipt still waits for the receipt key.
        till.service_code = 4711;
        till.buffer = "4711";
        till.receipt.lines = {open_line(1000)};
        till.pending_receipt_print = till::PendingReceiptPrint{till.receipt, {}};
        outcome = till.handle(till::key_event_word(210, Break, false));
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(*outcome && (*outcome)->skvfs_export) << "the code after a paid receipt said nothing";
        EXPECT_EQ(till.buffer, "");
        EXPECT_TRUE(till.pending_receipt_print);
        EXPECT_EQ(till.receipt.lines.size(), 1u);
    }
}

TEST(till_keys, a_credit_question_ends_with_its_receipt) {
    using namespace testing_support::sale_keys;
    using testing_support::error_of;
    using testing_support::press;
    using testing_support::type;
    constexpr std::uint32_t kCredit = 741;
    const std::function<void(Till&)> endings[] = {
        [](Till& till) { EXPECT_EQ(error_of(press(till, till::code::kCash)), ""); },
        [](Till& till) { EXPECT_EQ(error_of(press(till, kVoid)), ""); },
    };
    for (const auto& end : endings) {
        testing_support::Shop shop;
        Till& till = shop.till;
        (void)testing_support::install_verifier(till);
        till.key_bindings.bindings.push_back(bind(kCredit, BoundFunction::PayCredit));
        ASSERT_EQ(error_of(type(till, "25")), "");
        ASSERT_EQ(error_of(press(till, kFood)), "");
        ASSERT_EQ(error_of(type(till, "20")), "");
        ASSERT_EQ(error_of(press(till, kCredit)), "");
        ASSERT_EQ(error_of(type(till, "1234")), "");
        EXPECT_NE(error_of(press(till, kCredit)), "") << "a wrong check code";
        ASSERT_EQ(mode_name(till.display_snapshot().mode), "awaiting_credit_checksum");

        end(till);
        EXPECT_FALSE(till.credit_awaiting_checksum_minor);
        EXPECT_EQ(mode_name(till.display_snapshot().mode), "price");
    }
}

TEST(till_keys, scanner_lines) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    auto outcome = till.device_event("scanner", "");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Tomt värde från scanner");

    // Without a register a value document's code is just an unknown barcode.
    outcome = till.device_event("scanner", R"({"t":"credit","n":1})");
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(till.unknown_barcode, R"({"t":"credit","n":1})");

    outcome = till.device_event("scanner", "73\xff");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(till.unknown_barcode, "73\xef\xbf\xbd");
    EXPECT_EQ(mode_name(till.display_snapshot().mode), "registering_product");

    till.clear();
    EXPECT_FALSE(till.unknown_barcode);
}

// Digits typed for a command the till refused stay typed, said plainly on
// the display; an unknown barcode's price is typed from an empty entry.
TEST(till_keys, digits_left_by_a_refused_command) {
    using namespace testing_support::sale_keys;
    using testing_support::error_of;
    using testing_support::press;
    using testing_support::type;
    struct Refusal {
        const char* name;
        const char* typed;
        std::uint32_t key;
    };
    const Refusal refusals[] = {
        {"a receipt copy of a receipt that does not exist", "1", till::code::kReceipt},
        {"a subtotal of an empty receipt", "4711", till::code::kSubtotal},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        testing_support::Shop shop;
        Till& till = shop.till;
        till.decimal_places = 2;
        ASSERT_EQ(error_of(type(till, refusal.typed)), "");
        EXPECT_EQ(till.display_snapshot().entry_notice, std::nullopt);
        ASSERT_NE(error_of(press(till, refusal.key)), "");
        EXPECT_EQ(till.display_snapshot().buffer, refusal.typed);
        EXPECT_EQ(till.display_snapshot().entry_notice,
                  fmt::format("Inslaget {} står kvar - tryck C för att rensa", refusal.typed));

        ASSERT_EQ(error_of(till.device_event("scanner", "7310000000099")), "");
        EXPECT_EQ(till.display_snapshot().buffer, "0");
        EXPECT_EQ(till.display_snapshot().entry_notice, std::nullopt);
        ASSERT_EQ(error_of(type(till, "12,50")), "");
        ASSERT_EQ(error_of(press(till, kFood)), "");
        ASSERT_EQ(till.receipt.lines.size(), 1u);
        EXPECT_EQ(till.receipt.lines[0].amount_minor, 1250);
    }

    // The notice lasts until the next key: typing on, or C.
    for (const std::uint32_t next : {till::code::kDigit0 + 5, till::code::kClear}) {
        testing_support::Shop shop;
        Till& till = shop.till;
        ASSERT_EQ(error_of(type(till, "4711")), "");
        ASSERT_NE(error_of(press(till, till::code::kSubtotal)), "");
        (void)press(till, next);
        EXPECT_EQ(till.display_snapshot().entry_notice, std::nullopt);
    }
}

TEST(till_keys, selecting_lines_and_tabs) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    till.receipt.lines = {open_line(1000, 4), open_line(500, 9)};
    ASSERT_TRUE(till.select_line(9));
    EXPECT_EQ(till.selected_line_event_id, 9u);
    const auto missing = till.select_line(5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Ingen rad med event_id 5 på kvittot");
    EXPECT_FALSE(till.selected_line_event_id);

    ASSERT_TRUE(till.select_tab(7));
    EXPECT_EQ(till.active_tab_index, 7u);
    EXPECT_EQ(till.select_tab(-2).error().message, "Fliken finns inte: -2");
    EXPECT_EQ(till.active_tab_index, 7u);
}

TEST(till_keys, which_key_is_the_receipt_key) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    EXPECT_TRUE(till.is_receipt_key(403));
    EXPECT_FALSE(till.is_receipt_key(750));
    till.scancode_map = {{628, 403}};
    EXPECT_TRUE(till.is_receipt_key(628));

    till.key_bindings.bindings = {
        bind(403, BoundFunction::Clear), bind(750, BoundFunction::Receipt),
        bind(751, BoundFunction::Receipt, std::nullopt, {true, false, false, false})};
    EXPECT_FALSE(till.is_receipt_key(403));
    EXPECT_TRUE(till.is_receipt_key(750));
    EXPECT_FALSE(till.is_receipt_key(751)) << "only a binding without modifiers counts";
    till.key_bindings.bindings = {bind(403, BoundFunction::Receipt)};
    EXPECT_TRUE(till.is_receipt_key(403));
}

TEST(till_keys, hardcoded_meanings) {
    for (std::uint32_t c = 200; c <= 209; ++c) EXPECT_TRUE(till::has_hardcoded_meaning(c)) << c;
    EXPECT_TRUE(till::has_hardcoded_meaning(213));
    for (std::uint32_t c : {199u, 210u, 211u, 212u, 214u, 403u})
        EXPECT_FALSE(till::has_hardcoded_meaning(c)) << c;
}

}  // namespace
