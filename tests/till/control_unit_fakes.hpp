#pragma once

#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "src/cleancash_client.hpp"
#include "src/receipt_layout.hpp"
#include "src/till.hpp"

namespace testing_support {

// A control unit that answers from a script and keeps every sale it was given.
struct ScriptedVerifier {
    struct Registered {
        std::string control_unit_id;
        std::string control_code;
    };
    using Answer = std::variant<std::string, Registered>;  // an error text, or the registration

    std::deque<Answer> answers;  // taken front first; when empty, every sale is registered
    std::vector<tovarn::cleancash_client::SaleRequest> requests;
    std::vector<tovarn::cleancash_client::SaleRequest> registered;  // the requests it answered with codes

    static constexpr const char* kUnitId = "CC-TEST-0001";
    static constexpr const char* kCode = "ABCD1234EFGH";
};

// Installs a scripted control unit in the till; the returned script stays shared with it.
std::shared_ptr<ScriptedVerifier> install_verifier(tovarn::till::Till& till,
                                                   std::deque<ScriptedVerifier::Answer> answers = {});

// A receipt printer that prints or fails, counting what it was given.
struct FakeReceiptPrinter {
    bool works = true;
    std::vector<tovarn::receipt_layout::ReceiptLayout> printed;  // every layout offered
};

std::shared_ptr<FakeReceiptPrinter> install_receipt_printer(tovarn::till::Till& till, bool works = true);

}  // namespace testing_support
