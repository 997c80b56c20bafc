#include <gtest/gtest.h>

#include "pellico/src/app_state.hpp"

namespace {

using pellico::config::Config;

TEST(printer_config, a_snapshot_keeps_its_values_while_the_live_configuration_is_replaced) {
    Config first;
    first.net_printer = "10.0.0.5";
    first.options.feed = 2;
    const pellico::http_server::AppState state{std::make_shared<pellico::config::LiveConfig>(first), {}};

    const Config snapshot = state.cfg();
    Config second = first;
    second.net_printer = "10.0.0.6";
    second.options.feed = 7;
    state.config->replace(second);

    EXPECT_EQ(snapshot, first);
    EXPECT_EQ(state.cfg(), second);
}

}  // namespace
