#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/till.hpp"
#include "tests/till/make_till.hpp"

namespace testing_support {

// The open period's journal file as parsed lines.
std::vector<nlohmann::json> journal_events(TillDataDir& data, std::int64_t period = 1);
// The event types of the file, in order.
std::vector<std::string> journal_types(TillDataDir& data, std::int64_t period = 1);

// The restart check: a till rebuilt on the same folder has the live one's
// receipt count, payments per method and unpaid lines.
void expect_restart_agrees(TillDataDir& data, const tovarn::till::Till& live);

// The next receipt number the counter store would hand out.
std::int64_t next_receipt_number(tovarn::till::Till& till);

// A till restarted on an open receipt of 7500: 2500 at 25 % and 5000 at 12 %.
struct OpenReceipt {
    OpenReceipt();

    TillDataDir data;
    tovarn::till::Till till;
};

// The journal's event types after the two lines of OpenReceipt.
std::vector<std::string> after_open_lines(const std::vector<std::string>& more);

// The operator's message of a key: the error, or the result's notice.
std::string message_of(const tovarn::till::Outcome& outcome);

// The operator's two ways to settle an action held back by a failed journal
// write: Yes writes and applies it, No and No again drop it.
struct HeldActionAnswer {
    const char* name;
    std::vector<std::uint32_t> keys;
    bool applied;
};
const std::vector<HeldActionAnswer>& held_action_answers();

}  // namespace testing_support
