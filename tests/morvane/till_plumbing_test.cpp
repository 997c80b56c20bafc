#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/bin/morvane/json.hpp"
#include "base/src/config_file.hpp"
#include "src/bin/morvane/kort.hpp"
#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/ws_message.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/tcp.hpp"
#include "tests/morvane/test_till.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using morvane::Json;
using morvane::TillCommand;
using Text = morvane::ws::ClientRegistry::Text;
using testing_support::TempDir;
using testing_support::TestTill;
using tovarn::keyboard::KeyEventType;
using tovarn::till::DisplayMode;

std::string last_error(const std::optional<Json>& state) {
    if (!state) return "<none>";
    const auto& e = (*state)["payload"]["last_error"];
    return e.is_string() ? e.get<std::string>() : "<null>";
}

// ---- the till command channel

TEST(till_plumbing, each_asker_gets_the_state_after_its_own_command) {
    constexpr int kThreads = 8;
    constexpr int kEach = 100;
    TestTill till(kThreads * kEach);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::int64_t row = t * 1000 + i;
                const auto state = morvane::ask_till(till.sender(), TillCommand::SelectLine{row});
                if (last_error(state) != "select_line " + std::to_string(row)) ++mismatches[t];
            }
        });
    }
    for (auto& a : askers) a.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;

    // The till thread has ended after its 800 commands: nobody waits any more.
    till.join();
    askers.clear();
    std::vector<int> answered(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (morvane::ask_till(till.sender(), TillCommand::State{})) ++answered[t];
            }
        });
    }
    for (auto& a : askers) a.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], 0);
}

TEST(till_plumbing, commands_left_unanswered_wake_their_askers_with_nothing) {
    auto [sender, receiver] = base::channel::make<TillCommand>();
    std::vector<std::optional<Json>> results(8, Json("unset"));
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < results.size(); ++i) {
        askers.emplace_back([&, i] { results[i] = morvane::ask_till(sender, TillCommand::State{}); });
    }
    // One command is taken and dropped unanswered; then the till's end goes
    // away with whatever is still queued; later askers cannot send at all.
    auto first = receiver.recv();
    ASSERT_TRUE(first);
    first.reset();
    { auto gone = std::move(receiver); }
    for (auto& a : askers) a.join();
    for (const auto& r : results) EXPECT_FALSE(r);
}

TEST(till_plumbing, every_command_carries_its_data_to_the_till) {
    TestTill till;
    const std::pair<TillCommand::Request, std::string> cases[] = {
        {TillCommand::KeyPress{212, KeyEventType::Break, true}, "key_press 212 Break true"},
        {TillCommand::State{}, "state"},
        {TillCommand::SelectTab{-1}, "select_tab -1"},
        {TillCommand::SelectLine{7}, "select_line 7"},
        {TillCommand::DeviceEvent{"scanner", "7310865004703"}, "device_event scanner 7310865004703"},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(last_error(morvane::ask_till(till.sender(), request)), expected);
    }
}

// ---- the client registry

TEST(till_plumbing, client_ids_count_up_and_are_never_reused) {
    morvane::ws::ClientRegistry registry;
    auto [a, a_rx] = base::channel::make<Text>();
    auto [b, b_rx] = base::channel::make<Text>();
    auto [c, c_rx] = base::channel::make<Text>();
    EXPECT_EQ(registry.register_(a), 0u);
    EXPECT_EQ(registry.register_(b), 1u);
    registry.unregister(0);
    EXPECT_EQ(registry.register_(c), 2u);

    registry.broadcast(Json{{"n", 1}});
    const auto to_b = b_rx.recv();
    const auto to_c = c_rx.recv();
    ASSERT_TRUE(to_b && to_c);
    EXPECT_EQ(**to_b, R"({"n":1})");
    // Written once and shared, not a copy per browser.
    EXPECT_EQ(*to_b, *to_c);
    a = {};  // the registry held the only other sender of a's queue
    EXPECT_FALSE(a_rx.recv());
}

TEST(till_plumbing, a_broadcast_to_a_client_whose_writer_has_ended_is_lost_silently) {
    morvane::ws::ClientRegistry registry;
    registry.broadcast(Json{{"to", "nobody"}});  // no client: nothing happens
    {
        auto [gone, gone_rx] = base::channel::make<Text>();
        registry.register_(std::move(gone));
    }  // its writer (the receiver) has ended; its reader has not unregistered it yet
    auto [live, live_rx] = base::channel::make<Text>();
    registry.register_(std::move(live));
    registry.broadcast(Json{{"n", 2}});
    const auto text = live_rx.recv();
    ASSERT_TRUE(text);
    EXPECT_EQ(**text, R"({"n":2})");
}

TEST(till_plumbing, a_browser_whose_queue_holds_too_many_bytes_gets_no_more_and_is_dropped) {
    morvane::ws::ClientRegistry registry;
    auto [queue, queue_rx] = base::channel::make<Text>();
    const auto queued = std::make_shared<std::atomic<std::size_t>>(0);
    int drops = 0;
    const auto id = registry.register_(
        queue, [&drops] { ++drops; }, queued);

    // A megabyte of compact text per message: eight fit in the bound, the ninth does not.
    const Json big = {{"filler", std::string(1024 * 1024 - 13, 'x')}};
    ASSERT_EQ(base::compact_json(big).size(), 1024u * 1024u);
    for (int i = 0; i < 8; ++i) registry.broadcast(big);
    EXPECT_EQ(drops, 0);
    registry.send(id, big);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(queue.queued(), 8u);
    EXPECT_EQ(queued->load(), 8u * 1024u * 1024u);

    // What the writer has sent no longer counts.
    ASSERT_TRUE(queue_rx.recv());
    *queued -= 1024 * 1024;
    registry.send(id, Json{{"n", 1}});
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(queue.queued(), 8u);
}

TEST(till_plumbing, log_lines_show_the_start_of_a_long_message_and_its_length) {
    using morvane::ws::log_excerpt;
    EXPECT_EQ(log_excerpt(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(log_excerpt(std::string(201, 'a')), std::string(200, 'a') + " ... (201 byte)");
    // A character that the cut would split is left out whole.
    EXPECT_EQ(log_excerpt(std::string(199, 'a') + "åäö"), std::string(199, 'a') + " ... (205 byte)");
    EXPECT_EQ(log_excerpt(std::string(198, 'a') + "€x"), std::string(198, 'a') + " ... (202 byte)");
}

// ---- the state message

TEST(till_plumbing, the_state_message_has_every_member_in_order_with_nulls_written) {
    morvane::json::TERMINAL_DISPLAY.set(std::nullopt);
    const auto state = morvane::json::snapshot_to_json(testing_support::fixed_display(), {}, std::nullopt);
    EXPECT_EQ(
        base::compact_json(state),
        R"({"destination":"operator_display","type":"state","payload":{"buffer":"12","pending_quantity":null,)"
        R"("mode":"price","prompt":null,"barcode":null,"terminal_display":null,)"
        R"("cart_lines":[{"group_name":"Kaffe","amount_minor":2500}],"subtotal_minor":2500,"vat_minor":500,)"
        R"("receipt_display_lines":[{"columns":[{"text":"Kaffe","percent":0.0,"align":"left"},)"
        R"({"text":"25:00","percent":null,"align":"right"}],"row_id":null,"style":"normal"}],)"
        R"("customer_display":{"row1":[],"row2":[]},"selected_line_event_id":null,"active_tab_index":1,)"
        R"("last_error":null,"last_info":null,"entry_notice":null}})");
}

TEST(till_plumbing, the_state_message_carries_every_value_it_is_given) {
    tovarn::till::DisplaySnapshot d;
    d.pending_quantity = 3;
    d.selected_line_event_id = 42;
    d.mode.value = DisplayMode::RegisteringProduct{"7310865004703"};
    d.display_lines = {{17, {{"Mjölk", 50.0, tovarn::receipt_layout::Align::Center}}, "bold"}};
    d.subtotal_minor = -150;
    tovarn::till::CustomerDisplaySnapshot c;
    c.row1 = {{"Att betala", 0.0, tovarn::receipt_layout::Align::Left}};
    c.row2 = {{"49:90", std::numeric_limits<double>::infinity(), tovarn::receipt_layout::Align::Right}};
    morvane::json::TERMINAL_DISPLAY.set("Sätt i kortet");

    const auto state = morvane::json::snapshot_to_json(d, c, "Okänd varugrupp 9");
    const auto& p = state["payload"];
    EXPECT_EQ(p["buffer"], "0");
    EXPECT_EQ(p["pending_quantity"], 3);
    EXPECT_EQ(p["mode"], "registering_product");
    EXPECT_EQ(p["prompt"], nullptr);
    EXPECT_EQ(p["barcode"], "7310865004703");
    EXPECT_EQ(p["terminal_display"], "Sätt i kortet");
    EXPECT_EQ(p["subtotal_minor"], -150);
    EXPECT_EQ(
        base::compact_json(p["receipt_display_lines"]),
        R"([{"columns":[{"text":"Mjölk","percent":50.0,"align":"center"}],"row_id":17,"style":"bold"}])");
    EXPECT_EQ(base::compact_json(p["customer_display"]),
              R"({"row1":[{"text":"Att betala","percent":0.0,"align":"left"}],)"
              R"("row2":[{"text":"49:90","percent":null,"align":"right"}]})");
    EXPECT_EQ(p["selected_line_event_id"], 42);
    EXPECT_EQ(p["last_error"], "Okänd varugrupp 9");
    morvane::json::TERMINAL_DISPLAY.set(std::nullopt);
}

TEST(till_plumbing, each_display_mode_has_its_name_prompt_and_barcode) {
    struct Case {
        DisplayMode mode;
        std::string json;
    };
    const Case cases[] = {
        {{DisplayMode::Price{}}, R"(["price",null,null])"},
        {{DisplayMode::AwaitingConfirmation{"Försök igen? (Y/N)"}},
         R"j(["awaiting_confirmation","Försök igen? (Y/N)",null])j"},
        {{DisplayMode::RegisteringProduct{"123"}}, R"(["registering_product",null,"123"])"},
        {{DisplayMode::AwaitingCreditChecksum{12500}},
         R"(["awaiting_credit_checksum","Tillgodo 125,00 - ange checksumman, tryck TILLGODO",null])"},
        {{DisplayMode::AwaitingLastZ{3}},
         R"(["awaiting_last_z","Journalutskrift från Z 3 - slå sista Z-numret och tryck Journal, eller C för att )"
         R"(avbryta",null])"},
    };
    for (const auto& c : cases) {
        tovarn::till::DisplaySnapshot d;
        d.mode = c.mode;
        const auto p = morvane::json::snapshot_to_json(d, {}, std::nullopt)["payload"];
        EXPECT_EQ(base::compact_json(Json::array({p["mode"], p["prompt"], p["barcode"]})), c.json);
    }
}

TEST(till_plumbing, the_credit_prompt_shows_kronor_and_two_ore_digits) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {12345, "Tillgodo 123,45 - ange checksumman, tryck TILLGODO"},
        {5, "Tillgodo 0,05 - ange checksumman, tryck TILLGODO"},
        {100, "Tillgodo 1,00 - ange checksumman, tryck TILLGODO"},
        {0, "Tillgodo 0,00 - ange checksumman, tryck TILLGODO"},
        {-105, "Tillgodo -1,05 - ange checksumman, tryck TILLGODO"},
        {-5, "Tillgodo -0,05 - ange checksumman, tryck TILLGODO"},
        {std::numeric_limits<std::int64_t>::min(),
         "Tillgodo -92233720368547758,08 - ange checksumman, tryck TILLGODO"},
        {std::numeric_limits<std::int64_t>::max(),
         "Tillgodo 92233720368547758,07 - ange checksumman, tryck TILLGODO"},
    };
    for (const auto& [amount, prompt] : cases)
        EXPECT_EQ(morvane::json::credit_prompt(amount), prompt) << amount;
}

TEST(till_plumbing, text_that_is_not_utf8_is_replaced_on_the_wire) {
    tovarn::till::DisplaySnapshot d;
    d.mode.value = DisplayMode::RegisteringProduct{"a\xff"};
    const auto state = morvane::json::snapshot_to_json(d, {}, std::nullopt);
    EXPECT_NE(base::compact_json(state).find(R"("barcode":"a)"
                                                 "\xEF\xBF\xBD"
                                                 R"(")"),
              std::string::npos);
}

TEST(till_plumbing, odd_text_on_the_wire_is_escaped_and_replaced_as_the_json_library_dumps_it) {
    const std::string odd[] = {
        "quote \" backslash \\ slash /",
        "tab\tnewline\nbell\x07 nul" + std::string(1, '\0') + "end",
        "lone \xff byte",
        "torn \xc3",            // a two-byte character cut after its first byte
        "torn \xe2\x82 mid",   // a three-byte character cut inside
        "\xc3\xa5\xe2\x82\xac \xf0\x9f\x98\x80",  // å € and an emoji, whole
        "",
    };
    morvane::json::TERMINAL_DISPLAY.set(std::nullopt);
    for (const auto& text : odd) {
        tovarn::till::DisplaySnapshot d;
        d.buffer = text;
        d.entry_notice = text;
        d.cart_lines = {{text, std::numeric_limits<std::int64_t>::min()}};
        d.display_lines = {{std::numeric_limits<std::uint64_t>::max(),
                            {{text, std::numeric_limits<double>::quiet_NaN(), tovarn::receipt_layout::Align::Right},
                             {text, 33.333333333333336, tovarn::receipt_layout::Align::Left}},
                            text}};
        tovarn::till::CustomerDisplaySnapshot c;
        c.row2 = {{text, -0.5, tovarn::receipt_layout::Align::Center}};
        const Json column = {{"text", text}, {"percent", -0.5}, {"align", "center"}};
        const Json line = {{"columns", Json::array({{{"text", text}, {"percent", nullptr}, {"align", "right"}},
                                                    {{"text", text}, {"percent", 33.333333333333336}, {"align", "left"}}})},
                           {"row_id", std::numeric_limits<std::uint64_t>::max()},
                           {"style", text}};
        const Json payload = {{"buffer", text},
                              {"pending_quantity", nullptr},
                              {"mode", "price"},
                              {"prompt", nullptr},
                              {"barcode", nullptr},
                              {"terminal_display", nullptr},
                              {"cart_lines", Json::array({{{"group_name", text},
                                                           {"amount_minor", std::numeric_limits<std::int64_t>::min()}}})},
                              {"subtotal_minor", 0},
                              {"vat_minor", 0},
                              {"receipt_display_lines", Json::array({line})},
                              {"customer_display", {{"row1", Json::array()}, {"row2", Json::array({column})}}},
                              {"selected_line_event_id", nullptr},
                              {"active_tab_index", 0},
                              {"last_error", text},
                              {"last_info", text},
                              {"entry_notice", text}};
        const Json expected = {{"destination", "operator_display"}, {"type", "state"}, {"payload", payload}};
        EXPECT_EQ(morvane::json::snapshot_text(d, c, text, text), base::compact_json(expected)) << text;
    }
}

TEST(till_plumbing, event_types_are_make_and_break_exactly) {
    const Json make = "make", brk = "break", upper = "MAKE", number = 0, press = "press";
    EXPECT_EQ(morvane::ws::parse_event_type(&make), KeyEventType::Make);
    EXPECT_EQ(morvane::ws::parse_event_type(&brk), KeyEventType::Break);
    EXPECT_FALSE(morvane::ws::parse_event_type(&upper));
    EXPECT_FALSE(morvane::ws::parse_event_type(&number));
    EXPECT_FALSE(morvane::ws::parse_event_type(&press));
    EXPECT_FALSE(morvane::ws::parse_event_type(nullptr));
}

// ---- the card terminal wiring

class till_plumbing_card : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path file = dir.path() / "config" / "card_payment.json";
    std::shared_ptr<morvane::ws::ClientRegistry> registry = std::make_shared<morvane::ws::ClientRegistry>();

    struct Wiring {
        std::optional<tovarn::nets_terminal::TerminalLink> nets;
        std::optional<samport::SamportConfig> worldline;
        std::optional<tovarn::swedbankpay::SwedbankPayConfig> swedbankpay;
        std::optional<std::string> card_off;  // why the Nets link did not start
        std::string out;
        std::string err;
    };

    // The three set-up calls in start-up's order, with what they printed.
    Wiring wire(std::optional<std::string> settings) {
        if (settings) dir.write("config/card_payment.json", *settings);
        Wiring w;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (auto nets = morvane::kort::start_card_terminal(file, registry)) {
            w.nets = std::move(*nets);
        } else {
            w.card_off = std::move(nets).error();
        }
        w.worldline = morvane::kort::worldline_processor(file);
        w.swedbankpay = morvane::kort::swedbankpay_processor(file);
        w.out = testing::internal::GetCapturedStdout();
        w.err = testing::internal::GetCapturedStderr();
        return w;
    }
};

TEST_F(till_plumbing_card, no_provider_gives_nothing_and_says_nothing) {
    for (const auto& settings :
         {std::optional<std::string>(), std::optional<std::string>(R"({"provider":"none"})"),
          std::optional<std::string>("[]")}) {
        const auto w = wire(settings);
        EXPECT_FALSE(w.nets);
        EXPECT_FALSE(w.worldline);
        EXPECT_FALSE(w.swedbankpay);
        EXPECT_FALSE(w.card_off);
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(w.err, "");
    }
}

TEST_F(till_plumbing_card, a_broken_file_is_reported_once) {
    const auto w = wire(R"({"provider": "swedbankpay", )");
    EXPECT_FALSE(w.nets || w.worldline || w.swedbankpay);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "! Ogiltig kortbetalningskonfiguration: " + file.string() +
                         ": EOF while parsing an object at line 1 column 28 - kortbetalning avstängd.\n")
        << w.err;
    EXPECT_EQ(w.card_off, "ogiltig kortbetalningskonfiguration: " + file.string() +
                              ": EOF while parsing an object at line 1 column 28");
}

TEST_F(till_plumbing_card, swedbankpay_takes_its_sale_id_and_listen_address_only_from_the_file) {
    auto w = wire(R"({"provider":"swedbankpay","terminal":"http://192.168.1.20:11000","poi_id":"P1"})");
    ASSERT_TRUE(w.swedbankpay);
    EXPECT_EQ(w.swedbankpay->terminal, "http://192.168.1.20:11000");
    EXPECT_EQ(w.swedbankpay->poi_id, "P1");
    EXPECT_EQ(w.swedbankpay->sale_id, "VEXO1");
    EXPECT_FALSE(w.swedbankpay->listen);
    EXPECT_EQ(w.out, "Kortterminal (Swedbank Pay) på http://192.168.1.20:11000, POIID P1\n");
    EXPECT_EQ(w.err, "");

    w = wire(R"({"provider":"swedbankpay","terminal":"http://t:11000","poi_id":"P1","sale_id":"KASSA2",)"
             R"("listen":"0.0.0.0:20002"})");
    ASSERT_TRUE(w.swedbankpay);
    EXPECT_EQ(w.swedbankpay->sale_id, "KASSA2");
    EXPECT_EQ(w.swedbankpay->listen, "0.0.0.0:20002");
    EXPECT_EQ(
        w.out,
        "Kortterminal (Swedbank Pay) på http://t:11000, POIID P1, skärmtexter tas emot på 0.0.0.0:20002\n");
}

TEST_F(till_plumbing_card, nets_and_worldline_say_why_card_payment_is_off) {
    auto w = wire(R"({"provider":"nets","listen":"127.0.0.1:0"})");
    ASSERT_TRUE(w.nets);
    w.nets->stop();
    EXPECT_EQ(w.out, "Kortterminal (Nets) lyssnar på 127.0.0.1:0 (20 tecken/rad)\n");
    EXPECT_EQ(w.err, "");

    const auto taken = tovarn::tcp::listen("127.0.0.1:0");
    ASSERT_TRUE(taken) << taken.error();
    const std::string address = "127.0.0.1:" + std::to_string(*tovarn::tcp::local_port(*taken));
    w = wire(R"({"provider":"nets","listen":")" + address + R"("})");
    EXPECT_FALSE(w.nets);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "! kunde inte lyssna på " + address +
                         " för kortterminalen: Address already in use - kortbetalning avstängd.\n");
    // The card key tells the operator the same.
    EXPECT_EQ(w.card_off, "kunde inte lyssna på " + address + " för kortterminalen: Address already in use");

    w = wire(R"({"provider":"worldline","terminal":"https://10.0.0.5/api/v2"})");
    EXPECT_FALSE(w.worldline);
    EXPECT_EQ(w.err, "! Worldline: " + (dir.path() / "config" / "worldline_keys.json").string() +
                         ": No such file or directory - kortbetalning avstängd.\n");
}

TEST_F(till_plumbing_card, worldline_takes_its_keys_beside_the_settings_and_the_terminal_from_them) {
    dir.write("config/worldline_keys.json",
              R"({"terminal_url":"http://10.0.0.9:8080/api/v2","integration_key":"ik","secret_key":"hemlig"})");
    auto w = wire(R"({"provider":"worldline","terminal":"https://10.0.0.5/api/v2/"})");
    ASSERT_TRUE(w.worldline);
    EXPECT_EQ(*w.worldline, (samport::SamportConfig{"https://10.0.0.5/api/v2", "ik", "hemlig"}));
    EXPECT_EQ(w.out, "Kortterminal (Worldline) på https://10.0.0.5/api/v2\n");
    EXPECT_EQ(w.err, "");

    dir.write("config/worldline_keys.json", R"({"integration_key":"ik","secret_key":"hemlig"})");
    w = wire(R"({"provider":"worldline"})");
    EXPECT_FALSE(w.worldline);
    EXPECT_EQ(w.err, "! Worldline: " + (dir.path() / "config" / "worldline_keys.json").string() +
                         ": terminal_url saknas - kortbetalning avstängd.\n");
}

TEST_F(till_plumbing_card, the_display_callback_stores_the_text_and_pushes_it_to_every_browser) {
    auto [queue, browser] = base::channel::make<Text>();
    registry->register_(std::move(queue));
    const auto show = morvane::kort::terminal_display_callback(registry);

    show("Sätt i kortet");
    EXPECT_EQ(morvane::json::TERMINAL_DISPLAY.get(), "Sätt i kortet");
    EXPECT_EQ(**browser.recv(),
              R"({"destination":"operator_display","type":"terminal_display","payload":{"text":"Sätt i kortet"}})");

    show(std::nullopt);
    EXPECT_EQ(morvane::json::TERMINAL_DISPLAY.get(), std::nullopt);
    EXPECT_EQ(**browser.recv(),
              R"({"destination":"operator_display","type":"terminal_display","payload":{"text":null}})");
}

// A canceller that answers as told and counts how often it was asked.
class FakeCanceller : public tovarn::card_payment::CardPaymentCanceller {
  public:
    explicit FakeCanceller(base::Result<bool, std::string> answer) : answer_(std::move(answer)) {}
    base::Result<bool, std::string> cancel_running() override {
        ++asked;
        return answer_;
    }
    std::string terminal_name() const override { return "Nets"; }
    int asked = 0;

  private:
    base::Result<bool, std::string> answer_;
};

TEST(till_plumbing, only_the_clear_keys_make_event_cancels_a_running_card_payment) {
    const tovarn::physical_keymap::PhysicalKeymap keymap{.codes = {{600, 212}, {601, 200}}};
    struct Case {
        std::uint32_t scancode;
        KeyEventType event_type;
        bool cancels;
    };
    const Case cases[] = {
        {212, KeyEventType::Make, true},   {600, KeyEventType::Make, true},
        {212, KeyEventType::Break, false}, {600, KeyEventType::Break, false},
        {601, KeyEventType::Make, false},  {200, KeyEventType::Make, false},
    };
    for (const auto& c : cases) {
        auto canceller = std::make_shared<FakeCanceller>(true);
        testing::internal::CaptureStderr();
        EXPECT_EQ(morvane::kort::try_cancel_card_payment(canceller, keymap, c.scancode, c.event_type),
                  c.cancels)
            << c.scancode;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(canceller->asked, c.cancels ? 1 : 0) << c.scancode;
        EXPECT_EQ(err, c.cancels ? "[Nets] avbryter kortköpet på kassörens begäran (C)\n" : "") << c.scancode;
    }
}

TEST(till_plumbing, a_clear_key_without_a_running_payment_goes_on_to_the_till) {
    const tovarn::physical_keymap::PhysicalKeymap keymap;
    auto idle = std::make_shared<FakeCanceller>(false);
    auto broken = std::make_shared<FakeCanceller>(base::fail(std::string("kortterminalen är inte ansluten")));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(morvane::kort::try_cancel_card_payment(nullptr, keymap, 212, KeyEventType::Make));
    EXPECT_FALSE(morvane::kort::try_cancel_card_payment(idle, keymap, 212, KeyEventType::Make));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(morvane::kort::try_cancel_card_payment(broken, keymap, 212, KeyEventType::Make));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Nets] kunde inte avbryta kortköpet: kortterminalen är inte ansluten\n");
}

}  // namespace
